// The repository lock: flock(2) on a file in the common git folder, polled until a deadline.

#include "git/repository_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "git/repository.hpp"
#include "git/unfinished_change.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

RepositoryLock::RepositoryLock(RepositoryLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), marker_(std::exchange(other.marker_, {})) {}

RepositoryLock& RepositoryLock::operator=(RepositoryLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    marker_ = std::exchange(other.marker_, {});
  }
  return *this;
}

RepositoryLock::~RepositoryLock() { release(); }

void RepositoryLock::release() noexcept {
  if (fd_ < 0) return;
  // The marker goes while the lock is still held: a next holder must never find it.
  end_change(marker_);
  marker_.clear();
  // Closing the only descriptor of the open file drops the lock; the file itself stays, since
  // removing it would let a waiter lock a file that a newcomer no longer finds.
  ::close(fd_);
  fd_ = -1;
}

Result<RepositoryLock> lock_repository(const fs::path& path, std::chrono::milliseconds wait) {
  auto repo = TRY(open_repository(discovery_start(path)));
  return lock_repository(repo.get(), wait);
}

Result<RepositoryLock> lock_repository(git_repository* repo, std::chrono::milliseconds wait) {
  const char* common = git_repository_commondir(repo);
  if (common == nullptr) return fail(CoreErrorCode::git_failed, "repository has no git folder");
  const fs::path lock_path = fs::path(common) / kRepositoryLockFileName;

  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(CoreErrorCode::git_failed, fmt::format("repository lock: {}", std::strerror(errno)));
  RepositoryLock lock(fd);

  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(2);
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock.marker_ = TRY(begin_change(repo));
      return lock;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      return fail(CoreErrorCode::git_failed, fmt::format("repository lock: {}", std::strerror(errno)));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return fail(CoreErrorCode::git_failed, "the repository is busy with another change");
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace tarvo::core
