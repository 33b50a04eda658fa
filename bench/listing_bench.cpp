// Listing and rendering a generated repository of 2,000 documents.
//
//   listing_bench [--benchmark_filter=...]
// The repository is generated once per run in a temporary folder (kept when
// TARVO_BENCH_KEEP is set, so that `git` can be timed on the same blobs; packed by `git gc`
// when TARVO_BENCH_PACK is set).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_process.hpp"

#include "content/document/document.hpp"
#include "content/markdown/markdown.hpp"


namespace {

namespace fs = std::filesystem;
using namespace tarvo::core;

// Generates a handbook of documents with varied heads and bodies, commits it to a temporary git
// repository and times listing, parsing and rendering. The fixture keeps each text in memory as
// well as on disk: the listing and view benchmarks go through the repository, while the parsing
// and rendering ones loop over the strings and touch no files. Comparing the two groups separates
// the cost of git and the file system from that of the parsers. The fixture is built once, on
// first use, and the benchmarks only read it.
constexpr int kDocuments = 2000;

using tarvo::bench::run;

// The head values follow from n. For n = 1 the id is PRO-001, the version 1.1, the creation date
// 2024-01-02 and the first address "5.2" (4 + 1 % 7 and 1 + 1 % 3). The day stays within 1 to 9,
// which is why the literal 0 before it is enough.
std::string document_text(int n) {
  static const char* kTypes[] = {"POL", "PRO", "SPEC", "REC", "WI"};
  // The types take turns, 400 documents each, and n itself keeps the ids unique. The width of 3 is
  // a minimum, so the last id is WI-1999.
  const std::string id = fmt::format("{}-{:03}", kTypes[n % 5], n);
  std::string text = fmt::format(
      "---\ndoc_id: {}\ntitle: Document {} of the handbook\nversion: 1.{}\nstatus: released\nauthor: Ada Lovelace\n"
      "created: 2024-01-0{}\nreviewed_by: \nreviewed_at: \napproved_by: Grace Hopper\napproved_at: 2024-02-01\n"
      "next_review: 2025-02-01\nsupersedes: \naddresses: [\"{}.{}\", \"7.5\"]\nprocess: Production\n---\n",
      id, n, n % 9, 1 + n % 9, 4 + n % 7, 1 + n % 3);
  text += "# Purpose\n\nThis procedure describes **how** the work is done, with a [link](https://example.org) and "
          "a reference to [POL-001](POL-001.md).\n\n## Steps\n\n";
  for (int step = 1; step <= 12; ++step)
    text += fmt::format("{}. Step {} of the work, done by the *responsible* role and checked.\n", step, step);
  text += "\n| Role | Task | Record |\n|:-----|:----:|-------:|\n";
  for (int row = 0; row < 8; ++row) text += fmt::format("| Role {} | Task {} | REC-{:03} |\n", row, row, row);
  // The fixture writes no assets folder, so this is a link to parse and render, with no picture
  // behind it.
  text += "\n![Flow](assets/0000000000000000000000000000000000000000000000000000000000000000.png#w=50 \"Flow\")\n\n";
  text += "- [x] reviewed\n- [ ] trained\n\nSee the note.[^1]\n\n[^1]: A footnote with `code`.\n";
  return text;
}

struct Fixture {
  fs::path root;
  // The whole texts, head included, for BM_ParseHeads; bodies holds the same documents in the same
  // order without their heads.
  std::vector<std::string> texts;
  std::vector<std::string> bodies;

  Fixture() {
    char templ[] = "/tmp/tarvo-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    root = templ;
    run({"git", "-C", root.string(), "init", "-q", "-b", "main"});
    for (int n = 0; n < kDocuments; ++n) {
      const std::string text = document_text(n);
      // The id starts at offset 12, after "---\n" (4 characters) and "doc_id: " (8). For PRO-001
      // the newline is found at 19, giving a length of 7. A change to the first two lines of
      // document_text must be matched here.
      const std::string id = text.substr(12, text.find('\n', 12) - 12);
      std::ofstream(root / (id + ".md"), std::ios::binary) << text;
      // The opening fence has no newline before it, so the first match is the closing fence.
      // Skipping its 5 characters makes the body start at "# Purpose".
      bodies.push_back(text.substr(text.find("\n---\n") + 5));
      texts.push_back(text);
    }
    run({"git", "-C", root.string(), "add", "-A"});
    run({"git", "-C", root.string(), "-c", "user.name=bench", "-c", "user.email=bench@example.org", "-c",
         "commit.gpgsign=false", "commit", "-q", "-m", "documents"});
    // Runs after the commit, so that gc has the documents' objects to pack.
    if (std::getenv("TARVO_BENCH_PACK") != nullptr) run({"git", "-C", root.string(), "gc", "-q"});
    std::fprintf(stderr, "repository: %s\n", root.c_str());
  }
  ~Fixture() {
    if (std::getenv("TARVO_BENCH_KEEP") == nullptr) fs::remove_all(root);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_ListReleasedDocuments(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    RepoSession session(f.root);
    auto rows = list_released_documents(session);
    // Checks for failure before reading the size. A listing that misses documents is reported as
    // an error and not as a fast result.
    if (!rows || rows->size() != kDocuments) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_ListReleasedDocuments)->Unit(benchmark::kMillisecond);

void BM_ListWorktreeDocuments(benchmark::State& state) {
  Fixture& f = fixture();
  // Takes the folder itself and no session, unlike the released listing above.
  for (auto _ : state) benchmark::DoNotOptimize(list_worktree_documents(f.root));
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_ListWorktreeDocuments)->Unit(benchmark::kMillisecond);

// The share of the listing that is reading the heads, without any git work.
void BM_ParseHeads(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    for (const auto& text : f.texts) benchmark::DoNotOptimize(parse_document_lenient(text));
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_ParseHeads)->Unit(benchmark::kMillisecond);

void BM_ParseMarkdownEvents(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    for (const auto& body : f.bodies) benchmark::DoNotOptimize(parse_markdown_events(body));
  // One iteration handles all 2,000 bodies, so this turns the result into documents per second.
  // BM_RenderAllBodies uses the same bodies and count, which makes the two rates comparable.
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_ParseMarkdownEvents)->Unit(benchmark::kMillisecond);

void BM_RenderAllBodies(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    for (const auto& body : f.bodies) benchmark::DoNotOptimize(markdown_to_html(body));
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_RenderAllBodies)->Unit(benchmark::kMillisecond);

void BM_LoadDocumentView(benchmark::State& state) {
  Fixture& f = fixture();
  // Exists because document_text(1) yields this id; reordering kTypes would change the file name.
  const fs::path path = f.root / "PRO-001.md";
  for (auto _ : state) {
    RepoSession session(path);
    auto view = load_document_view(session, path);
    if (!view) state.SkipWithError("view failed");
    benchmark::DoNotOptimize(view);
  }
}
// Microseconds, as an iteration loads a single document and not the whole repository.
BENCHMARK(BM_LoadDocumentView)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
