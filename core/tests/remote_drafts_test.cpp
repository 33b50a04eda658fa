// A team member's draft from its remote-tracking branch: read without a checkout, and adopted
// as the device's own draft without losing anything of the device's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/document/document_size.hpp"
#include "lifecycle/remote_drafts.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

using test::GitRepo;

// The id goes into the front matter only; the tests choose the file name separately, which lets
// one of them place a draft in a sub-folder.
std::string draft_text(const std::string& doc_id, const std::string& body) {
  return "---\ndoc_id: " + doc_id + "\ntitle: Supplier evaluation\nversion: \"0.1\"\nstatus: draft\n---\n" + body;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// main with a README, and the remote-tracking branch origin/wip/<id> made the way a fetch
// leaves it: a commit on top of main holding the files, which no local branch points at.
class RemoteDrafts : public ::testing::Test {
 protected:
  // The first commit gives main a tip, which remote_branch needs to branch from and to return to.
  void SetUp() override { repo.commit_file("README.md", "QMS\n", "start"); }

  // Commits the files on a scratch branch, points refs/remotes/<name> at it and returns to main.
  std::string remote_branch(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    // Starting from main means the remote tip also contains README.md, so adopting a draft leaves
    // that file as it was.
    repo.git({"checkout", "-q", "-b", "scratch", "main"});
    for (const auto& [file, bytes] : files) repo.commit_file(file, bytes, "draft");
    const std::string tip = trimmed(repo.git({"rev-parse", "HEAD"}));
    // The reference is written directly, so no remote has to be configured or contacted. It also
    // keeps the commit reachable once the scratch branch is gone.
    repo.git({"update-ref", "refs/remotes/" + name, tip});
    repo.git({"checkout", "-q", "main"});
    // Git will not delete the branch that is checked out, hence the return to main first. The
    // capital D is needed because the commits were never merged, and the deletion frees the name
    // for the next call.
    repo.git({"branch", "-q", "-D", "scratch"});
    return tip;
  }

  // One string to compare before and after a call: every reference with its object, the branch
  // HEAD is on, and the changed or untracked files. It lists paths, not contents, so a rewrite of
  // a file that was already untracked would not show.
  std::string state() const {
    return repo.git({"for-each-ref", "--format=%(refname) %(objectname)"}) + repo.git({"symbolic-ref", "HEAD"}) +
           repo.git({"status", "--porcelain", "--untracked-files=all"});
  }

  GitRepo repo;
};

TEST_F(RemoteDrafts, ReadsTheDraftAtTheRemoteTipWithoutChangingAnything) {
  const std::string tip = remote_branch("origin/wip/PRO-004", {{"PRO-004.md", draft_text("PRO-004", "Remote text.\n")}});
  const std::string before = state();
  auto view = read_remote_draft(test::open_session(repo.path()), "PRO-004");
  ASSERT_TRUE(view) << view.error().detail;
  EXPECT_EQ(view->meta.title, "Supplier evaluation");
  EXPECT_EQ(view->body_html, "<p>Remote text.</p>\n");
  EXPECT_EQ(view->file_name, "PRO-004.md");
  // The branch is reported with its remote's name, which sets it apart from a local wip/PRO-004.
  EXPECT_EQ(view->repo.branch, "origin/wip/PRO-004");
  EXPECT_EQ(view->repo.short_commit, trimmed(repo.git({"rev-parse", "--short", tip})));
  EXPECT_EQ(state(), before);
}

TEST_F(RemoteDrafts, ADraftThatCannotBeReadIsNotADraft) {
  remote_branch("origin/wip/PRO-005", {{"docs/PRO-005.md", draft_text("PRO-005", "In a folder.\n")}});
  // A draft with a byte that is not UTF-8 is refused here, while a released version with the same
  // byte opens with a replacement character.
  remote_branch("origin/wip/PRO-006", {{"PRO-006.md", draft_text("PRO-006", "Bad \xff byte.\n")}});
  // The file and branch are well formed, but the lookup covers origin only.
  remote_branch("upstream/wip/PRO-007", {{"PRO-007.md", draft_text("PRO-007", "Other remote.\n")}});
  // A local branch that merely carries the remote-tracking name is not the remote draft.
  repo.git({"branch", "origin/wip/PRO-008"});
  // PRO-009 has no branch at all, and the others get the same answer as it does.
  for (const char* doc_id : {"PRO-005", "PRO-006", "PRO-007", "PRO-008", "PRO-009"}) {
    auto view = read_remote_draft(test::open_session(repo.path()), doc_id);
    ASSERT_FALSE(view) << doc_id;
    EXPECT_EQ(view.error().code, CoreErrorCode::not_a_draft) << doc_id;
  }
}

TEST_F(RemoteDrafts, ATeammatesDraftAboveTheSizeLimitIsRefusedBeforeItIsRead) {
  const std::string head = draft_text("PRO-010", "");
  const std::string at_limit = head + std::string(kMaxDocumentBytes - head.size() - 1, 'x') + "\n";
  remote_branch("origin/wip/PRO-010", {{"PRO-010.md", at_limit}});
  // Here the filler alone is as long as the limit, so the file exceeds it by the 80 bytes of its
  // head.
  remote_branch("origin/wip/PRO-011", {{"PRO-011.md", draft_text("PRO-011", "") + std::string(kMaxDocumentBytes, 'x')}});
  const std::string before = state();
  EXPECT_TRUE(read_remote_draft(test::open_session(repo.path()), "PRO-010"));
  auto above = read_remote_draft(test::open_session(repo.path()), "PRO-011");
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error().code, CoreErrorCode::document_too_large);
  EXPECT_EQ(state(), before);
}

