// Listing the review comments of a generated repository with 2,000 comment files (200
// documents with 10 comments each), beside git and cat on the same files, and adding one
// comment to a repository of 2,000 documents.
//
//   comments_bench [--benchmark_filter=...]
// The repositories are generated once per run in a temporary folder (kept when
// TARVO_BENCH_KEEP is set).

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

#include "features/review/comments.hpp"
#include "base/credential_store.hpp"
#include "trust/signing/device_key.hpp"


namespace {

namespace fs = std::filesystem;
using namespace tarvo::core;

// Times reading and writing of review comments against throwaway git repositories under /tmp. Two
// fixtures fill and commit a repository in their constructors and delete it in their destructors.
// The listing and its git and cat counterpart share one fixture through comment_repository(), so
// both see the same files, and whichever runs first triggers the build before its timed loop
// starts. BM_CreateComment has a fixture of its own, because its iterations add to the repository
// they measure.
constexpr int kDocuments = 200;
constexpr int kCommentsPerDocument = 10;
constexpr int kComments = kDocuments * kCommentsPerDocument;
constexpr int kLargeRepositoryDocuments = 2000;

using tarvo::bench::run;

// mkdtemp overwrites the X characters in place, so the template has to be a writable array, not a
// string literal. Naming the branch with -b keeps the result independent of the machine's git
// configuration.
fs::path new_repository() {
  char templ[] = "/tmp/tarvo-bench-XXXXXX";
  if (mkdtemp(templ) == nullptr) std::abort();
  const fs::path root = templ;
  run({"git", "-C", root.string(), "init", "-q", "-b", "main"});
  return root;
}

// The identity is passed with -c so that the commit works where git has no user configured, and
// commit.gpgsign=false overrides a global setting that would ask for a signing key.
void commit_all(const fs::path& root, const std::string& message) {
  run({"git", "-C", root.string(), "add", "-A"});
  run({"git", "-C", root.string(), "-c", "user.name=bench", "-c", "user.email=bench@example.org", "-c",
       "commit.gpgsign=false", "commit", "-q", "-m", message});
}

std::string document_text(const std::string& id, int n) {
  return fmt::format("---\ndoc_id: {}\ntitle: Document {}\nversion: \"1.{}\"\nstatus: released\n---\n# Document {}\n\n"
                     "The procedure in a few words.\n",
                     id, n, n % 9, n);
}

struct CommentRepository {
  // Runs before the constructor body, which therefore already finds an initialised git repository.
  fs::path root = new_repository();

  CommentRepository() {
    for (int d = 0; d < kDocuments; ++d) {
      const std::string id = fmt::format("PRO-{:03}", d);
      std::ofstream(root / (id + ".md"), std::ios::binary) << document_text(id, d);
      fs::create_directories(root / ".tarvo/comments" / id);
      for (int c = 0; c < kCommentsPerDocument; ++c) {
        StoredComment comment;
        comment.doc_id = id;
        comment.doc_version = "1.0";
        comment.kind = c % 2 == 0 ? "comment" : "suggestion";
        comment.text = fmt::format("Step {} of {} should name the record that proves it was done; see clause 7.5.3.",
                                   c, id);
        comment.author = c % 3 == 0 ? "Ann Admin" : "Bea Reviewer";
        // Both remainders keep the date valid: months stay within 1 to 12 and days within 1 to 28,
        // which also suits February. For d = 5 and c = 9 the month is 1 + 14 % 12 = 3 and the day
        // 1 + 44 % 28 = 17, giving 2025-03-17.
        comment.created = fmt::format("2025-{:02}-{:02}", 1 + (d + c) % 12, 1 + (d * 7 + c) % 28);
        // Holds for c = 0, 4 and 8, so 3 of the 10 comments of a document are resolved, 600 in the
        // whole repository. These are even numbers, so the resolved ones are all of kind
        // "comment".
        if (c % 4 == 0) {
          comment.status = "resolved";
          comment.resolved_by = "Ann Admin";
          comment.resolved_on = "2025-12-01";
          comment.resolution_note = "Done in the next version.";
        }
        // The text contains c and the id, so the inputs differ for each comment. Two equal names
        // in one folder would overwrite a file, and the count check in BM_LoadComments would then
        // fail.
        const std::string name = comment_file_name(comment.created, comment.author, comment.text);
        std::ofstream(root / ".tarvo/comments" / id / name, std::ios::binary)
            << serialize_stored_comment(comment).value();
      }
    }
    commit_all(root, "comments");
    std::fprintf(stderr, "comment repository: %s\n", root.c_str());
  }
  ~CommentRepository() {
    if (std::getenv("TARVO_BENCH_KEEP") == nullptr) fs::remove_all(root);
  }
};

CommentRepository& comment_repository() {
  static CommentRepository instance;
  return instance;
}

void BM_LoadComments(benchmark::State& state) {
  CommentRepository& repo = comment_repository();
  for (auto _ : state) {
    // A new session for each iteration puts the cost of opening it into the figure and lets
    // nothing held by the session object carry over.
    RepoSession session(repo.root);
    auto entries = load_comments(session);
    if (!entries || entries->size() != kComments) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(state.iterations() * kComments);
}
BENCHMARK(BM_LoadComments)->Unit(benchmark::kMillisecond);

// The reference: git names the files, cat reads every one of them.
void BM_GitLsFilesAndCat(benchmark::State& state) {
  CommentRepository& repo = comment_repository();
  // git ls-files reads the index, so the files must have been added by commit_all. The -z and -0
  // pair separates names by null bytes, which keeps names with spaces whole.
  const std::string script = fmt::format(
      "cd '{}' && git ls-files .tarvo/comments | wc -l >/dev/null && git ls-files -z .tarvo/comments | xargs -0 cat "
      ">/dev/null",
      repo.root.string());
  for (auto _ : state) run({"sh", "-c", script});
  state.SetItemsProcessed(state.iterations() * kComments);
}
BENCHMARK(BM_GitLsFilesAndCat)->Unit(benchmark::kMillisecond);

// One new comment (file and signed commit) where the repository holds 2,000 documents.
struct LargeRepository {
  fs::path root = new_repository();
  MemoryCredentialStore store;
  // Must stay below store: members are initialised in declaration order, and the keyring is built
  // from the store.
  DeviceKeyring keyring{store};

  LargeRepository() {
    for (int d = 0; d < kLargeRepositoryDocuments; ++d) {
      const std::string id = fmt::format("WI-{:04}", d);
      std::ofstream(root / (id + ".md"), std::ios::binary) << document_text(id, d);
    }
    commit_all(root, "documents");
    std::fprintf(stderr, "document repository: %s\n", root.c_str());
  }
  ~LargeRepository() {
    if (std::getenv("TARVO_BENCH_KEEP") == nullptr) fs::remove_all(root);
  }
};

void BM_CreateComment(benchmark::State& state) {
  static LargeRepository repo;
  int n = 0;
  for (auto _ : state) {
    // WI-1234 exists because the fixture writes WI-0000 to WI-1999. The counter gives each comment
    // of a run a different text.
    const NewComment comment{"WI-1234", "question", fmt::format("Question number {}?", n++), "2025-06-01"};
    RepoSession session(repo.root);
    auto entry = create_comment(session, comment, repo.keyring);
    if (!entry) state.SkipWithError(entry.error().detail.c_str());
    benchmark::DoNotOptimize(entry);
  }
}
// The fixed count bounds the growth of the repository: a run adds 50 comments, however fast one of
// them is.
BENCHMARK(BM_CreateComment)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
