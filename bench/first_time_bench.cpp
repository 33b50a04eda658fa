// The first time on a repository: whole tarvo-invoke processes with the derived data of
// `.git/tarvo/` deleted before each run (as after a fresh clone), beside the git floor for the
// same work on the same generated repositories (scale_repo.hpp, after `git gc`):
//   opening and each dashboard   `git ls-tree -r main | git cat-file --batch` (every document read)
//   search                       `git grep -i` over the working folder
// the search again with the derived data the first one left, for a rare and a common word (the
// whole answer and the page's first hits), beside `git grep -i` of the same word,
// and the action list right after main moved by one changed record (the derived data of the tree
// before in place, none of the new one: as after a sync that brought one release) beside its
// settled cost on the same tree, on a scratch copy whose main goes back and forth.
//
//   first_time_bench [--benchmark_filter=...]
// Environment:
//   TARVO_INVOKE       the built tarvo-invoke (required)
//   TARVO_BENCH_DATA   where the repositories are generated once and reused (default
//                      /tmp/tarvo-scale-bench, shared with scale_bench)
//   TARVO_BENCH_SIZES  document counts, comma-separated (default 100,8000)
// Each figure is the wall time of one process; child_cpu_ms is its processor time.

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_process.hpp"
#include "scale_repo.hpp"

