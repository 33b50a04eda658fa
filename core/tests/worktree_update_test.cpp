// Moving the working folder and the index between two trees path by path: git must find the
// result exactly as a checkout of the target would leave it, and a change of the user's in the
// way stops the move before anything is written.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "features/sync/main_branch.hpp"
#include "git/git_call.hpp"
#include "git/repository.hpp"
#include "git/worktree_update.hpp"
#include "lifecycle/new_version.hpp"
#include "support/lifecycle_repo.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::draft_text;
using test::read_file;
using test::write_file;

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Two commits on main: `from` with a.md, old.md, keep.md, sub/gone.md; `to` with a.md changed,
// old.md gone, sub/gone.md gone (its folder with it), new/deep/n.md and run.sh (executable)
// added. HEAD is detached at `from`.
class WorktreeUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.commit_file("a.md", "first\n");
    repo_.commit_file("old.md", "old\n");
    repo_.commit_file("keep.md", "keep\n");
    repo_.commit_file("sub/gone.md", "gone\n");
    from_ = trimmed(repo_.git({"rev-parse", "HEAD"}));
    write_file(path() / "a.md", "second\n");
    write_file(path() / "new/deep/n.md", "new\n");
    write_file(path() / "run.sh", "#!/bin/sh\n");
    ASSERT_EQ(chmod((path() / "run.sh").c_str(), 0755), 0);
    repo_.git({"rm", "-q", "old.md", "sub/gone.md"});
    repo_.git({"add", "-A"});
    repo_.git({"commit", "-q", "-m", "to"});
    to_ = trimmed(repo_.git({"rev-parse", "HEAD"}));
    repo_.git({"checkout", "-q", "--detach", from_});

    auto opened = open_repository(path());
    ASSERT_TRUE(opened);
    git_ = std::move(*opened);
    index_ = git_out("index", git_repository_index, git_.get()).value();
  }

  const fs::path& path() const { return repo_.path(); }

  git_ptr<git_tree> tree(const std::string& commit) {
    git_oid id{};
    EXPECT_EQ(git_oid_fromstr(&id, commit.c_str()), 0);
    auto found = git_out("commit", git_commit_lookup, git_.get(), static_cast<const git_oid*>(&id)).value();
    return git_out("tree", git_commit_tree, static_cast<const git_commit*>(found.get())).value();
  }

  // Applies the changes `from` → `to` (or back), writes the index and points HEAD there.
  Result<void> move(const std::string& from, const std::string& to) {
    auto changes = tree_changes(git_.get(), tree(from).get(), tree(to).get());
    if (!changes) return std::unexpected(changes.error());
    TRY(apply_changes(git_.get(), index_.get(), *changes));
    EXPECT_EQ(git_index_write(index_.get()), 0);
    repo_.git({"update-ref", "--no-deref", "HEAD", to});
    return {};
  }

  // What a checkout of HEAD would leave: nothing for git to report, the index equal to HEAD's
  // tree, and no stale stat data (diff-index before status, which would refresh it).
  void expect_consistent() {
    EXPECT_EQ(repo_.git({"diff-index", "--name-only", "HEAD"}), "");
    EXPECT_EQ(repo_.git({"diff-index", "--cached", "--name-only", "HEAD"}), "");
    EXPECT_EQ(repo_.git({"status", "--porcelain", "--untracked-files=all"}), "");
    EXPECT_EQ(repo_.git({"ls-files"}), repo_.git({"ls-tree", "-r", "--name-only", "HEAD"}));
  }

  test::GitRepo repo_;
  std::string from_;
  std::string to_;
  git_ptr<git_repository> git_;
  git_ptr<git_index> index_;
};

