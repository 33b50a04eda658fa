// Releasing one document, starting one draft, verifying one and listing one's versions, in a generated repository of
// 2,000 released documents, each with its signed release tag.
//
//   release_bench [--benchmark_filter=...]
// The repository is generated once per run in a temporary folder (kept when TARVO_BENCH_KEEP
// is set). Each release iteration first starts a new version of the next document (not timed).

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

#include "git/repository.hpp"
#include "git/commits.hpp"
#include "lifecycle/release.hpp"
#include "lifecycle/version_history.hpp"
#include "base/credential_store.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/signing/release_record.hpp"
#include "trust/roster/roster.hpp"
#include "trust/chain/verify_release.hpp"
#include "base/sha.hpp"


namespace {

namespace fs = std::filesystem;
using namespace tarvo::core;

constexpr int kDocuments = 2000;
// Read as Unix seconds this is noon UTC on 1 March 2024, the day that the release request gives as
// released_on.
constexpr std::int64_t kSignedAt = 1709294400;

using tarvo::bench::run;

// Indices start at 0 and ids at 1: index 0 is POL-0001 and index 1999 is POL-2000.
std::string doc_id(int n) { return fmt::format("POL-{:04}", n + 1); }

// Depends on its arguments only. The drafts pass another version and status, and their callers
// append a line so that the body differs too.
std::string document_text(int n, const std::string& version, const std::string& status) {
  std::string text = fmt::format(
      "---\ndoc_id: {}\ntitle: Document {} of the handbook\nversion: \"{}\"\nstatus: {}\nauthor: Ada\n"
      "created: 2024-01-01\n---\n# Purpose\n\n",
      doc_id(n), n, version, status);
  for (int step = 1; step <= 12; ++step) text += fmt::format("{}. Step {} of the work, checked.\n", step, step);
  return text;
}

struct Fixture {
  fs::path root;
  // Must be declared before the keyring, which is built on it: members are initialised in this
  // order and destroyed in reverse.
  MemoryCredentialStore store;
  DeviceKeyring keyring{store};
  int next = 0;  // the document whose new version the next release iteration releases

