// The repository lock: one holder at a time across processes, a bounded wait, then a clear error.

#include "git/repository_lock.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.hpp"
#include "git/unfinished_change.hpp"
#include "support/test_env.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::GitRepo;

TEST(RepositoryLock, OneHolderAtATimeAndABoundedWait) {
  GitRepo repo;
  fs::create_directories(repo.path() / "sub");
  // The lock is asked for from a subfolder here and from the root below. Both lead to the one
  // `.git/tarvo.lock`, so where a caller starts makes no difference to who is kept out.
  auto first = lock_repository(repo.path() / "sub");
  ASSERT_TRUE(first) << first.error().detail;
  EXPECT_TRUE(fs::is_regular_file(repo.path() / ".git" / "tarvo.lock"));

  const auto start = std::chrono::steady_clock::now();
  auto second = lock_repository(repo.path(), 150ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, CoreErrorCode::git_failed);
  // The lower bound shows that the second caller used up its whole 150 ms before giving up. The
  // upper one is loose, with room for a busy machine, yet still catches a wait that ignores its
  // limit.
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 5s);

  // Released by going away, or handed over by a move.
  RepositoryLock moved = std::move(*first);
  // `first` is still in scope but moved from; the refusal shows that the lock went along with the
  // move. Once `gone` leaves its block the next attempt succeeds, although two moved-from objects
  // are still alive.
  EXPECT_FALSE(lock_repository(repo.path(), 20ms));
  { RepositoryLock gone = std::move(moved); }
  EXPECT_TRUE(lock_repository(repo.path(), 20ms));
}

TEST(RepositoryLock, AWaiterGetsTheLockWhenItsHolderFinishes) {
  GitRepo repo;
  // An optional, so that the other thread can end the hold with reset(). The main thread leaves
  // `held` alone until after the join, and its 5 s limit is far above the 100 ms hold.
  auto held = std::make_optional(lock_repository(repo.path()).value());
  std::thread holder([&] {
    std::this_thread::sleep_for(100ms);
    held.reset();
  });
  auto waiter = lock_repository(repo.path(), 5s);
  holder.join();
  EXPECT_TRUE(waiter) << waiter.error().detail;
}

TEST(RepositoryLock, AnotherProcessHoldingItKeepsUsOut) {
  GitRepo repo;
  const fs::path lock_file = repo.path() / ".git" / "tarvo.lock";
  std::ofstream(lock_file).close();
  // flock(1) takes the same kind of lock, from a process of its own, for one second.
  std::thread other([&] { test::run({"flock", lock_file.string(), "sleep", "1"}); });
  // Until flock(1) has it, our own attempts may still win; each lets go at once.
  bool kept_out = false;
  for (int attempt = 0; attempt < 500 && !kept_out; ++attempt) {
    // With a wait of 0 ms an attempt answers at once. A lock it wins is a temporary that dies with
    // this statement, before the pause, which lets flock(1) in. 500 attempts with 10 ms between
    // them allow about 5 s for that process to start.
    kept_out = !lock_repository(repo.path(), 0ms).has_value();
    if (!kept_out) std::this_thread::sleep_for(10ms);
  }
  // EXPECT, not ASSERT: an early return here would destroy `other` while it is still joinable,
  // which ends the whole program.
  EXPECT_TRUE(kept_out);
  auto after = lock_repository(repo.path(), 5s);
  other.join();
  EXPECT_TRUE(after) << after.error().detail;
}

TEST(RepositoryLock, LinkedWorkingTreesShareTheLockAndNoRepositoryIsNoLock) {
  GitRepo repo;
  repo.commit_file("a.md", "a");
  test::TempDir worktrees;
  repo.git({"worktree", "add", "-q", (worktrees / "linked").string()});
  auto main_lock = lock_repository(repo.path());
  ASSERT_TRUE(main_lock);
  // The linked tree has a git folder of its own, yet it is refused, because the lock sits in the
  // repository both trees share.
  EXPECT_FALSE(lock_repository(worktrees / "linked", 20ms));

  test::TempDir outside;
  auto none = lock_repository(outside.path(), 20ms);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, CoreErrorCode::not_in_git_repo);
}

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