namespace {

using namespace tarvo;
using bench::fs::path;
using nlohmann::json;
using bench::data_folder;
using bench::env_or;

constexpr const char* kWord = "calibration";   // a subject some documents treat
constexpr const char* kCommonWord = "procedure";  // a word nearly every document holds

json request_of(const std::string& command, const path& root, const char* word = kWord) {
  if (command == "open_repository") return {{"cmd", command}, {"args", {{"path", root.string()}}}};
  if (command == "search_documents")
    return {{"cmd", command}, {"args", {{"repoPath", root.string()}, {"query", word}}}};
  if (command == "search_documents_page")
    return {{"cmd", command}, {"args", {{"repoPath", root.string()}, {"query", word}, {"limit", 50}}}};
  json args{{"repoPath", root.string()}};
  if (command == "audit_capa_status" || command == "management_review_status" || command == "readiness")
    args["today"] = "2024-06-01";
  if (command == "readiness") args["locale"] = "en";
  return {{"cmd", command}, {"args", args}};
}

void first_time(benchmark::State& state, const std::string& command, int documents) {
  const std::string invoke = env_or("TARVO_INVOKE", "");
  if (invoke.empty()) {
    state.SkipWithError("TARVO_INVOKE not set");
    return;
  }
  const path root = bench::repository(data_folder(), documents, "gc");
  const path folder = data_folder() / "first-time";
  bench::fs::create_directories(folder / "config");
  const path request = folder / fmt::format("{}-{}.json", command, documents);
  std::ofstream(request) << request_of(command, root).dump() << "\n";
  const std::vector<std::string> argv{invoke, "--config-dir", (folder / "config").string(), "--credential-store",
                                      "memory"};
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::fs::remove_all(root / ".git" / "tarvo");
    const double before = bench::child_cpu_seconds();
    state.ResumeTiming();
    if (bench::spawn(argv, request.c_str(), "/dev/null") != 0) state.SkipWithError("tarvo-invoke failed");
    cpu += bench::child_cpu_seconds() - before;
  }
  state.counters["child_cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
}

// A search with the derived data of the search as the last search left it (as every search
// after the first finds it), for a word and the page's command or the whole answer.
void settled_search(benchmark::State& state, const std::string& command, const char* word, int documents) {
  const std::string invoke = env_or("TARVO_INVOKE", "");
  if (invoke.empty()) {
    state.SkipWithError("TARVO_INVOKE not set");
    return;
  }
  const path root = bench::repository(data_folder(), documents, "gc");
  const path folder = data_folder() / "first-time";
  bench::fs::create_directories(folder / "config");
  const path request = folder / fmt::format("settled-{}-{}-{}.json", command, word, documents);
  std::ofstream(request) << request_of(command, root, word).dump() << "\n";
  const std::vector<std::string> argv{invoke, "--config-dir", (folder / "config").string(), "--credential-store",
                                      "memory"};
  if (bench::spawn(argv, request.c_str(), "/dev/null") != 0) state.SkipWithError("tarvo-invoke failed");
  const double before = bench::child_cpu_seconds();
  for (auto _ : state)
    if (bench::spawn(argv, request.c_str(), "/dev/null") != 0) state.SkipWithError("tarvo-invoke failed");
  state.counters["child_cpu_ms"] =
      (bench::child_cpu_seconds() - before) * 1000 / static_cast<double>(state.iterations());
}

void git_grep_word(benchmark::State& state, const char* word, int documents);

void git_reading_every_document(benchmark::State& state, int documents) {
  const path root = bench::repository(data_folder(), documents, "gc");
  const std::string pipeline = fmt::format(
      "git -C '{}' ls-tree -r --format='%(objectname)' main | git -C '{}' cat-file --batch", root.string(),
      root.string());
  const double before = bench::child_cpu_seconds();
  for (auto _ : state)
    if (bench::spawn({"sh", "-c", pipeline}, nullptr, "/dev/null") != 0) state.SkipWithError("git failed");
  state.counters["child_cpu_ms"] =
      (bench::child_cpu_seconds() - before) * 1000 / static_cast<double>(state.iterations());
}

// A copy of the generated repository whose main can move: `before` is main as generated, `after`
// the same with one released record's text changed (one more action line).
struct MovingMain {
  path root;
  std::string before, after;
};

std::string output_of(const std::vector<std::string>& argv, const path& out) {
  if (bench::spawn(argv, nullptr, out.c_str()) != 0) return {};
  std::string line;
  std::getline(std::ifstream(out) >> std::ws, line);
  return line;
}

const MovingMain& moving_main(int documents) {
  static std::map<int, MovingMain> made;
  if (auto found = made.find(documents); found != made.end()) return found->second;
  const path source = bench::repository(data_folder(), documents, "gc");
  MovingMain moving{data_folder() / fmt::format("moving-main-{}", documents), {}, {}};
  bench::fs::remove_all(moving.root);
  // A copy, not a clone: the draft branches stay local branches, as the action list reads them.
  bench::run({"cp", "-a", source.string(), moving.root.string()});
  const std::string repo = moving.root.string();
  const path out = data_folder() / "moving-main.out";
  moving.before = output_of({"git", "-C", repo, "rev-parse", "HEAD"}, out);
  int record = documents / 2;
  while (bench::document_id(record).rfind("REC-", 0) != 0) ++record;
  const std::string file = bench::document_id(record) + ".md";
  std::ofstream(moving.root / file, std::ios::app) << "\n- [ ] **Recalibrate the gauges** \u2014 Ada \u00b7 2024-07-01\n";
  bench::run({"git", "-C", repo, "-c", "user.name=Ada", "-c", "user.email=ada@example.org", "commit", "-q", "-am",
              "One record changed"});
  moving.after = output_of({"git", "-C", repo, "rev-parse", "HEAD"}, out);
  return made.emplace(documents, std::move(moving)).first->second;
}

// list_actions on the moved main, the derived data of main before it in place (`settled`: of the
// moved main too).
void list_actions_after_one_change(benchmark::State& state, int documents, bool settled) {
  const std::string invoke = env_or("TARVO_INVOKE", "");
  if (invoke.empty()) {
    state.SkipWithError("TARVO_INVOKE not set");
    return;
  }
  const MovingMain& moving = moving_main(documents);
  const std::string repo = moving.root.string();
  const path folder = data_folder() / "first-time";
  bench::fs::create_directories(folder / "config");
  const path request = folder / fmt::format("moving-list_actions-{}.json", documents);
  std::ofstream(request) << request_of("list_actions", moving.root).dump() << "\n";
  const std::vector<std::string> argv{invoke, "--config-dir", (folder / "config").string(), "--credential-store",
                                      "memory"};
  const auto move_to = [&](const std::string& commit) {
    bench::run({"git", "-C", repo, "update-ref", "refs/heads/main", commit});
  };
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::fs::remove_all(moving.root / ".git" / "tarvo");
    move_to(moving.before);
    if (bench::spawn(argv, request.c_str(), "/dev/null") != 0) state.SkipWithError("tarvo-invoke failed");
    move_to(moving.after);
    if (settled && bench::spawn(argv, request.c_str(), "/dev/null") != 0) state.SkipWithError("tarvo-invoke failed");
    const double before = bench::child_cpu_seconds();
    state.ResumeTiming();
    if (bench::spawn(argv, request.c_str(), "/dev/null") != 0) state.SkipWithError("tarvo-invoke failed");
    cpu += bench::child_cpu_seconds() - before;
  }
  state.counters["child_cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
}

void git_grep(benchmark::State& state, int documents) { git_grep_word(state, kWord, documents); }

void git_grep_word(benchmark::State& state, const char* word, int documents) {
  const path root = bench::repository(data_folder(), documents, "gc");
  const double before = bench::child_cpu_seconds();
  for (auto _ : state) {
    const int status = bench::spawn({"git", "-C", root.string(), "grep", "-i", word}, nullptr, "/dev/null");
    if (status != 0 && status != 1) state.SkipWithError("git grep failed");
  }
  state.counters["child_cpu_ms"] =
      (bench::child_cpu_seconds() - before) * 1000 / static_cast<double>(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto ms = benchmark::kMillisecond;
  for (const std::string& size : bench::split(env_or("TARVO_BENCH_SIZES", "100,8000"))) {
    const int n = std::stoi(size);
    benchmark::RegisterBenchmark(fmt::format("first/git_reading_every_document/{}", n).c_str(),
                                 git_reading_every_document, n)
        ->Unit(ms)->UseRealTime();
    for (const char* command : {"open_repository", "audit_capa_status", "management_review_status", "readiness",
                                "list_actions", "release_activity"}) {
      benchmark::RegisterBenchmark(fmt::format("first/{}/{}", command, n).c_str(), first_time, std::string(command), n)
          ->Unit(ms)->UseRealTime();
    }
    benchmark::RegisterBenchmark(fmt::format("first/git_grep/{}", n).c_str(), git_grep, n)->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark(fmt::format("moved/list_actions_settled/{}", n).c_str(), list_actions_after_one_change,
                                 n, true)
        ->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark(fmt::format("moved/list_actions_after_one_change/{}", n).c_str(),
                                 list_actions_after_one_change, n, false)
        ->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark(fmt::format("first/search_documents/{}", n).c_str(), first_time,
                                 std::string("search_documents"), n)
        ->Unit(ms)->UseRealTime();
    for (const char* word : {kWord, kCommonWord}) {
      benchmark::RegisterBenchmark(fmt::format("settled/git_grep/{}/{}", word, n).c_str(), git_grep_word, word, n)
          ->Unit(ms)->UseRealTime();
      for (const char* command : {"search_documents", "search_documents_page"}) {
        benchmark::RegisterBenchmark(fmt::format("settled/{}/{}/{}", command, word, n).c_str(), settled_search,
                                     std::string(command), word, n)
            ->Unit(ms)->UseRealTime();
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
