// sync_now against the loopback HTTPS company remote (git http-backend behind TLS with basic
// auth, as the tests run it) on the generated handbook (scale_repo.hpp: released documents
// with one signed release tag each and 50 drafts, after `git gc`, on the device and on the
// remote), beside what git does for the same: `git fetch` + `git merge --ff-only`, from a copy
// of the same device repository.
//   nothing new       the device and the remote are alike
//   one new release   the remote's main has one more release (a signed release commit and its
//                     signed tag) than the device; each run starts from a fresh copy one behind
//
//   sync_bench [--benchmark_filter=...]   in this process (the reference as git processes)
//   sync_bench --stage DIR                whole processes: sets up the remote and the copies
//                                         under DIR, writes the scripts of each case, prints
//                                         them, and serves the remote until stdin closes
// Environment:
//   TARVO_BENCH_DOCUMENTS  documents of the handbook (default 8000)
//   TARVO_BENCH_COPIES     fresh copies one release behind, for each side (default 8)
//   TARVO_INVOKE           tarvo-invoke-testing, for --stage (and, when set, for the staged scripts)
//   TARVO_BENCH_DIR        where the in-process run keeps its data (default a temporary folder)
// In this process the reference's processor time is its children's: child_cpu_ms.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/credential_store.hpp"
#include "base/sha.hpp"
#include "features/remote/credential.hpp"
#include "features/remote/origin.hpp"
#include "features/sync/sync.hpp"
#include "git/commit_text.hpp"
#include "git/repository.hpp"
#include "scale_repo.hpp"
#include "support/https_remote.hpp"
#include "support/test_env.hpp"
#include "trust/chain/chain.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/signing/release_record.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using bench::run;

constexpr const char* kToken = "bench-token";
constexpr int kReleasedDocument = 1;  // has no draft branch in the generated handbook

int documents() { return std::stoi(bench::env_or("TARVO_BENCH_DOCUMENTS", "8000")); }
int copies() { return std::stoi(bench::env_or("TARVO_BENCH_COPIES", "8")); }

std::string output_of(const std::vector<std::string>& argv, const fs::path& scratch) {
  const auto lines = bench::output_lines(argv, scratch);
  return lines.empty() ? std::string() : lines.front();
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  run({"cp", "-a", from.string(), to.string()});
}

// The remote, the generated handbook it was filled from, and the device: a copy of the handbook
// connected to the remote, synced once, its main's chain checked (as a device that has opened
// its repository before).
struct Stage {
  fs::path root;
  test::HttpsRemote remote{kToken};
  core::MemoryCredentialStore store;
  core::RemoteCredentials credentials{store};
  core::DeviceKeyring keyring{store};
  fs::path generated = root / "generated";
  fs::path device = root / "device";
  fs::path credential_file = root / "git-credentials";
  std::string new_tag = fmt::format("release/{}/1.1", bench::document_id(kReleasedDocument));

  explicit Stage(fs::path folder) : root(std::move(folder)) {
    fs::create_directories(root);
    const core::DeviceKey key = keyring.device_signing_key().value();
    std::fprintf(stderr, "generating %d documents in %s\n", documents(), generated.c_str());
    bench::generate_written(generated, documents(), &key);
    bench::convert_storage(generated, "gc");
    // Fetched into the remote rather than pushed: a push would run its update hook for each tag.
    run({"git", "-C", remote.bare().string(), "fetch", "-q", generated.string(), "refs/heads/*:refs/heads/*",
         "refs/tags/*:refs/tags/*"});
    run({"git", "-C", remote.bare().string(), "gc", "-q"});

    copy_tree(generated, device);
    core::RepoSession session(device);
    if (!core::connect_company_remote(session, remote.url(), test::HttpsRemote::kUser, kToken, credentials)) std::abort();
    auto first = core::sync_with_company_remote(device, credentials, keyring);
    if (!first || !first->pushed.empty()) std::abort();
    auto repo = core::open_repository(device).value();
    if (!core::check_main_chain(repo.get()).value().holds()) std::abort();
    repo.reset();
    // The reference's credential, for git's own credential store (the fixture's test token).
    std::ofstream(credential_file) << fmt::format("https://{}:{}@{}\n", test::HttpsRemote::kUser, kToken,
                                                  remote.url().substr(8, remote.url().find('/', 8) - 8));
    fs::permissions(credential_file, fs::perms::owner_read | fs::perms::owner_write);
  }

  // A copy of the device for git: the same repository, with git's credential store.
  void copy_for_git(const fs::path& to) {
    copy_tree(device, to);
    run({"git", "-C", to.string(), "config", "credential.helper", "store --file=" + credential_file.string()});
  }

