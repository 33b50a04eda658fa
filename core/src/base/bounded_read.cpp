#include "base/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tarvo::core {

OwnedDescriptor::~OwnedDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::string os_reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

Result<std::string> read_regular_file_bounded(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for ever.
  OwnedDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fail(CoreErrorCode::read_failed, os_reason("open"));
  struct stat facts {};
  if (::fstat(fd.get(), &facts) != 0) return fail(CoreErrorCode::read_failed, os_reason("fstat"));
  if (!S_ISREG(facts.st_mode)) return fail(CoreErrorCode::read_failed, "not a regular file");
  if (facts.st_size < 0 || static_cast<std::uintmax_t>(facts.st_size) > limit) {
    return fail(CoreErrorCode::asset_too_large, std::to_string(facts.st_size) + " bytes");
  }
  // A regular file's reads do not honour O_NONBLOCK, but clear it anyway for the reads below.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  std::string bytes;
  // One byte more than the size, so that a file that grew is seen without a second buffer.
  bytes.resize(static_cast<std::size_t>(facts.st_size) + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      if (bytes.size() > limit) break;  // limit + 1 bytes held: too large, whatever follows
      bytes.resize(std::min(limit + 1, bytes.size() * 2 + 4096));
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(CoreErrorCode::read_failed, os_reason("read"));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > limit) return fail(CoreErrorCode::asset_too_large, "the file grew beyond the limit while read");
  bytes.resize(filled);
  return bytes;
}

}  // namespace tarvo::core
