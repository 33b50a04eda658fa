// The PDF export of a ten-page released document: the whole render (release checks, facts,
// Typst source, compile) beside the compile of the same source alone.
//
//   export_bench [--benchmark_filter=...]
// The repository is made once per run by tarvo-invoke (create, write, approve, release).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bench_process.hpp"
#include "features/export/release_pdf.hpp"
#include "features/export/typst_compile.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo::core;

// Prepares one released document by feeding JSON requests to tarvo-invoke, then times three
// stretches of its way to a PDF. json_text quotes the values for those requests; it escapes
// quotes, backslashes and newlines, so a multi-line body still fits on one request line, and
// passes other characters through unchanged. The fixture is built on the first call of fixture()
// and shared by the benchmarks, which only hand its document path and strings to the export
// functions. Subtracting the compile figure from the full render shows roughly what the steps
// before the engine cost.
std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out + "\"";
}

// About ten A4 pages: sections of prose, a table and a list each.
std::string ten_page_body() {
  std::string body;
  // 14 sections with 4 paragraphs and 5 table rows each make 56 paragraphs and 70 rows. Changing
  // these counts changes the page count and so makes figures incomparable with earlier runs.
  for (int section = 1; section <= 14; ++section) {
    body += fmt::format("# Section {} of the procedure\n\n", section);
    for (int paragraph = 0; paragraph < 4; ++paragraph) {
      body += "The process owner checks every record of this step against the requirement, notes the result "
              "in the register and hands open points to the quality manager, who decides within five working "
              "days whether a correction or a corrective action is needed. *Evidence* is kept with the record.\n\n";
    }
    body += "| Step | Who | Record |\n|---|---|---|\n";
    for (int row = 1; row <= 5; ++row) body += fmt::format("| {} | Process owner | Register entry {} |\n", row, row);
    // The leading newline leaves a blank line after the last row, which ends the table before the
    // list begins.
    body += "\n- Inputs checked\n- Outputs released\n- Records filed\n\n";
  }
  return body;
}

struct Fixture {
  fs::path root;
  fs::path doc;
  ExportStrings strings;

  Fixture() {
    char templ[] = "/tmp/tarvo-export-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    // The repository is a subfolder, so the requests, the answers and the configuration lie beside
    // it and not inside it.
    root = fs::path(templ) / "qms";
    // The new_document request names no id, so this path relies on the first PRO document being
    // stored as PRO-001.md.
    doc = root / "PRO-001.md";
    const std::string repo = json_text(root.string());
    const std::string path = json_text(doc.string());
    // A fragment without braces, shared by the save, approve and release requests. In their format
    // strings "{{{}" yields a literal opening brace followed by this fragment.
    const std::string args = fmt::format("\"repoPath\": {}, \"docPath\": {}", repo, path);
    std::string requests;
    requests += fmt::format("{{\"cmd\": \"create_repository\", \"args\": {{\"path\": {}, \"companyName\": \"Acme GmbH\", \"yourName\": \"Ana\"}}}}\n", repo);
    requests += fmt::format("{{\"cmd\": \"new_document\", \"args\": {{\"path\": {}, \"docType\": \"PRO\", \"title\": \"Production control\", \"created\": \"2024-02-01\", \"locale\": \"en\"}}}}\n", repo);
    requests += fmt::format("{{\"cmd\": \"save_document\", \"args\": {{{}, \"body\": {}, \"addresses\": [\"8.5\"]}}}}\n", args, json_text(ten_page_body()));
    // The order of the requests matters: the text is saved before it is approved, and approved
    // before it is released. Read as Unix seconds, signedAt is 2024-03-01 12:00 UTC, the same day
    // as releasedOn below.
    requests += fmt::format("{{\"cmd\": \"approve_document\", \"args\": {{{}, \"signedAt\": 1709294400}}}}\n", args);
    requests += fmt::format("{{\"cmd\": \"release_document\", \"args\": {{{}, \"releasedOn\": \"2024-03-01\", \"signedAt\": 1709294400}}}}\n", args);
    const fs::path input = fs::path(templ) / "requests.jsonl";
    // The temporary stream is closed at the end of this statement, so the requests are completely
    // on disk before the process below reads them.
    std::ofstream(input) << requests;
    const fs::path output = fs::path(templ) / "answers.jsonl";
    tarvo::bench::spawn({TARVO_INVOKE_PATH, "--config-dir", (fs::path(templ) / "config").string(), "--credential-store",
                         "memory"},
                        input.c_str(), output.c_str());
    strings.lang = "en";
    strings.status_value = "Released";
    strings.annex_title = "Verification annex";
    strings.contents = "Contents";
    strings.history_title = "Revision history";
  }
  ~Fixture() {
    // Removes the parent, which is the mkdtemp folder; removing root alone would leave the request
    // and answer files and the configuration behind.
    if (std::getenv("TARVO_BENCH_KEEP") == nullptr) fs::remove_all(root.parent_path());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_RenderReleasePdf(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto pdf = render_release_pdf(f.doc, f.strings, {});
    if (!pdf) {
      state.SkipWithError(("render failed: " + pdf.error().detail).c_str());
      // Leaves the benchmark at once, since pdf holds no value that the line after this block
      // could read.
      return;
    }
    benchmark::DoNotOptimize(pdf->data());
  }
}
// Wall time is reported, so work done outside the benchmark's own thread counts too. Ten
// iterations are fixed, while BM_BuildTypstSource leaves the count to the library.
BENCHMARK(BM_RenderReleasePdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_TypstCompileAlone(benchmark::State& state) {
  Fixture& f = fixture();
  // Built once before the loop, so the checks and the writing of the source stay out of the timing
  // and each iteration compiles the same input.
  auto project = build_release_typst(f.doc, f.strings, {});
  if (!project) {
    state.SkipWithError(("project failed: " + project.error().detail).c_str());
    return;
  }
  for (auto _ : state) {
    auto pdf = compile_typst_pdf(project->source, project->files);
    if (!pdf) {
      state.SkipWithError(("compile failed: " + pdf.error().detail).c_str());
      return;
    }
    benchmark::DoNotOptimize(pdf->data());
  }
}
BENCHMARK(BM_TypstCompileAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The checks and writers without the engine: what the pipeline adds.
void BM_BuildTypstSource(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto project = build_release_typst(f.doc, f.strings, {});
    if (!project) {
      state.SkipWithError(("project failed: " + project.error().detail).c_str());
      return;
    }
    benchmark::DoNotOptimize(project->source.data());
  }
}
BENCHMARK(BM_BuildTypstSource)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