  // The remote's main gets one more release: the document's next version, released by the
  // roster's admin in a signed commit, with its signed release tag.
  void publish_release() {
    const core::DeviceKey key = keyring.device_signing_key().value();
    const std::string id = bench::document_id(kReleasedDocument);
    const std::string text = bench::document_text(kReleasedDocument, "1.1", "released", true);
    std::ofstream(generated / (id + ".md"), std::ios::binary) << text;
    run({"git", "-C", generated.string(), "add", id + ".md"});
    const fs::path scratch = root / "output";
    const std::string tree = output_of({"git", "-C", generated.string(), "write-tree"}, scratch);
    const std::string parent_hex = output_of({"git", "-C", generated.string(), "rev-parse", "main"}, scratch);
    const std::int64_t at = bench::kReleasedAt + 60LL * documents() + 86400;

    auto repo = core::open_repository(generated).value();
    git_signature* signature = nullptr;
    if (git_signature_new(&signature, "Ada", std::string(core::kCommitEmail).c_str(), at, 0) != 0) std::abort();
    const git_oid parent = bench::oid_of(parent_hex);
    const std::string body = core::commit_text(bench::oid_of(tree), std::span(&parent, 1), *signature,
                                               fmt::format("Release {} v1.1\n", id));
    git_signature_free(signature);
    std::string armoured = key.sign_commit(body).value();
    if (armoured.ends_with('\n')) armoured.pop_back();
    git_oid commit;
    if (git_commit_create_with_signature(&commit, repo.get(), body.c_str(), armoured.c_str(), "gpgsig") != 0) std::abort();
    const core::ReleaseStatement statement{id, "1.1", core::sha256_hex(text), "Ada", "admin", at, std::nullopt, {}};
    const std::string tag = fmt::format("object {}\ntype commit\ntag {}\ntagger Ada <{}> {} +0000\n\n{}",
                                        git_oid_tostr_s(&commit), new_tag, core::kCommitEmail, at,
                                        core::sign_release_record(statement, key).value());
    git_odb* odb = nullptr;
    git_oid tag_id;
    if (git_repository_odb(&odb, repo.get()) != 0 || git_odb_write(&tag_id, odb, tag.data(), tag.size(), GIT_OBJECT_TAG) != 0)
      std::abort();
    git_odb_free(odb);
    repo.reset();
    run({"git", "-C", generated.string(), "update-ref", "refs/heads/main", git_oid_tostr_s(&commit)});
    run({"git", "-C", generated.string(), "update-ref", "refs/tags/" + new_tag, git_oid_tostr_s(&tag_id)});
    run({"git", "-C", generated.string(), "push", "-q", remote.bare().string(), "main", "refs/tags/" + new_tag});
  }

  // `git fetch` + `git merge --ff-only` in `repo`.
  void git_fetch_and_merge(const fs::path& repo) const {
    remote.git_over_https(repo, {"fetch", "-q", "origin"});
    run({"git", "-C", repo.string(), "merge", "-q", "--ff-only", "origin/main"});
  }

  // A sync in this process that must take the new release.
  bool sync_takes_release(const fs::path& repo) {
    auto outcome = core::sync_with_company_remote(repo, credentials, keyring);
    return outcome && outcome->main_fast_forwarded && outcome->pushed.empty() &&
           fs::exists(repo / ".git" / "refs" / "tags" / new_tag);
  }
};

// The processor time of the finished child processes (git and its helpers) so far.
double children_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

fs::path bench_root() {
  static const fs::path root = [] {
    const std::string given = bench::env_or("TARVO_BENCH_DIR", "");
    if (!given.empty()) return fs::path(given);
    return fs::temp_directory_path() / fmt::format("syncnet-bench-{}", getpid());
  }();
  return root;
}

// The in-process world: the device one release behind (a template for fresh copies), and a
// pair of devices past the release for the case with nothing new.
struct World {
  Stage stage{bench_root()};
  fs::path behind = stage.root / "behind";
  fs::path behind_git = stage.root / "behind-git";
  fs::path steady = stage.root / "steady";
  fs::path steady_git = stage.root / "steady-git";

  World() {
    copy_tree(stage.device, behind);
    stage.copy_for_git(behind_git);
    copy_tree(stage.device, steady);
    stage.copy_for_git(steady_git);
    stage.publish_release();
    if (!stage.sync_takes_release(steady)) std::abort();
    stage.git_fetch_and_merge(steady_git);
  }
  ~World() {
    std::error_code ec;
    if (bench::env_or("TARVO_BENCH_DIR", "").empty()) fs::remove_all(stage.root, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_NothingNew_Tarvo(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto outcome = core::sync_with_company_remote(w.steady, w.stage.credentials, w.stage.keyring);
    if (!outcome || !outcome->pushed.empty() || outcome->main_fast_forwarded) state.SkipWithError("the sync failed or found work");
  }
}

void BM_NothingNew_GitFetchMergeFfOnly(benchmark::State& state) {
  World& w = world();
  const double before = children_cpu_ms();
  for (auto _ : state) w.stage.git_fetch_and_merge(w.steady_git);
  state.counters["child_cpu_ms"] = (children_cpu_ms() - before) / static_cast<double>(state.iterations());
}

void BM_OneNewRelease_Tarvo(benchmark::State& state) {
  World& w = world();
  const fs::path run_copy = w.stage.root / "run";
  for (auto _ : state) {
    state.PauseTiming();
    copy_tree(w.behind, run_copy);
    state.ResumeTiming();
    if (!w.stage.sync_takes_release(run_copy)) state.SkipWithError("the sync did not take the release");
  }
}

void BM_OneNewRelease_GitFetchMergeFfOnly(benchmark::State& state) {
  World& w = world();
  const fs::path run_copy = w.stage.root / "run-git";
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    copy_tree(w.behind_git, run_copy);
    const double before = children_cpu_ms();
    state.ResumeTiming();
    w.stage.git_fetch_and_merge(run_copy);
    cpu += children_cpu_ms() - before;
  }
  state.counters["child_cpu_ms"] = cpu / static_cast<double>(state.iterations());
}

BENCHMARK(BM_NothingNew_Tarvo)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_NothingNew_GitFetchMergeFfOnly)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OneNewRelease_Tarvo)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OneNewRelease_GitFetchMergeFfOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- whole processes ----------------------------------------------------------------------

