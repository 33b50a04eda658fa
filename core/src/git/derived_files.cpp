#include "git/derived_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/counted_fields.hpp"
#include "base/fs.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

std::string oid_text(const git_oid& id) {
  char hex[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(hex, sizeof hex, &id);
  return std::string(hex);
}

std::optional<git_oid> oid_from_text(std::string_view hex) {
  if (hex.size() != GIT_OID_HEXSZ) return std::nullopt;
  git_oid id;
  if (git_oid_fromstrn(&id, hex.data(), hex.size()) != 0) return std::nullopt;
  return id;
}

fs::path derived_folder(git_repository* repo, std::string_view kind) {
  const char* common = git_repository_commondir(repo);
  if (common == nullptr || *common == '\0') return {};
  return fs::path(common) / "tarvo" / kind;
}

fs::path derived_file(git_repository* repo, std::string_view kind, const git_oid& id) {
  const fs::path folder = derived_folder(repo, kind);
  if (folder.empty()) return {};
  const std::string hex = oid_text(id);
  return folder / hex.substr(0, 2) / hex.substr(2);
}

std::optional<std::string> read_derived_body(const fs::path& file, std::string_view header) {
  if (file.empty()) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  auto bytes = read_file_bytes(file);
  if (!bytes) return std::nullopt;
  // The checksum first: nothing of a file that does not check out is believed.
  const auto body = checked_body(*bytes);
  if (!body || !body->starts_with(header)) return std::nullopt;
  // The body is cut out of the bytes read, not copied: a stored listing is megabytes.
  const std::size_t from = static_cast<std::size_t>(body->data() - bytes->data()) + header.size();
  bytes->resize(from + body->size() - header.size());
  bytes->erase(0, from);
  return std::move(*bytes);
}

bool write_derived_file(const fs::path& file, std::string_view text) {
  // Written whole under a name of its own and renamed into place, so that a reader sees the old
  // file or the new one; but never flushed to the disk: a command writes several of these, and
  // each flush costs more than the file. After a power cut a file may be lost or cut short, and
  // its checksum then fails: it is recomputed, as when it is missing.
  const fs::path folder = file.parent_path();
  const std::string name = file.filename().string();
  if (folder.empty() || name.empty()) return false;
  fs::path temp = folder / temporary_file_name(name);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return false;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  }
  if (fd < 0) return false;
  bool written = true;
  for (std::string_view rest = text; written && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> read_derived_record(const fs::path& file, std::string_view header, std::string_view label,
                                               const git_oid& id) {
  auto body = read_derived_body(file, header);
  if (!body) return std::nullopt;
  const std::string id_line = std::string(label) + " " + oid_text(id) + "\n";
  if (!body->starts_with(id_line)) return std::nullopt;
  body->erase(0, id_line.size());
  return body;
}

}  // namespace tarvo::core
