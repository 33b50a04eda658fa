#include "base/fs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tarvo::core {
namespace {

std::unexpected<Error> io_failure(std::string_view what, const std::filesystem::path& path, int error_number) {
  return fail(CoreErrorCode::read_failed, fmt::format("{} {}: {}", what, path.string(), std::strerror(error_number)));
}

// Closes the descriptor on every path out of a function.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the close error, which for a written file can be the write's error.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string random_suffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return fmt::format("{:016x}", generator());
}

constexpr std::string_view kTemporaryMark = ".tmp-";

}  // namespace

std::string temporary_file_name(std::string_view name) {
  return fmt::format(".{}{}{}-{}", name, kTemporaryMark, static_cast<long>(::getpid()), random_suffix());
}

bool is_temporary_file_of(std::string_view file_name, long pid) {
  // Only the ending counts: the file's own name may hold anything.
  const std::string tail = fmt::format("{}{}-", kTemporaryMark, pid);
  constexpr std::size_t kRandomDigits = 16;
  if (file_name.size() < 1 + 1 + tail.size() + kRandomDigits || !file_name.starts_with('.')) return false;
  const std::string_view digits = file_name.substr(file_name.size() - kRandomDigits);
  if (!std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return false;
  }
  return file_name.substr(0, file_name.size() - kRandomDigits).ends_with(tail);
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = path.filename().string();
  if (name.empty()) return fail(CoreErrorCode::read_failed, fmt::format("write {}: no file name", path.string()));

  // A name of our own in the same folder, so the rename cannot cross file systems. The mode
  // follows the umask like any new file; an existing file keeps its permissions.
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = folder / temporary_file_name(name);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) return io_failure("create temporary file for", path, errno);
  }
  if (fd < 0) return io_failure("create temporary file for", path, EEXIST);
  FileDescriptor file(fd);

  auto abandon = [&](std::string_view what, int error_number) {
    file.close();
    ::unlink(temp.c_str());
    return io_failure(what, path, error_number);
  };

  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (::fchmod(file.get(), existing.st_mode & 07777) != 0) return abandon("set permissions of", errno);
  }
  if (!write_all(file.get(), bytes)) return abandon("write", errno);
  if (::fsync(file.get()) != 0) return abandon("flush", errno);
  if (file.close() != 0) {
    int error_number = errno;
    ::unlink(temp.c_str());
    return io_failure("close", path, error_number);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error_number = errno;
    ::unlink(temp.c_str());
    return io_failure("replace", path, error_number);
  }
  // Make the rename itself durable; a folder that cannot be flushed does not undo the write.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::string bytes;
  const std::size_t size = TRY(read_file_at(AT_FDCWD, path.c_str(), path, bytes)).size();
  bytes.resize(size);
  return bytes;
}

Result<std::string_view> read_file_at(int folder, const char* name, const std::filesystem::path& path,
                                      std::string& buffer) {
  // Only regular files are read: a device or a pipe (a committed link to /dev/zero, a FIFO
  // named like a document) would otherwise block or never end. O_NONBLOCK keeps the open
  // itself from waiting for a FIFO's writer; it has no effect on a regular file's reads.
  int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return io_failure("open", path, errno);
  FileDescriptor file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return io_failure("stat", path, errno);
  if (S_ISDIR(info.st_mode)) return io_failure("read", path, EISDIR);
  if (!S_ISREG(info.st_mode)) return io_failure("read", path, EINVAL);

  // Room for one byte more than the stated size: when a read stops short having brought
  // exactly that size, the file ends where it ended when it was looked at, and no second call
  // is needed to see the end. Anything else (a file that grew, shrank, or a read cut short) is
  // read on until read() says the end. A buffer already large enough is not cleared first.
  const std::size_t stated = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
  if (buffer.size() < stated + 1) buffer.resize(stated + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
    const std::size_t room = buffer.size() - filled;
    const ssize_t n = ::read(fd, buffer.data() + filled, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure("read", path, errno);
    }
    filled += static_cast<std::size_t>(n);
    if (n == 0 || (filled == stated && static_cast<std::size_t>(n) < room)) break;
  }
  return std::string_view(buffer.data(), filled);
}

}  // namespace tarvo::core