  // Prepares what verification needs: a roster with the signer's key, the documents, and a tag per
  // document signed with that same key.
  Fixture() {
    char templ[] = "/tmp/tarvo-release-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    root = templ;
    run({"git", "-C", root.string(), "init", "-q", "-b", "main"});
    // Later calls on this keyring are expected to give the same key, so that the benchmarks sign
    // as the person entered in the roster below.
    const DeviceKey key = keyring.device_signing_key().value();
    Signer ada;
    ada.name = "Ada";
    ada.role = "admin";
    ada.public_key = public_key_text(key.public_key());
    std::ofstream(root / std::string(kSignersFileName), std::ios::binary) << write_signers_json({ada}).value();
    // The texts are kept so that each statement's hash is taken over exactly the bytes written to
    // the file.
    std::vector<std::string> texts;
    for (int n = 0; n < kDocuments; ++n) {
      texts.push_back(document_text(n, "1.0", "released"));
      std::ofstream(root / (doc_id(n) + ".md"), std::ios::binary) << texts.back();
    }
    // Roster and documents go into one commit, which must exist before HEAD can be resolved for
    // the tags.
    run({"git", "-C", root.string(), "add", "-A"});
    run({"git", "-C", root.string(), "-c", "user.name=bench", "-c", "user.email=bench@example.org", "-c",
         "commit.gpgsign=false", "commit", "-q", "-m", "documents"});

    auto repo = open_repository(root).value();
    git_object* head = nullptr;
    // The resolved object belongs to the caller and is released after the last tag.
    if (git_revparse_single(&head, repo.get(), "HEAD") != 0) std::abort();
    git_signature* tagger = nullptr;
    git_signature_now(&tagger, "Ada", std::string(kCommitEmail).c_str());
    for (int n = 0; n < kDocuments; ++n) {
      // The fields are given by position, so a change to the order in ReleaseStatement must be
      // followed here.
      ReleaseStatement statement{doc_id(n), "1.0", sha256_hex(texts[n]), "Ada", "admin", kSignedAt, std::nullopt, {}};
      const std::string message = sign_release_record(statement, key).value();
      git_oid id;
      // The final 0 means that an existing tag is not replaced; a repeated name makes the call
      // fail and ends the run. All tags point at the same commit.
      if (git_tag_create(&id, repo.get(), fmt::format("release/{}/1.0", doc_id(n)).c_str(), head, tagger,
                         message.c_str(), 0) != 0) {
        std::abort();
      }
    }
    git_signature_free(tagger);
    git_object_free(head);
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

// Each iteration releases another document. The counter lives in the shared fixture, so it carries
// on when the library calls this function again with a larger iteration count.
void BM_ReleaseOneDocument(benchmark::State& state) {
  Fixture& f = fixture();
  const DeviceKey key = f.keyring.device_signing_key().value();
  for (auto _ : state) {
    state.PauseTiming();
    // Wraps round after 2,000 releases, and the version then moves on. The counter is already
    // advanced on the next line: POL-0001 gets 1 + 1 / 2000, so 1.1, and the second time 1 + 2001
    // / 2000, so 1.2.
    const int n = f.next++ % kDocuments;
    const std::string version = fmt::format("1.{}", 1 + f.next / kDocuments);
    {
      // The inner block closes this handle before the timer resumes, so the release works through
      // its own session only.
      auto repo = open_repository(f.root).value();
      if (!create_draft_branch(repo.get(), doc_id(n), document_text(n, version, "draft") + "Changed.\n", {},
                               "Start\n", "Ada", key)) {
        state.SkipWithError("draft failed");
        break;
      }
    }
    const fs::path doc = f.root / (doc_id(n) + ".md");
    DraftRelease request;
    request.doc_path = doc;
    request.signer_name = "Ada";
    request.signer_role = "admin";
    request.released_on = "2024-03-01";
    request.signed_at = kSignedAt;
    state.ResumeTiming();
    // Opened after the timer resumes, so opening the repository counts as part of a release.
    RepoSession session(f.root);
    auto released = release_draft(f.keyring, session, request);
    if (!released) {
      state.SkipWithError(released.error().detail.c_str());
      break;
    }
  }
}
BENCHMARK(BM_ReleaseOneDocument)->Unit(benchmark::kMillisecond);

// Each iteration starts the draft of one document; afterwards (not timed) main is checked out
// again and the draft branch deleted, so the repository stays as it was.
void BM_StartDraft(benchmark::State& state) {
  Fixture& f = fixture();
  const DeviceKey key = f.keyring.device_signing_key().value();
  // A document from the middle of the range, POL-1001, the same one in each iteration.
  const int n = kDocuments / 2;
  for (auto _ : state) {
    {
      // Opening the repository is timed here, and so is closing it, as the block ends before the
      // pause.
      auto repo = open_repository(f.root).value();
      if (!create_draft_branch(repo.get(), doc_id(n), document_text(n, "1.1", "draft") + "Changed.\n", {}, "Start\n",
                               "Ada", key)) {
        state.SkipWithError("draft failed");
        break;
      }
    }
    state.PauseTiming();
    // The draft branch has to be left first, because git refuses to delete the branch that is
    // checked out.
    if (RepoSession session(f.root); !checkout_branch(session, "main")) {
      state.SkipWithError("checkout failed");
      break;
    }
    // The branch holds a commit that main lacks, so plain -d would refuse; -D forces it. Deleting
    // it frees the name for the next iteration.
    run({"git", "-C", f.root.string(), "branch", "-q", "-D", "wip/" + doc_id(n)});
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartDraft)->Unit(benchmark::kMillisecond);

void BM_VerifyOneDocument(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path doc = f.root / (doc_id(kDocuments - 1) + ".md");
  for (auto _ : state) {
    // The session is opened from the document's path, not the repository folder, so finding the
    // repository is part of the figure.
    RepoSession session(doc);
    auto report = verify_release(session, doc);
    // A report alone is not enough: any status but verified stops the benchmark, so a quicker
    // failing check is never reported as a result.
    if (!report || report->status != VerificationStatus::verified) {
      state.SkipWithError("not verified");
      break;
    }
  }
}
BENCHMARK(BM_VerifyOneDocument)->Unit(benchmark::kMillisecond);

void BM_VersionHistory(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    RepoSession session(f.root);
    // POL-0001 is also the first document that BM_ReleaseOneDocument releases. After that
    // benchmark its history is longer than in a run filtered to this one, which is why only an
    // empty list is refused.
    auto rows = list_document_versions(session, doc_id(0));
    if (!rows || rows->empty()) {
      state.SkipWithError("no history");
      break;
    }
  }
}
BENCHMARK(BM_VersionHistory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
