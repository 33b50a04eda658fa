// Fetch and push over the loopback HTTPS company remote (git http-backend behind TLS with
// basic auth), beside the git command doing the same, on a repository of 2,000 documents.
//
//   remote_bench [--benchmark_filter=...]
// Fetch: an empty repository fetches main (the whole handbook) each iteration.
// Push: a new draft branch with one changed document goes out each iteration.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "features/remote/credential.hpp"
#include "features/remote/operations.hpp"
#include "features/remote/origin.hpp"
#include "features/remote/push.hpp"
#include "base/credential_store.hpp"
#include "support/https_remote.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;

constexpr int kDocuments = 2000;
// The server is built with this token and the client connects with it, so both sides must use the
// same constant.
constexpr const char* kToken = "bench-token";

// The text differs from document to document, so each file is content of its own to transfer. p *
// n % 97 multiplies first: section 3 of document 50 names process 150 % 97 = 53.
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
  test::GitRepo source;
  core::MemoryCredentialStore store;
  // Works on the store above, so it has to stay declared after it.
  core::RemoteCredentials credentials{store};
  int next_draft = 1;

  // Leaves the remote holding main. The fetches then have a handbook to read, and the pushes have
  // only a draft to send.
  World() {
    for (int n = 1; n <= kDocuments; ++n) test::write_file(source.path() / fmt::format("POL-{:04}.md", n), document_text(n));
    source.git({"add", "-A"});
    source.git({"commit", "-q", "-m", "handbook"});
    core::RepoSession session(source.path());
    // Must come before the push, which names origin, and before the benchmarks, which load their
    // credential from the same store.
    if (!core::connect_company_remote(session, remote.url(), test::HttpsRemote::kUser, kToken, credentials)) std::abort();
    remote.git_over_https(source.path(), {"push", "-q", "origin", "main"});
  }

  // A new draft branch with one changed document, not yet on the remote.
  std::string new_draft() {
    // The number never goes back, so both push benchmarks draw fresh names from one counter: in a
    // full run the first takes 1 to 15 and the second 16 to 30.
    const std::string branch = fmt::format("wip/PRO-{:04}", next_draft++);
    source.git({"branch", "-f", branch, "main"});
    source.git({"checkout", "-q", branch});
    // The branch name at the end makes the content unique, so each push has a new file version to
    // send and not just a new reference.
    source.commit_file("POL-0001.md", document_text(1) + branch + "\n", "edit");
    // Back to main, so that the working tree is in the same state before each draft.
    source.git({"checkout", "-q", "main"});
    return branch;
  }
};

World& world() {
  static World w;
  return w;
}

void BM_FetchHandbook_Tarvo(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that the folder can be removed while the timer is paused, not at the end
    // of the scope.
    auto target = std::make_unique<test::GitRepo>();
    {
      core::RepoSession session(target->path());
      if (!core::set_origin_url(session, w.remote.url())) std::abort();
    }
    auto repo = std::move(*core::open_repository_for_remote(target->path()));
    // Relies on World having connected, which put the credential into the store.
    const core::Credential credential = **w.credentials.load();
    state.ResumeTiming();
    // The plus sign lets the reference be overwritten even when the update is no fast-forward.
    if (!core::fetch_origin(repo.get(), credential, {"+refs/heads/main:refs/remotes/origin/main"}, core::FetchPrune::off)) {
      state.SkipWithError("fetch failed");
    }
    state.PauseTiming();
    // The handle is released before the folder it refers to goes away.
    repo.reset();
    target.reset();
    // The timer has to be running again at the end of the loop, since the next iteration starts by
    // pausing it.
    state.ResumeTiming();
  }
}

void BM_FetchHandbook_Git(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    auto target = std::make_unique<test::GitRepo>();
    state.ResumeTiming();
    // Names the address directly, because this new repository has had no origin set. The figure
    // includes starting git itself.
    w.remote.git_over_https(target->path(), {"fetch", "-q", w.remote.url(), "+refs/heads/main:refs/remotes/origin/main"});
    state.PauseTiming();
    target.reset();
    state.ResumeTiming();
  }
}

void BM_PushDraft_Tarvo(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    // The name is not needed: the push below gets no list and finds the new branch by itself.
    w.new_draft();
    auto repo = std::move(*core::open_repository_for_remote(w.source.path()));
    const core::Credential credential = **w.credentials.load();
    state.ResumeTiming();
    auto pushed = core::push_local_refs(repo.get(), credential, {});
    // Exactly one reference must go out. This holds only while main and all earlier drafts are on
    // the remote already, so an unpushed branch left in the source would fail the check.
    if (!pushed || pushed->pushed.size() != 1) state.SkipWithError("push failed");
  }
}

void BM_PushDraft_Git(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    // Created while the timer is paused; the name is kept because git is told which branch to
    // push.
    const std::string branch = w.new_draft();
    state.ResumeTiming();
    w.remote.git_over_https(w.source.path(), {"push", "-q", "origin", "refs/heads/" + branch + ":refs/heads/" + branch});
  }
}

// A fixed count makes the library skip its search for a suitable one and gives both sides of each
// comparison the same number of transfers.
BENCHMARK(BM_FetchHandbook_Tarvo)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_FetchHandbook_Git)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_PushDraft_Tarvo)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_PushDraft_Git)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
