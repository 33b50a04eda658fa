#pragma once
// One advisory lock per repository, shared by every process of the program: the commands that
// change a repository hold it for their whole run, so that two processes (or two windows) never
// interleave a save with a release, or two commits on one branch. It is a lock file in the
// repository's git folder, taken with flock(2): the system drops it when its holder ends, so a
// crashed process never leaves the repository locked. git itself does not look at it. Taking
// it also clears what a change killed while holding it left behind (git/unfinished_change.hpp).

#include <git2.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace tarvo::core {

inline constexpr std::string_view kRepositoryLockFileName = "tarvo.lock";
// Longer than any local change takes; short enough that a hung holder shows as an error.
inline constexpr std::chrono::milliseconds kRepositoryLockWait{10'000};

class RepositoryLock;

// Takes the lock of the repository holding `path` (a file or folder), waiting at most `wait`
// for another holder to finish. The lock file lies in the repository's common git folder, so
// linked working trees of one repository share it. `not_in_git_repo` when no repository holds
// the path; `git_failed` when the lock file cannot be opened, or another holder keeps the lock
// for the whole wait ("the repository is busy"), or the change's marker cannot be written.
// Before it answers, the leftovers of a change killed while holding the lock are removed.
// Not re-entrant: a holder that asks again waits
// for itself.
Result<RepositoryLock> lock_repository(const std::filesystem::path& path,
                                       std::chrono::milliseconds wait = kRepositoryLockWait);
// The same for a repository the command has open already (its session's).
Result<RepositoryLock> lock_repository(git_repository* repo, std::chrono::milliseconds wait = kRepositoryLockWait);

// A held lock; moving it hands it over, destroying it releases it.
class RepositoryLock {
 public:
  RepositoryLock(RepositoryLock&& other) noexcept;
  RepositoryLock& operator=(RepositoryLock&& other) noexcept;
  RepositoryLock(const RepositoryLock&) = delete;
  RepositoryLock& operator=(const RepositoryLock&) = delete;
  ~RepositoryLock();

 private:
  friend Result<RepositoryLock> lock_repository(git_repository*, std::chrono::milliseconds);
  explicit RepositoryLock(int fd) : fd_(fd) {}
  void release() noexcept;

  int fd_ = -1;
  std::filesystem::path marker_;  // this change's marker while it holds the lock
};

}  // namespace tarvo::core
