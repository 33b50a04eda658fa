// A sync that finds nothing to do, on the generated handbook of 2,000 released documents (one
// signed release tag each) with its draft branches on the company remote, over the loopback HTTPS company remote; beside the
// git command doing the same network work: `git fetch` of the branches and release tags and
// `git push --dry-run` of main, the drafts and the tags.
//
//   sync_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/credential_store.hpp"
#include "features/remote/credential.hpp"
#include "features/remote/origin.hpp"
#include "features/sync/sync.hpp"
#include "scale_repo.hpp"
#include "support/https_remote.hpp"
#include "support/test_env.hpp"
#include "trust/signing/device_key.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;

constexpr int kDocuments = 2000;
constexpr const char* kToken = "bench-token";

// The generated handbook (signed release tags, drafts), connected and synced once.
struct World {
  test::HttpsRemote remote{kToken};
  test::TempDir dir;
  fs::path repo = dir / "qms";
  core::MemoryCredentialStore store;
  core::RemoteCredentials credentials{store};
  core::DeviceKeyring keyring{store};

  World() {
    bench::generate_written(repo, kDocuments);
    if (!core::connect_company_remote(repo, remote.url(), test::HttpsRemote::kUser, kToken, credentials)) std::abort();
    auto first = core::sync_with_company_remote(repo, credentials, keyring);
    if (!first || first->pushed.size() != 1 + bench::drafted_documents(kDocuments).size() + kDocuments) std::abort();
  }
};

World& world() {
  static World w;
  return w;
}

void BM_NoChangeSync_Tarvo(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto outcome = core::sync_with_company_remote(w.repo, w.credentials, w.keyring);
    if (!outcome || !outcome->pushed.empty()) state.SkipWithError("the sync failed or found work");
  }
}

void BM_NoChangeSync_GitFetchAndDryRunPush(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    w.remote.git_over_https(w.repo, {"fetch", "-q", "--prune", "origin", "+refs/heads/*:refs/remotes/origin/*"});
    w.remote.git_over_https(w.repo, {"fetch", "-q", "--no-prune", "origin", "refs/tags/release/*:refs/tags/release/*"});
    w.remote.git_over_https(w.repo, {"push", "-q", "--dry-run", "origin", "refs/heads/main:refs/heads/main",
                                            "refs/heads/wip/*:refs/heads/wip/*", "refs/tags/release/*:refs/tags/release/*"});
  }
}

BENCHMARK(BM_NoChangeSync_Tarvo)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_NoChangeSync_GitFetchAndDryRunPush)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
