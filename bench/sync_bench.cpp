// A sync that finds nothing to do, on a handbook of 2,000 released documents (one release tag
// each) with 20 drafts on the company remote, over the loopback HTTPS company remote; beside the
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
#include "support/https_remote.hpp"
#include "support/test_env.hpp"
#include "trust/signing/device_key.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;

constexpr int kDocuments = 2000;
constexpr int kDrafts = 20;
constexpr const char* kToken = "bench-token";

std::string document_text(int n) {
  std::string text = fmt::format("---\ndoc_id: POL-{:04}\ntitle: Document {}\nversion: \"1.0\"\nstatus: released\n---\n", n, n);
  for (int p = 0; p < 12; ++p) {
    text += fmt::format("## Section {}\n\nThe organisation determines the process {} of document {} and keeps "
                        "documented information about its calibration, suppliers and review.\n\n", p, p * n % 97, n);
  }
  return text;
}

struct World {
  test::HttpsRemote remote{kToken};
  test::GitRepo repo;
  core::MemoryCredentialStore store;
  core::RemoteCredentials credentials{store};
  core::DeviceKeyring keyring{store};

  World() {
    for (int n = 1; n <= kDocuments; ++n) test::write_file(repo.path() / fmt::format("POL-{:04}.md", n), document_text(n));
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "handbook"});
    // Annotated release tags, made in one go through the tag objects' text.
    std::string refs;
    const std::string head = repo.git({"rev-parse", "HEAD"}).substr(0, 40);
    for (int n = 1; n <= kDocuments; ++n) {
      const std::string tag = fmt::format("release/POL-{:04}/1.0", n);
      const std::string object = fmt::format("object {}\ntype commit\ntag {}\ntagger Bench <b@x> 1709294400 +0000\n\nrelease\n",
                                             head, tag);
      const auto made = test::run({"git", "-C", repo.path().string(), "hash-object", "-t", "tag", "-w", "--stdin"}, {}, object);
      refs += fmt::format("create refs/tags/{} {}", tag, made.out);
    }
    test::run({"git", "-C", repo.path().string(), "update-ref", "--stdin"}, {}, refs);
    for (int d = 1; d <= kDrafts; ++d) {
      const std::string branch = fmt::format("wip/POL-{:04}", d);
      repo.git({"checkout", "-q", "-b", branch, "main"});
      repo.commit_file(fmt::format("POL-{:04}.md", d), document_text(d) + "draft\n", "draft");
    }
    repo.git({"checkout", "-q", "main"});
    if (!core::connect_company_remote(repo.path(), remote.url(), test::HttpsRemote::kUser, kToken, credentials)) std::abort();
    auto first = core::sync_with_company_remote(repo.path(), credentials, keyring);
    if (!first) std::abort();
  }
};

World& world() {
  static World w;
  return w;
}

void BM_NoChangeSync_Tarvo(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto outcome = core::sync_with_company_remote(w.repo.path(), w.credentials, w.keyring);
    if (!outcome || !outcome->pushed.empty()) state.SkipWithError("the sync failed or found work");
  }
}

void BM_NoChangeSync_GitFetchAndDryRunPush(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    w.remote.git_over_https(w.repo.path(), {"fetch", "-q", "--prune", "origin", "+refs/heads/*:refs/remotes/origin/*"});
    w.remote.git_over_https(w.repo.path(), {"fetch", "-q", "--no-prune", "origin", "refs/tags/release/*:refs/tags/release/*"});
    w.remote.git_over_https(w.repo.path(), {"push", "-q", "--dry-run", "origin", "refs/heads/main:refs/heads/main",
                                            "refs/heads/wip/*:refs/heads/wip/*", "refs/tags/release/*:refs/tags/release/*"});
  }
}

BENCHMARK(BM_NoChangeSync_Tarvo)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_NoChangeSync_GitFetchAndDryRunPush)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
