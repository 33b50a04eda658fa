// The signed chain of main on a handbook of 8,000 released documents in 8,000 signed commits
// (one release commit each after the roster), after `git gc`:
//   FirstCheck   a fresh clone's whole-history check (the derived data removed first)
//   Unchanged    the check with its derived data in place and main unchanged: what verification
//                and a sync with nothing new add
//   OneNew       one new signed commit on top of a checked main
// beside `git log --raw` over the same history, the git command reading every commit's changes.
//
//   chain_bench [--benchmark_filter=...]
//   chain_bench --check-once     one first check in this process, for timing whole processes
//                                (farm-bench) beside `git log --raw --no-renames main`
// Environment:
//   TARVO_CHAIN_BENCH_REPO=scale   the history of scale_repo.hpp's 8,000 documents after `git gc`
//                                  (release tags, 50 drafts) instead of this file's own
//   TARVO_BENCH_DATA               where both are generated once and reused

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/credential_store.hpp"
#include "git/commits.hpp"
#include "git/git_call.hpp"
#include "git/repository.hpp"
#include "scale_repo.hpp"
#include "trust/chain/chain.hpp"
#include "trust/roster/roster.hpp"
#include "trust/signing/device_key.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;

constexpr int kDocuments = 8000;

fs::path data_folder() {
  const char* env = std::getenv("TARVO_BENCH_DATA");
  return fs::path(env ? env : "/tmp/tarvo-bench-data") / fmt::format("chain-{}", kDocuments);
}

// Writes the history with libgit2: the unsigned first commit with the roster, then one signed
// release commit per document, and gc's it. Kept for later runs.
fs::path handbook() {
  const fs::path repo = data_folder() / "repo";
  const fs::path marker = data_folder() / "ready";
  if (fs::exists(marker)) return repo;
  fs::remove_all(data_folder());
  fs::create_directories(repo);
  bench::run({"git", "-C", repo.string(), "init", "-q", "-b", "main"});
  core::MemoryCredentialStore store;
  core::DeviceKeyring keyring{store};
  const core::DeviceKey key = keyring.device_signing_key().value();
  core::Signer ada;
  ada.name = "Ada";
  ada.role = "admin";
  ada.public_key = core::public_key_text(key.public_key());

  auto repository = core::open_repository(repo).value();
  git_repository* raw = repository.get();
  auto blob = [&](const std::string& bytes) {
    git_oid id;
    if (git_blob_create_from_buffer(&id, raw, bytes.data(), bytes.size()) != 0) std::abort();
    return id;
  };
  git_treebuilder* builder = nullptr;
  git_treebuilder_new(&builder, raw, nullptr);
  const git_oid roster = blob(core::write_signers_json({ada}).value());
  git_treebuilder_insert(nullptr, builder, std::string(core::kSignersFileName).c_str(), &roster, GIT_FILEMODE_BLOB);
  git_oid tree_id;
  git_treebuilder_write(&tree_id, builder);
  git_treebuilder_free(builder);
  git_signature* sig = nullptr;
  git_signature_now(&sig, "tarvo", std::string(core::kCommitEmail).c_str());
  git_tree* tree = nullptr;
  git_tree_lookup(&tree, raw, &tree_id);
  git_oid tip;
  git_commit_create(&tip, raw, nullptr, sig, sig, nullptr, "Initialize QMS repository", tree, 0, nullptr);
  git_signature_free(sig);
  for (int n = 0; n < kDocuments; ++n) {
    const std::string id = bench::document_id(n);
    const std::string path = id + ".md";
    git_tree_update update{};
    update.action = GIT_TREE_UPDATE_UPSERT;
    update.filemode = GIT_FILEMODE_BLOB;
    update.id = blob(bench::document_text(n, "1.0", "released"));
    update.path = path.c_str();
    git_oid next_tree;
    if (git_tree_create_updated(&next_tree, raw, tree, 1, &update) != 0) std::abort();
    git_tree_free(tree);
    git_tree_lookup(&tree, raw, &next_tree);
    git_commit* parent = nullptr;
    git_commit_lookup(&parent, raw, &tip);
    const git_commit* parents[] = {parent};
    tip = core::write_signed_commit(raw, "Ada", fmt::format("Release {} v1.0\n", id), tree, parents, key).value();
    git_commit_free(parent);
  }
  git_tree_free(tree);
  git_reference* ref = nullptr;
  git_reference_create(&ref, raw, "refs/heads/main", &tip, 1, "bench");
  git_reference_free(ref);
  repository.reset();
  bench::run({"git", "-C", repo.string(), "gc", "-q"});
  std::ofstream(marker) << "";
  return repo;
}

