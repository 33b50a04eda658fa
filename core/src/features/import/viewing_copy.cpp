/*
 * Picks a folder for attachments, copies an asset into it, and decides which file types may go to
 * their default program. copy_asset_for_viewing resolves the reference, opens and checks the
 * source, and then has open_viewing_folder create and check the target folder. From there it works
 * through the folder's descriptor rather than its path, so the folder that was checked is the one
 * written to. System call failures pass through copy_failed, which reads errno and so must run
 * before another call can change it.
 */
#include "features/import/viewing_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/bounded_read.hpp"
#include "base/text.hpp"
#include "content/document/assets.hpp"

namespace tarvo::core {
namespace {

constexpr std::string_view kViewingFolderName = "tarvo-attachments";

std::unexpected<Error> copy_failed(std::string what) {
  return fail(CoreErrorCode::read_failed, what + ": " + std::strerror(errno));
}

// A real folder (not a link) owned by this user and closed to everybody else.
bool is_private_folder(const struct stat& facts) {
  // The mask 077 covers all group and other bits: 0700 passes, while 0750 leaves 050 and is
  // refused.
  return S_ISDIR(facts.st_mode) && facts.st_uid == ::geteuid() && (facts.st_mode & 077) == 0;
}

// Null, empty and relative values are refused before lstat runs. lstat describes a link itself
// rather than its target, so a link fails the folder test.
bool is_private_folder_path(const char* path) {
  struct stat facts {};
  return path != nullptr && *path == '/' && ::lstat(path, &facts) == 0 && is_private_folder(facts);
}

// The viewing folder opened for the *at calls below, created when missing.
Result<int> open_viewing_folder(const std::filesystem::path& folder) {
  // An error here is dropped because a missing parent makes the mkdir below fail, and that failure
  // is reported.
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  // EEXIST is accepted for a folder left by an earlier call. It says nothing about what has that
  // name, so the open and fstat below decide whether it is usable.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return copy_failed("create the viewing folder");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return copy_failed("open the viewing folder");
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !is_private_folder(facts)) {
    ::close(fd);
    return fail(CoreErrorCode::read_failed, "the viewing folder is not private to this user");
  }
  // The caller owns this descriptor and has to close it.
  return fd;
}

}  // namespace

std::filesystem::path default_viewing_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (is_private_folder_path(runtime)) return std::filesystem::path(runtime) / kViewingFolderName;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && *cache == '/') return std::filesystem::path(cache) / kViewingFolderName;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return std::filesystem::path(home) / ".cache" / kViewingFolderName;
  // The temporary folder is usually shared between users, so the user id keeps their folders
  // apart, as in "tarvo-attachments-1000" for user 1000.
  return std::filesystem::temp_directory_path() / (std::string(kViewingFolderName) + "-" + std::to_string(::geteuid()));
}

Result<std::filesystem::path> copy_asset_for_viewing(const std::filesystem::path& repo_path, std::string_view reference,
                                                     const std::filesystem::path& viewing_folder) {
  const std::filesystem::path asset = TRY(asset_file_path(repo_path, reference));
  const std::string name = asset.filename().string();
  if (name.empty()) return fail(CoreErrorCode::read_failed, "the asset has no file name");

  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the regular file
  // test below then refuses it.
  OwnedDescriptor source(::open(asset.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (source.get() < 0) return copy_failed("open the asset");
  struct stat facts {};
  if (::fstat(source.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return fail(CoreErrorCode::read_failed, "the asset is not a regular file");
  }

  const int folder_fd = TRY(open_viewing_folder(viewing_folder));
  OwnedDescriptor folder(folder_fd);
  // An earlier copy is replaced; a link or anything else of that name is removed, never followed.
  (void)::unlinkat(folder.get(), name.c_str(), 0);
  // O_EXCL makes creation fail if the name still exists, for instance when it is a directory,
  // which unlinkat with flags 0 does not remove.
  OwnedDescriptor target(::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (target.get() < 0) return copy_failed("create the copy");
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return copy_failed("read the asset");
    if (got == 0) break;
    // A write may take fewer bytes than asked: if 40000 of 65536 are taken, the next round writes
    // the remaining 25536 from that offset.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(target.get(), buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return copy_failed("write the copy");
      done += put;
    }
  }
  // Unlike the mode given to openat, this one is not reduced by the umask. A read-only copy can
  // still be replaced later, since unlinking needs write permission on the folder, not on the
  // file.
  if (::fchmod(target.get(), 0400) != 0) return copy_failed("make the copy read-only");
  return viewing_folder / name;
}

// The extension is compared without its dot: "PDF" matches, while ".pdf" and an empty extension do
// not.
bool is_passive_asset_type(std::string_view extension) {
  static constexpr std::string_view kPassive[] = {
      // An SVG picture may carry scripts that its default program (often a browser) runs: it
      // is shown in its folder like any other active file.
      "pdf", "png", "jpg", "jpeg", "gif", "webp", "bmp", "tif", "tiff",  // documents and pictures
      "txt", "md", "csv",                                                        // text
      "docx", "xlsx", "pptx", "odt", "ods", "odp", "doc", "xls", "ppt", "rtf"};  // office documents
  const std::string lowered = to_lower_ascii(extension);
  for (std::string_view passive : kPassive) {
    if (lowered == passive) return true;
  }
  return false;
}

}  // namespace tarvo::core
