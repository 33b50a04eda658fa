#pragma once
// Reading a file from outside the program without trusting it: only a regular file is read
// (a FIFO, a device or a folder is refused before a byte is read), the open never blocks, and
// never more than the limit and one byte is held in memory.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace tarvo::core {

// A file descriptor closed with the object; -1 holds none.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int fd = -1) : fd_(fd) {}
  ~OwnedDescriptor();
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole content of the regular file at `path` (links followed), at most `limit` bytes.
// Not openable, not a regular file, or a failed read: `read_failed`. Larger than `limit`, by
// the file system's size or by the bytes actually read (a file that grows while it is read):
// `asset_too_large`. A file of exactly `limit` bytes is read.
Result<std::string> read_regular_file_bounded(const std::filesystem::path& path, std::size_t limit);

}  // namespace tarvo::core