TEST_F(RemoteDrafts, IdsNotOfTheIdFormAreRefusedBeforeAnyReferenceName) {
  remote_branch("origin/wip/PRO-004", {{"PRO-004.md", draft_text("PRO-004", "x\n")}});
  const std::string before = state();
  // PRO-004 exists as a remote draft, so an id that was trimmed, cut at its NUL, changed to upper
  // case or resolved as a path would find it and fail the test. The explicit length 8 keeps the
  // NUL as part of the id.
  for (const std::string& doc_id : std::vector<std::string>{"../main", "POL-001/../../x", "PRO-004/../PRO-004", "pro-004", "PRO-004\x1b",
                                   std::string("PRO-004\0", 8), "", "PRO-", "PRO-004 "}) {
    auto view = read_remote_draft(test::open_session(repo.path()), doc_id);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().code, CoreErrorCode::invalid_path) << doc_id;
    auto adopted = adopt_remote_draft_branch(test::open_session(repo.path()), doc_id);
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error().code, CoreErrorCode::invalid_path) << doc_id;
  }
  EXPECT_EQ(state(), before);
}

TEST_F(RemoteDrafts, AdoptingCreatesTheLocalDraftAtTheRemoteTipAndChecksItOut) {
  const std::string tip = remote_branch("origin/wip/PRO-004", {{"PRO-004.md", draft_text("PRO-004", "x\n")}});
  auto adopted = adopt_remote_draft_branch(test::open_session(repo.path()), "PRO-004");
  ASSERT_TRUE(adopted) << adopted.error().detail;
  // The result is the short branch name, without refs/heads/.
  EXPECT_EQ(*adopted, "wip/PRO-004");
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/wip/PRO-004");
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "wip/PRO-004"})), tip);
  EXPECT_EQ(test::read_file(repo.path() / "PRO-004.md"), draft_text("PRO-004", "x\n"));
  // An empty status shows that the index and the working folder both match the adopted commit.
  EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}), "");
  // No upstream is configured: git finds no branch settings at all.
  EXPECT_EQ(test::run({"git", "-C", repo.path().string(), "config", "--get-regexp", "^branch\\."}).exit_code, 1);
}

TEST_F(RemoteDrafts, AdoptingNeverDiscardsLocalWork) {
  remote_branch("origin/wip/PRO-004", {{"PRO-004.md", draft_text("PRO-004", "remote\n")}});
  remote_branch("origin/wip/PRO-005", {{"PRO-005.md", draft_text("PRO-005", "remote\n")}});

  // A local draft of the id, whatever it holds, and even without a remote copy.
  repo.git({"branch", "wip/PRO-004"});
  repo.git({"branch", "wip/PRO-010"});
  // An uncommitted change of a tracked file; then an untracked file where the draft puts its own.
  const auto expect_refused = [&](const char* doc_id, CoreErrorCode code) {
    // The snapshot is taken inside the helper, so whatever local work a case sets up beforehand
    // belongs to the state that must survive the refusal.
    const std::string before = state();
    auto adopted = adopt_remote_draft_branch(test::open_session(repo.path()), doc_id);
    ASSERT_FALSE(adopted) << doc_id;
    EXPECT_EQ(adopted.error().code, code) << doc_id << ": " << adopted.error().detail;
    EXPECT_EQ(state(), before) << doc_id;
  };
  // This local branch points at main and holds no PRO-004.md, yet its name alone is enough to
  // refuse.
  expect_refused("PRO-004", CoreErrorCode::draft_exists);
  expect_refused("PRO-010", CoreErrorCode::draft_exists);
  // PRO-010 and PRO-011 both lack a remote draft; only the local branch makes the codes differ.
  // Adopting a missing draft answers git_failed, where reading one answers not_a_draft.
  expect_refused("PRO-011", CoreErrorCode::git_failed);  // no remote draft at all

  // The draft does not touch README.md, so a plain git checkout would carry this edit along. The
  // refusal therefore covers any change to a tracked file, unstaged here and staged in the next
  // case.
  test::write_file(repo.path() / "README.md", "QMS, edited\n");
  expect_refused("PRO-005", CoreErrorCode::git_failed);
  repo.git({"add", "README.md"});
  expect_refused("PRO-005", CoreErrorCode::git_failed);
  // Clears the edit from both index and working folder, so the last case is refused for its
  // untracked file alone.
  repo.git({"reset", "-q", "--hard"});

  test::write_file(repo.path() / "PRO-005.md", "my own notes\n");
  expect_refused("PRO-005", CoreErrorCode::git_failed);
  // Needed besides the state check, which would list the file the same way if its text had been
  // overwritten.
  EXPECT_EQ(test::read_file(repo.path() / "PRO-005.md"), "my own notes\n");
}

// With no repository the read answers git_failed too, so a caller can tell this from a draft that
// is merely absent.
TEST_F(RemoteDrafts, OutsideARepositoryBothAnswerGitFailed) {
  test::TempDir outside;
  auto view = read_remote_draft(test::open_session(outside.path()), "PRO-004");
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().code, CoreErrorCode::git_failed);
  auto adopted = adopt_remote_draft_branch(test::open_session(outside.path()), "PRO-004");
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error().code, CoreErrorCode::git_failed);
}

}  // namespace
}  // namespace tarvo::core