void write_script(const fs::path& file, const std::string& text) {
  std::ofstream(file) << "#!/bin/sh\n" << text;
  fs::permissions(file, fs::perms::owner_all);
}

// Each run of a "next" script takes the next fresh copy (a counter file beside it), so that
// every run finds exactly one new release; the last words exec the measured program.
int stage_main(const fs::path& root) {
  const std::string invoke = bench::env_or("TARVO_INVOKE", "");
  if (invoke.empty()) {
    std::fputs("TARVO_INVOKE (tarvo-invoke-testing) is needed for --stage\n", stderr);
    return 2;
  }
  Stage stage(root);
  const int count = copies();
  for (int i = 0; i < count; ++i) {
    copy_tree(stage.device, root / fmt::format("tarvo-{}", i));
    stage.copy_for_git(root / fmt::format("git-{}", i));
  }
  copy_tree(stage.device, root / "tarvo-steady");
  stage.copy_for_git(root / "git-steady");
  stage.publish_release();
  if (!stage.sync_takes_release(root / "tarvo-steady")) std::abort();
  stage.git_fetch_and_merge(root / "git-steady");

  const nlohmann::json settings{{"ca_file", test::test_ca_file().string()},
                                {"git_credential", {{"username", test::HttpsRemote::kUser}, {"token", kToken}}}};
  std::ofstream(root / "settings.json") << settings.dump() << "\n";
  fs::permissions(root / "settings.json", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(root / "config");
  const auto request = [&](const fs::path& repo) {
    const nlohmann::json r{{"cmd", "sync_now"}, {"args", {{"repoPath", repo.string()}}}};
    return r.dump();
  };
  for (int i = 0; i < count; ++i) {
    std::ofstream(root / fmt::format("tarvo-{}.json", i)) << request(root / fmt::format("tarvo-{}", i)) << "\n";
  }
  std::ofstream(root / "tarvo-steady.json") << request(root / "tarvo-steady") << "\n";
  // TARVO_INVOKE at run time may name another build of the program (a before-and-after pair).
  const std::string tarvo = fmt::format("exec ${{TARVO_INVOKE:-{}}} --test-settings {} --config-dir {} --credential-store memory", invoke,
                                        (root / "settings.json").string(), (root / "config").string());
  const std::string git_env = fmt::format("export GIT_SSL_CAINFO={} GIT_TERMINAL_PROMPT=0\n", test::test_ca_file().string());
  const std::string next = fmt::format("read n < {0}/$1.next\necho $((n + 1)) > {0}/$1.next\n", root.string());
  std::ofstream(root / "tarvo.next") << "0\n";
  std::ofstream(root / "git.next") << "0\n";
  write_script(root / "tarvo-release.sh", fmt::format("set -- tarvo\n{}{} < {}/tarvo-$n.json\n", next, tarvo, root.string()));
  write_script(root / "git-release.sh", fmt::format("set -- git\n{}{}cd {}/git-$n && git fetch -q origin && exec git merge -q "
                                                    "--ff-only origin/main\n", next, git_env, root.string()));
  write_script(root / "tarvo-steady.sh", fmt::format("{} < {}/tarvo-steady.json\n", tarvo, root.string()));
  write_script(root / "git-steady.sh", fmt::format("{}cd {}/git-steady && git fetch -q origin && exec git merge -q "
                                                   "--ff-only origin/main\n", git_env, root.string()));
  std::printf("staged %d documents, %d fresh copies a side, remote %s\n", documents(), count, stage.remote.url().c_str());
  std::printf("nothing new:     sh %s/tarvo-steady.sh   vs   sh %s/git-steady.sh\n", root.c_str(), root.c_str());
  std::printf("one new release: sh %s/tarvo-release.sh  vs   sh %s/git-release.sh  (one copy a run)\n", root.c_str(),
              root.c_str());
  std::printf("serving until standard input closes\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--stage") return stage_main(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
