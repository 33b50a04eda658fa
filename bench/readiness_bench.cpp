// Readiness of a generated repository of 2,000 released documents, beside the listings it is
// built on, on the same repository.
//
//   readiness_bench [--benchmark_filter=...]
// The repository (2,000 documents on main, some superseding others, 20 draft branches and a
// company file with two exclusions) is generated once per run in a temporary folder.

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
#include "features/knowledge/knowledge.hpp"
#include "features/readiness/readiness.hpp"
#include "lifecycle/draft_branches.hpp"


namespace {

namespace fs = std::filesystem;
using namespace tarvo::core;

// Ids carry four digits, so the documents on main use the numbers 0000 to 1999 and leave 5000
// upwards free for the drafts. BM_ListReleasedDocuments also expects exactly this many rows.
constexpr int kDocuments = 2000;
constexpr int kDrafts = 20;

using tarvo::bench::run;

// Clauses the documents address: the requirement clauses and some that are not requirements.
const char* const kClauses[] = {"4.3", "4.4", "5.2", "6.2", "7.1.5.1", "7.2", "8.1", "8.2.3", "8.4", "8.5.6",
                                "8.6", "8.7", "9.1", "9.3", "7.5", "7.1.6", "8.5.1", "6.1"};

// Builds the whole file from n alone, so each run measures the same content. For n = 10 it gives
// POL-0010, version 1.1, created 2024-01-02, superseding POL-0005 and addressing 8.6 (index 10)
// and 4.4 (index 73 % 18 = 1). The two clauses of a document never coincide: with 18 entries, n
// and 7n + 3 cannot leave the same remainder.
std::string document_text(int n, const std::string& status) {
  static const char* kTypes[] = {"POL", "PRO", "SPEC", "REC", "WI"};
  const std::string id = fmt::format("{}-{:04}", kTypes[n % 5], n);
  const int count = static_cast<int>(std::size(kClauses));
  // The front matter has to begin with "---" and then doc_id, because the fixture cuts the id out
  // by position. 1 + n % 9 stays between 1 and 9, which keeps months and days two digits wide
  // after the literal 0.
  std::string text = fmt::format(
      "---\ndoc_id: {}\ntitle: Document {} of the handbook\nversion: 1.{}\nstatus: {}\nauthor: Ada Lovelace\n"
      "created: 2024-01-0{}\napproved_by: Grace Hopper\napproved_at: 2024-02-01\nnext_review: 2025-0{}-01\n"
      "supersedes: {}\naddresses: [\"{}\", \"{}\"]\nprocess: Production\n---\n",
      id, n, n % 9, status, 1 + n % 9, 1 + n % 9, n % 10 == 0 && n > 0 ? fmt::format("{}-{:04}", kTypes[(n - 5) % 5], n - 5) : "",
      kClauses[n % count], kClauses[(n * 7 + 3) % count]);
  text += "# Purpose\n\nThis procedure describes how the work is done.\n\n## Steps\n\n";
  for (int step = 1; step <= 12; ++step) text += fmt::format("{}. Step {} of the work, checked.\n", step, step);
  return text;
}

struct Fixture {
  fs::path root;

