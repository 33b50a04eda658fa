// Full-text search of a generated repository of 2,000 released documents (about 5 KB each)
// and 50 draft branches, next to `git grep -i` over the tree of main as the reference.
//
//   search_bench [--benchmark_filter=...]
// The repository is generated once per run with `git fast-import` in a temporary folder and
// checked out; it is kept when TARVO_BENCH_KEEP is set, so that other tools can be timed on
// it. Both sides are timed as wall-clock time: git runs as its own process.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_process.hpp"

#include "features/search/search.hpp"


namespace {

namespace fs = std::filesystem;
using namespace tarvo::core;

constexpr int kDocuments = 2000;
constexpr int kDrafts = 50;
constexpr std::size_t kBodyBytes = 5000;

using tarvo::bench::run;
using tarvo::bench::spawn;

// A small deterministic generator, so that every run searches the same text.
struct Random {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
  std::size_t below(std::size_t n) { return next() % n; }
};

// The running text: words of every QMS document, a few German ones among them.
const std::vector<std::string_view> kCommon = {
    "the", "of", "and", "to", "a", "in", "is", "for", "by", "with", "shall", "be", "are", "on", "as", "each",
    "quality", "management", "system", "process", "procedure", "record", "records", "document", "documents",
    "responsible", "role", "review", "approval", "release", "customer", "requirements", "requirement", "product",
    "service", "supplier", "suppliers", "control", "controlled", "information", "retained", "monitoring",
    "measurement", "analysis", "evaluation", "improvement", "nonconformity", "corrective", "action", "actions",
    "risk", "risks", "opportunities", "objectives", "planning", "resources", "competence", "awareness",
    "communication", "operation", "design", "development", "production", "provision", "identification",
    "traceability", "property", "preservation", "delivery", "changes", "outputs", "inputs", "verification",
    "validation", "internal", "external", "provider", "organization", "top", "leadership", "policy", "scope",
    "context", "interested", "parties", "performance", "results", "criteria", "methods", "responsibility",
    "authority", "training", "team", "department", "manager", "annual", "monthly", "report", "reports",
    "Prüfung", "Maßnahme", "Lieferant", "Qualität", "Überprüfung", "Änderung"};

// Subjects that only some documents treat: each document gets five of them.
const std::vector<std::string_view> kTopics = {
    "calibration", "welding", "soldering", "painting", "packaging", "labelling", "storage", "transport",
    "inspection", "sampling", "testing", "cleanroom", "sterilisation", "firmware", "software", "hardware",
    "drawings", "tolerances", "gauges", "torque", "coating", "moulding", "casting", "machining", "assembly",
    "wiring", "soldermask", "adhesives", "lubricants", "chemicals", "waste", "energy", "emissions", "noise",
    "ergonomics", "forklifts", "cranes", "ladders", "scaffolds", "firstaid", "evacuation", "sprinklers",
    "backups", "passwords", "encryption", "laptops", "printers", "archives", "invoices", "contracts",
    "tenders", "quotations", "complaints", "returns", "warranty", "recalls", "audits", "auditors", "findings",
    "certificates", "accreditation", "benchmarks", "surveys", "interviews", "onboarding", "offboarding",
    "appraisals", "rosters", "shifts", "overtime", "holidays", "visitors", "badges", "keys", "lockers",
    "canteen", "hygiene", "pests", "allergens", "batches", "lots", "serials", "barcodes", "pallets"};

std::string document_body(Random& random, int n, const std::vector<std::string_view>& topics) {
  std::string body = fmt::format("# Document {}\n\n## Purpose\n\n", n);
  int line = 0;
  while (body.size() < kBodyBytes) {
    if (++line % 12 == 0) body += fmt::format("\n## Section {}\n\n", line / 12);
    std::string text = line % 5 == 0 ? "- " : "";
    const std::size_t words = 10 + random.below(10);
    for (std::size_t w = 0; w < words; ++w) {
      const bool topical = random.below(40) == 0;
      std::string_view word = topical ? topics[random.below(topics.size())] : kCommon[random.below(kCommon.size())];
      if (w > 0) text += ' ';
      if (w == 0 || random.below(30) == 0) {
        text += static_cast<char>(word[0] >= 'a' && word[0] <= 'z' ? word[0] - 32 : word[0]);
        text += word.substr(1);
      } else {
        text += word;
      }
    }
    body += text + ".\n";
  }
  return body;
}

std::string document_id(int n) {
  static const char* kTypes[] = {"POL", "PRO", "SPEC", "REC", "WI"};
  return fmt::format("{}-{:04}", kTypes[n % 5], n);
}

std::string document_text(Random& random, int n, bool draft) {
  std::vector<std::string_view> topics;
  for (int t = 0; t < 5; ++t) topics.push_back(kTopics[random.below(kTopics.size())]);
  const std::string id = document_id(n);
  std::string text = fmt::format(
      "---\ndoc_id: {}\ntitle: {} of {} and {}\nversion: \"1.{}\"\nstatus: {}\nauthor: Ada Lovelace\n"
      "created: 2024-01-0{}\napproved_by: Grace Hopper\napproved_at: 2024-02-01\nnext_review: 2025-02-01\n"
      "addresses: [\"{}.{}\", \"7.5\"]\nprocess: Production\n---\n",
      id, n % 3 == 0 ? "Procedure" : "Instruction", topics[0], topics[1], n % 9, draft ? "draft" : "released",
      1 + n % 9, 4 + n % 7, 1 + n % 3);
  return text + document_body(random, n, topics);
}

void append_blob(std::string& stream, const std::string& path, const std::string& text) {
  stream += fmt::format("M 100644 inline {}\ndata {}\n", path, text.size());
  stream += text;
  stream += '\n';
}

struct Fixture {
  fs::path root;

