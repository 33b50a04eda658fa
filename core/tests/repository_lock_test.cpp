// The repository lock: one holder at a time across processes, a bounded wait, then a clear error.

#include "git/repository_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/test_env.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::GitRepo;

TEST(RepositoryLock, OneHolderAtATimeAndABoundedWait) {
  GitRepo repo;
  fs::create_directories(repo.path() / "sub");
  auto first = lock_repository(repo.path() / "sub");
  ASSERT_TRUE(first) << first.error().detail;
  EXPECT_TRUE(fs::is_regular_file(repo.path() / ".git" / "tarvo.lock"));

  const auto start = std::chrono::steady_clock::now();
  auto second = lock_repository(repo.path(), 150ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, CoreErrorCode::git_failed);
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 5s);

  // Released by going away, or handed over by a move.
  RepositoryLock moved = std::move(*first);
  EXPECT_FALSE(lock_repository(repo.path(), 20ms));
  { RepositoryLock gone = std::move(moved); }
  EXPECT_TRUE(lock_repository(repo.path(), 20ms));
}

TEST(RepositoryLock, AWaiterGetsTheLockWhenItsHolderFinishes) {
  GitRepo repo;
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
    kept_out = !lock_repository(repo.path(), 0ms).has_value();
    if (!kept_out) std::this_thread::sleep_for(10ms);
  }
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
  EXPECT_FALSE(lock_repository(worktrees / "linked", 20ms));

  test::TempDir outside;
  auto none = lock_repository(outside.path(), 20ms);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, CoreErrorCode::not_in_git_repo);
}

}  // namespace
}  // namespace tarvo::core