TEST_F(WorktreeUpdate, MovesOnlyTheChangedPathsAndLeavesGitNothingToReport) {
  const auto changes = tree_changes(git_.get(), tree(from_).get(), tree(to_).get());
  ASSERT_TRUE(changes);
  std::vector<std::string> paths;
  for (const PathChange& change : *changes) paths.push_back(change.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a.md", "new/deep/n.md", "old.md", "run.sh", "sub/gone.md"}));

  ASSERT_TRUE(move(from_, to_));
  EXPECT_EQ(read_file(path() / "a.md"), "second\n");
  EXPECT_EQ(read_file(path() / "new/deep/n.md"), "new\n");
  EXPECT_FALSE(fs::exists(path() / "old.md"));
  EXPECT_FALSE(fs::exists(path() / "sub"));  // left empty, so gone as with a checkout
  EXPECT_NE(fs::status(path() / "run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
  expect_consistent();

  // And back again: the same as where it started.
  ASSERT_TRUE(move(to_, from_));
  EXPECT_EQ(read_file(path() / "a.md"), "first\n");
  EXPECT_EQ(read_file(path() / "sub/gone.md"), "gone\n");
  EXPECT_FALSE(fs::exists(path() / "new"));
  EXPECT_FALSE(fs::exists(path() / "run.sh"));
  expect_consistent();
}

TEST_F(WorktreeUpdate, AChangeOfTheUsersInTheWayStopsTheMoveBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> git;  // run before the move
    const char* file;
    const char* content;  // written before the move (null: none)
  };
  const std::vector<Case> cases = {
      {"an edit of a changed file", {}, "a.md", "my edit\n"},
      {"an edit of a file the move removes", {}, "old.md", "my edit\n"},
      {"an untracked file where one is added", {}, "new/deep/n.md", "mine\n"},
      {"a staged change", {{"add", "a.md"}}, "a.md", "staged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    repo_.git({"reset", "-q", "--hard", from_});
    repo_.git({"clean", "-q", "-fd"});
    write_file(path() / c.file, c.content);
    for (const auto& args : c.git) repo_.git(args);
    ASSERT_EQ(git_index_read(index_.get(), 1), 0);
    const std::string status_before = repo_.git({"status", "--porcelain", "--untracked-files=all"});

    auto moved = move(from_, to_);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, CoreErrorCode::git_failed);
    EXPECT_NE(moved.error().detail.find(c.file), std::string::npos) << moved.error().detail;
    EXPECT_EQ(read_file(path() / c.file), c.content);
    EXPECT_EQ(read_file(path() / "keep.md"), "keep\n");
    if (std::string(c.file) != "old.md") {
      EXPECT_EQ(read_file(path() / "old.md"), "old\n");
    }
    EXPECT_EQ(trimmed(repo_.git({"rev-parse", "HEAD"})), from_);
    EXPECT_EQ(repo_.git({"status", "--porcelain", "--untracked-files=all"}), status_before);
  }
}

// Before a move starts, an untracked file is in the way even when it holds what the move would
// write: it is the user's, not the move's.
TEST_F(WorktreeUpdate, TheCheckBeforehandRefusesAnUntrackedFileEqualToTheTarget) {
  write_file(path() / "new/deep/n.md", "new\n");
  const auto changes = tree_changes(git_.get(), tree(from_).get(), tree(to_).get());
  ASSERT_TRUE(changes);
  auto checked = check_changes_apply(git_.get(), index_.get(), *changes);
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().detail.find("new/deep/n.md"), std::string::npos);
}

// Finishing a move that an earlier attempt left half done: what already stands as in `to`
// is accepted, but a change of the user's is still refused, naming the path.
TEST_F(WorktreeUpdate, TheCheckForFinishingAMoveAcceptsOnlyWhatTheMoveWouldWrite) {
  struct Case {
    const char* what;
    const char* file;
    const char* content;
    bool stage;
    bool accepted;
  };
  const Case cases[] = {
      {"a file already written", "a.md", "second\n", false, true},
      {"a file already written and staged", "a.md", "second\n", true, true},
      {"an added file already written", "new/deep/n.md", "new\n", false, true},
      {"an edit of the user's", "a.md", "my edit\n", false, false},
      {"a staged edit of the user's", "a.md", "my edit\n", true, false},
      {"an untracked file of the user's where one is added", "new/deep/n.md", "mine\n", false, false},
  };
  const auto changes = tree_changes(git_.get(), tree(from_).get(), tree(to_).get());
  ASSERT_TRUE(changes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    repo_.git({"reset", "-q", "--hard", from_});
    repo_.git({"clean", "-q", "-fd"});
    write_file(path() / c.file, c.content);
    if (c.stage) repo_.git({"add", c.file});
    ASSERT_EQ(git_index_read(index_.get(), 1), 0);

    auto checked = check_changes_apply(git_.get(), index_.get(), *changes, AlreadyMoved::accepted);
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (!checked) {
      EXPECT_NE(checked.error().detail.find(c.file), std::string::npos) << checked.error().detail;
    }
    // The strict check of a fresh move refuses every one of them.
    EXPECT_FALSE(check_changes_apply(git_.get(), index_.get(), *changes));
  }
}

TEST_F(WorktreeUpdate, AMoveLeftHalfDoneIsFinishedOrUndoneByApplyingAgain) {
  // Half done: a.md already written as in `to`, its index entry not yet.
  write_file(path() / "a.md", "second\n");
  ASSERT_TRUE(move(from_, to_));
  expect_consistent();
  // Undone from half way: n.md back out, a.md still as in `to` in the folder only.
  write_file(path() / "a.md", "first\n");
  ASSERT_TRUE(move(to_, from_));
  expect_consistent();
}

// A sync moves main and its working folder; one killed during that move leaves the folder part
// way. The next sync finishes it; a change of the user's on the way still stops it untouched.
TEST_F(WorktreeUpdate, ASyncFinishesTheMoveOfMainThatAKilledSyncLeftPartWay) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> git;                 // the state the killed sync left
    std::vector<std::pair<const char*, const char*>> files;   // written after that
    bool moves;
  };
  const Case cases[] = {
      {"some files written, the index not yet", {}, {{"a.md", "second\n"}, {"new/deep/n.md", "new\n"}}, true},
      {"the folder and the index moved, main not yet", {{"read-tree", "-u", "-m", "HEAD", "TO"}}, {}, true},
      {"a change of the user's on the way", {}, {{"new/deep/n.md", "new\n"}, {"a.md", "mine\n"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    repo_.git({"checkout", "-q", "-f", "-B", "main", from_});
    repo_.git({"clean", "-q", "-f", "-d"});
    for (std::vector<std::string> command : c.git) {
      for (std::string& word : command) {
        if (word == "TO") word = to_;
      }
      repo_.git(command);
    }
    for (const auto& [file, text] : c.files) write_file(path() / file, text);
    auto reopened = open_repository(path());
    ASSERT_TRUE(reopened);
    git_oid target{};
    ASSERT_EQ(git_oid_fromstr(&target, to_.c_str()), 0);

    auto moved = move_main_to(reopened->get(), target, "sync: test");
    EXPECT_EQ(moved.has_value(), c.moves) << (moved ? std::string() : moved.error().detail);
    if (c.moves) {
      EXPECT_EQ(trimmed(repo_.git({"rev-parse", "main"})), to_);
      EXPECT_EQ(trimmed(repo_.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
      expect_consistent();
    } else {
      EXPECT_EQ(trimmed(repo_.git({"rev-parse", "main"})), from_);
      EXPECT_EQ(read_file(path() / "a.md"), "mine\n");
      EXPECT_FALSE(fs::exists(path() / "run.sh")) << "nothing written before the refusal";
    }
  }
}

TEST_F(WorktreeUpdate, AFolderOnTheWayThatIsALinkIsRefused) {
  const test::TempDir outside;
  fs::create_directory_symlink(outside.path(), path() / "new");
  auto moved = move(from_, to_);
  ASSERT_FALSE(moved);
  EXPECT_FALSE(fs::exists(outside.path() / "deep"));
}

// A version draft started while another document's draft is checked out moves the working
// folder from that draft's tree to main's: only those files, and git finds it all in order.
TEST(DraftStart, FromAnotherDraftLeavesGitNothingToReport) {
  test::LifecycleRepo repo;
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", "# Policy\n"));
  auto released = repo.release("POL-001");
  ASSERT_TRUE(released) << released.error().detail;
  repo.start_draft("PRO-001", draft_text("PRO-001", "0.1", "# Procedure\n"));
  write_file(repo.path() / "assets/pic.txt", "attachment\n");
  repo.git({"add", "-A"});
  repo.git({"-c", "commit.gpgsign=false", "commit", "-q", "-m", "Edit"});

  auto version = start_version_draft(repo.keyring(), test::open_session(repo.path()), {repo.doc("POL-001"), "minor", "Ada", "2024-04-01"});
  ASSERT_TRUE(version) << version.error().detail;
  EXPECT_EQ(repo.git_text({"symbolic-ref", "HEAD"}), "refs/heads/wip/POL-001");
  EXPECT_FALSE(fs::exists(repo.doc("PRO-001")));
  EXPECT_FALSE(fs::exists(repo.path() / "assets"));
  EXPECT_EQ(repo.git_text({"diff-index", "--name-only", "HEAD"}), "");
  EXPECT_EQ(repo.git_text({"diff-index", "--cached", "--name-only", "HEAD"}), "");
  EXPECT_EQ(repo.git_text({"status", "--porcelain", "--untracked-files=all"}), "");
  EXPECT_EQ(repo.git_text({"ls-files"}), repo.git_text({"ls-tree", "-r", "--name-only", "HEAD"}));
}

}  // namespace
}  // namespace tarvo::core