  Fixture() {
    char templ[] = "/tmp/tarvo-search-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    root = templ;
    run({"git", "-C", root.string(), "init", "-q", "-b", "main"});

    Random random{42};
    std::string stream = "commit refs/heads/main\nmark :1\ncommitter bench <bench@example.org> 1700000000 +0000\n"
                         "data 9\ndocuments\n";
    for (int n = 0; n < kDocuments; ++n) append_blob(stream, document_id(n) + ".md", document_text(random, n, false));
    for (int d = 0; d < kDrafts; ++d) {
      const int n = d * (kDocuments / kDrafts);
      stream += fmt::format("\ncommit refs/heads/wip/{}\ncommitter bench <bench@example.org> 1700000100 +0000\n"
                            "data 6\ndraft\nfrom :1\n", document_id(n));
      append_blob(stream, document_id(n) + ".md", document_text(random, n, true));
    }
    const fs::path input = root / ".git" / "bench-import";
    std::ofstream(input, std::ios::binary) << stream;
    run({"git", "-C", root.string(), "fast-import", "--quiet"}, input.c_str());
    fs::remove(input);
    run({"git", "-C", root.string(), "reset", "-q", "--hard", "main"});
    std::fprintf(stderr, "repository: %s (%zu bytes of import)\n", root.c_str(), stream.size());
  }
  ~Fixture() {
    if (std::getenv("TARVO_BENCH_KEEP") == nullptr) fs::remove_all(root);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

const char* const kQueries[] = {"calibration", "supplier", "supplier calibration records"};

void BM_SearchDocuments(benchmark::State& state) {
  Fixture& f = fixture();
  const char* query = kQueries[state.range(0)];
  std::size_t hits = 0;
  for (auto _ : state) {
    RepoSession session(f.root);
    auto result = search_repository(session, query);
    if (!result) state.SkipWithError("search failed");
    hits = result ? result->size() : 0;
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(query);
  state.counters["hits"] = static_cast<double>(hits);
}

// The reference: every matching line of main's tree, case-insensitive; several words must
// all occur in a file (--all-match), as the search's AND asks.
void BM_GitGrep(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string query = kQueries[state.range(0)];
  std::vector<std::string> argv{"git", "-C", f.root.string(), "grep", "-i"};
  std::size_t words = 0;
  for (std::size_t at = 0; at != std::string::npos; ++words) {
    const std::size_t space = query.find(' ', at);
    argv.insert(argv.end(), {"-e", query.substr(at, space == std::string::npos ? space : space - at)});
    at = space == std::string::npos ? space : space + 1;
  }
  if (words > 1) argv.push_back("--all-match");
  argv.push_back("main");
  for (auto _ : state) {
    const int status = spawn(argv, nullptr, "/dev/null");
    if (status != 0 && status != 1) state.SkipWithError("git grep failed");
  }
  state.SetLabel(query);
}

// The shares of the search: the listing of the working folder (which reads and parses every
// head), and matching bodies already in memory.
void BM_ListWorktreeDocuments(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(list_worktree_documents(f.root));
}
BENCHMARK(BM_ListWorktreeDocuments)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MatchBodies(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<std::string> bodies;
  const auto rows = list_worktree_documents(f.root).value();
  for (const auto& row : rows) bodies.push_back(read_document_body(row.path).value());
  const auto words = lowercase_query_words(kQueries[state.range(0)]);
  for (auto _ : state)
    for (const auto& body : bodies) benchmark::DoNotOptimize(match_document(words, SearchFacts{}, body));
  state.SetLabel(kQueries[state.range(0)]);
}
BENCHMARK(BM_MatchBodies)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rows 0, 1, 2 of kQueries: a subject word, a word of almost every document, three words.
BENCHMARK(BM_SearchDocuments)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitGrep)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