// A change killed while it holds the lock: a child process takes it, leaves what `leave`
// writes and ends without letting go in an orderly way (no destructor runs).
void killed_change(const fs::path& start, const std::function<void()>& leave) {
  // `leave` runs in the child, so the parent sees the files it writes but no change to a captured
  // variable. _exit skips destructors and leaves it to the kernel to drop the lock; exit code 1
  // tells the parent that the lock was never won.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = lock_repository(start, 5s);
    if (!lock) ::_exit(1);
    leave();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RepositoryLock, TheNextHolderClearsWhatAKilledChangeLeft) {
  GitRepo repo;
  repo.commit_file("POL-001.md", "policy");
  const fs::path git = repo.path() / ".git";
  const fs::path marker = git / "tarvo" / kUnfinishedChangeFileName;
  // There before the change began: someone else's, whatever its name.
  const fs::path older = git / "refs/heads/wip/OLD-001.lock";
  touch(older);
  // Dated a minute back, so that it is clearly older than the change. It lies in the same folder
  // as one of the names in `ours`.
  fs::last_write_time(older, fs::last_write_time(older) - 1min);

  const std::vector<std::string> ours = {
      "refs/heads/main.lock", "refs/heads/wip/POL-001.lock", "refs/tags/release/POL-001/1.0.lock",
      "packed-refs.lock",     "index.lock",                  "HEAD.lock",
  };
  // Written during the same change as `ours` but for other references and files: being recent is
  // not enough to be cleared.
  const std::vector<std::string> foreign = {"refs/heads/feature.lock", "refs/tags/v1.lock", "config.lock",
                                            "refs/remotes/origin/main.lock"};
  std::vector<fs::path> our_temporaries;
  fs::path live_temporary = repo.path() / temporary_file_name("live.md");  // this process's: alive
  touch(live_temporary);
  const fs::path look_alike = repo.path() / ".notes.md.tmp-1-0123456789abcdef";
  touch(look_alike);
  killed_change(repo.path(), [&] {
    for (const std::string& name : ours) touch(git / name);
    for (const std::string& name : foreign) touch(git / name);
    touch(repo.path() / temporary_file_name("POL-001.md"));
    touch(repo.path() / "assets" / temporary_file_name("chart.png"));
    touch(git / "tarvo" / "drafts" / "ab" / temporary_file_name("cdef"));
  });
  ASSERT_TRUE(fs::exists(marker));
  // The child made up these names in its own process, so the parent has to find them on disk,
  // passing over the two files that must survive.
  for (const auto& entry : fs::recursive_directory_iterator(repo.path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos && entry.path() != live_temporary && entry.path() != look_alike) {
      our_temporaries.push_back(entry.path());
    }
  }
  ASSERT_EQ(our_temporaries.size(), 3u);

  auto taken = lock_repository(repo.path());
  ASSERT_TRUE(taken) << taken.error().detail;
  std::optional<RepositoryLock> next(std::move(*taken));
  for (const std::string& name : ours) EXPECT_FALSE(fs::exists(git / name)) << name;
  for (const fs::path& file : our_temporaries) EXPECT_FALSE(fs::exists(file)) << file;
  for (const std::string& name : foreign) EXPECT_TRUE(fs::exists(git / name)) << name;
  EXPECT_TRUE(fs::exists(older));
  EXPECT_TRUE(fs::exists(live_temporary));
  EXPECT_TRUE(fs::exists(look_alike));
  EXPECT_TRUE(fs::exists(repo.path() / "assets"));
  EXPECT_EQ(test::run({"git", "-C", repo.path().string(), "status", "--porcelain", "--untracked-files=all"}).out,
            "?? " + fs::relative(live_temporary, repo.path()).string() + "\n?? .notes.md.tmp-1-0123456789abcdef\n");

  // The marker is this holder's now, and goes with an orderly end: the lock files a git
  // command makes afterwards are none of the next holder's business.
  EXPECT_TRUE(fs::exists(marker));
  next.reset();
  EXPECT_FALSE(fs::exists(marker));
  // Both names are among `ours`, yet they survive this time: the previous holder ended in order
  // and left no marker behind.
  touch(git / "index.lock");
  touch(git / "refs/heads/main.lock");
  ASSERT_TRUE(lock_repository(repo.path()));
  EXPECT_TRUE(fs::exists(git / "index.lock"));
  EXPECT_TRUE(fs::exists(git / "refs/heads/main.lock"));
}

TEST(RepositoryLock, AChangeKilledInALinkedWorkingTreeIsClearedFromAnother) {
  GitRepo repo;
  repo.commit_file("a.md", "a");
  test::TempDir worktrees;
  const fs::path linked = worktrees / "linked";
  repo.git({"worktree", "add", "-q", linked.string()});
  const fs::path linked_git = repo.path() / ".git" / "worktrees" / "linked";
  fs::path temporary;
  // What is left is spread over the linked tree's own git folder, the shared references and the
  // linked tree's files. The next lock is taken from the main tree and has to reach all three
  // places.
  killed_change(linked, [&] {
    touch(linked_git / "index.lock");
    touch(linked_git / "HEAD.lock");
    touch(repo.path() / ".git" / "refs/heads/wip/POL-001.lock");
    touch(linked / temporary_file_name("a.md"));
  });
  ASSERT_TRUE(lock_repository(repo.path()));
  EXPECT_FALSE(fs::exists(linked_git / "index.lock"));
  EXPECT_FALSE(fs::exists(linked_git / "HEAD.lock"));
  EXPECT_FALSE(fs::exists(repo.path() / ".git" / "refs/heads/wip/POL-001.lock"));
  EXPECT_EQ(test::run({"git", "-C", linked.string(), "status", "--porcelain", "--untracked-files=all"}).out, "");
}

}  // namespace
}  // namespace tarvo::core