  // Builds the history in order: the documents and the company file in one commit on main, then
  // one branch per draft, each started from that commit.
  Fixture() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/tarvo-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    root = templ;
    run({"git", "-C", root.string(), "init", "-q", "-b", "main"});
    for (int n = 0; n < kDocuments; ++n) {
      // Multiples of 97 from 0 to 1940 are retired, 21 documents in all. They still count towards
      // the kDocuments rows that the listing benchmark expects.
      const std::string text = document_text(n, n % 97 == 0 ? "retired" : "released");
      // "---", its newline and "doc_id: " take 12 characters, so the id runs from offset 12 to the
      // next newline. Changing the start of document_text would give wrong file names here.
      const std::string id = text.substr(12, text.find('\n', 12) - 12);
      std::ofstream(root / (id + ".md"), std::ios::binary) << text;
    }
    // Written before the add below, so that the exclusions are committed together with the
    // documents.
    std::ofstream(root / ".tarvo-company.json", std::ios::binary)
        << R"({"schema":1,"name":"Bench","exclusions":[{"clause":"8.3","justification":"No design."},)"
        << R"({"clause":"8.5.3","justification":"No customer property."}]})";
    run({"git", "-C", root.string(), "add", "-A"});
    commit("documents");
    for (int d = 0; d < kDrafts; ++d) {
      const std::string id = fmt::format("REC-{:04}", 5000 + d);
      // Naming main as the starting point keeps the drafts independent: each branch adds one file
      // to main, not the files of the drafts before it.
      run({"git", "-C", root.string(), "checkout", "-q", "-b", "wip/" + id, "main"});
      std::ofstream(root / (id + ".md"), std::ios::binary) << document_text(5000 + d, "draft");
      run({"git", "-C", root.string(), "add", id + ".md"});
      commit("draft " + id);
    }
    // The loop ends on the last draft branch; the benchmarks are to find main checked out.
    run({"git", "-C", root.string(), "checkout", "-q", "main"});
    std::fprintf(stderr, "repository: %s\n", root.c_str());
  }
  // Runs at process exit, because the only instance is a function static. Any value of
  // TARVO_BENCH_KEEP keeps the folder, an empty one too.
  ~Fixture() {
    if (std::getenv("TARVO_BENCH_KEEP") == nullptr) fs::remove_all(root);
  }
  // Identity and signing are set for this one command, so the commit does not depend on the git
  // configuration of the machine.
  void commit(const std::string& message) {
    run({"git", "-C", root.string(), "-c", "user.name=bench", "-c", "user.email=bench@example.org", "-c",
         "commit.gpgsign=false", "commit", "-q", "-m", message});
  }
};

// Built on the first call and then shared by all callers. A run filtered to the two benchmarks
// that never call it generates no repository.
Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_ListReleasedDocuments(benchmark::State& state) {
  // Fetched ahead of the loop: timing starts with the first iteration, so generating the
  // repository is not measured.
  Fixture& f = fixture();
  for (auto _ : state) {
    // A new session in each iteration, so its opening is part of the figure and nothing it holds
    // carries over to the next one.
    RepoSession session(f.root);
    auto rows = list_released_documents(session);
    if (!rows || rows->size() != kDocuments) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListReleasedDocuments)->Unit(benchmark::kMillisecond);

// What open_repository reads: the released documents and the drafts.
void BM_ListReleasedAndDrafts(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // One session serves both listings, so the second can use whatever the first left in it.
    RepoSession session(f.root);
    auto rows = list_released_documents(session);
    auto drafts = list_drafts(session);
    if (!rows || !drafts || drafts->size() != kDrafts) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(drafts);
  }
}
BENCHMARK(BM_ListReleasedAndDrafts)->Unit(benchmark::kMillisecond);

void BM_Readiness(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    RepoSession session(f.root);
    // The date is fixed so that the result does not change with the day of the run. It falls among
    // the next_review dates: n % 9 = 4 gives 2025-05-01, already past, and n % 9 = 5 gives
    // 2025-06-01, still ahead.
    auto coverage = compute_readiness(session, "2025-05-15", "de");
    if (!coverage || coverage->requirements.size() != 19) state.SkipWithError("readiness failed");
    benchmark::DoNotOptimize(coverage);
  }
}
BENCHMARK(BM_Readiness)->Unit(benchmark::kMillisecond);

// The model's own cost: parsing the embedded text, as every readiness call does.
void BM_ReadRequirementModel(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(load_requirement_model());
}
BENCHMARK(BM_ReadRequirementModel)->Unit(benchmark::kMicrosecond);

// Needs no repository either, so its figure is independent of kDocuments.
void BM_KnowledgeOverview(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_knowledge_overview("fr"));
}
BENCHMARK(BM_KnowledgeOverview)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