// The history the benchmarks check: this file's own, or scale_repo.hpp's (its shape, with release
// tags and drafts, is that of the other benchmarks' repositories).
fs::path checked_repository() {
  if (bench::env_or("TARVO_CHAIN_BENCH_REPO", "") == "scale") return bench::repository(bench::data_folder(), kDocuments, "gc");
  return handbook();
}

fs::path derived_data(const fs::path& repo) { return repo / ".git" / "tarvo"; }

// A first check in a fresh process: the derived data removed, the repository opened, main checked.
int check_once() {
  const fs::path repo = checked_repository();
  fs::remove_all(derived_data(repo));
  auto opened = core::open_repository(repo);
  if (!opened) {
    std::fprintf(stderr, "cannot open %s\n", repo.c_str());
    return 1;
  }
  auto verdict = core::check_main_chain(opened->get());
  if (!verdict || !verdict->holds()) {
    std::fprintf(stderr, "check failed: %s\n", verdict ? verdict->detail().c_str() : verdict.error().detail.c_str());
    return 1;
  }
  return 0;
}

void BM_FirstCheck_Tarvo(benchmark::State& state) {
  const fs::path repo = checked_repository();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(derived_data(repo));
    state.ResumeTiming();
    auto opened = core::open_repository(repo);
    auto verdict = core::check_main_chain(opened->get());
    if (!verdict || !verdict->holds()) state.SkipWithError(verdict ? verdict->detail().c_str() : "check failed");
  }
}
BENCHMARK(BM_FirstCheck_Tarvo)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirstCheck_GitLogRaw(benchmark::State& state) {
  const fs::path repo = checked_repository();
  const std::string out = (repo.parent_path() / "log.txt").string();
  for (auto _ : state) {
    if (bench::spawn({"git", "-C", repo.string(), "log", "--raw", "--no-renames", "--format=%H", "main"}, nullptr,
                     out.c_str()) != 0) {
      state.SkipWithError("git log failed");
    }
  }
}
BENCHMARK(BM_FirstCheck_GitLogRaw)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Unchanged_Tarvo(benchmark::State& state) {
  const fs::path repo = checked_repository();
  {
    auto opened = core::open_repository(repo);
    if (!core::check_main_chain(opened->get())) std::abort();
  }
  for (auto _ : state) {
    auto opened = core::open_repository(repo);
    auto verdict = core::check_main_chain(opened->get());
    if (!verdict || !verdict->holds()) state.SkipWithError("check failed");
  }
}
BENCHMARK(BM_Unchanged_Tarvo)->Unit(benchmark::kMicrosecond);

// The same open without the check: what the check adds is the difference.
void BM_Unchanged_OpenOnly(benchmark::State& state) {
  const fs::path repo = checked_repository();
  for (auto _ : state) {
    auto opened = core::open_repository(repo);
    benchmark::DoNotOptimize(core::main_branch_ref(opened->get()));
  }
}
BENCHMARK(BM_Unchanged_OpenOnly)->Unit(benchmark::kMicrosecond);

void BM_OneNew_Tarvo(benchmark::State& state) {
  const fs::path source = handbook();
  const fs::path repo = data_folder() / "scratch";
  fs::remove_all(repo);
  bench::run({"cp", "-a", source.string(), repo.string()});
  bench::run({"git", "-C", repo.string(), "config", "gc.auto", "0"});
  core::MemoryCredentialStore store;
  core::DeviceKeyring keyring{store};
  const core::DeviceKey stranger = keyring.device_signing_key().value();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto opened = core::open_repository(repo);
    git_repository* raw = opened->get();
    if (!core::check_main_chain(raw)) std::abort();
    auto main = core::main_branch_commit(raw).value();
    git_tree* tree = nullptr;
    git_commit_tree(&tree, main.get());
    const git_commit* parents[] = {main.get()};
    // An unchanged tree signed by a key outside the roster: judged, and refused.
    const git_oid id =
        core::write_signed_commit(raw, "Bench", fmt::format("Empty {}\n", ++n), tree, parents, stranger).value();
    git_tree_free(tree);
    state.ResumeTiming();
    auto verdict = core::check_chain(raw, id);
    if (!verdict || verdict->holds()) state.SkipWithError("the new commit should not hold");
  }
}
BENCHMARK(BM_OneNew_Tarvo)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--check-once") return check_once();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
