/*
 * Gathers the facts, bytes and stored names of files offered for import. An entry from a dialog
 * first becomes a path in local_path_of_entry; stat_import_file then checks each path, and both
 * list functions drop whatever gives no result. The hash and read_import_bytes share the same
 * bounded read. Paths keep their raw bytes for file system calls, and only the strings handed out
 * are made valid UTF-8.
 */
#include "features/import/import_files.hpp"

#include <sys/stat.h>

#include "base/bounded_read.hpp"
#include "base/sha.hpp"
#include "base/text.hpp"
#include "lifecycle/draft_branches.hpp"
#include "base/utf8.hpp"

namespace tarvo::core {
namespace {

// The final component of a path, or none for a root, "." or "..".
std::optional<std::string> final_name(const std::filesystem::path& path) {
  // A trailing slash leaves filename() empty as well, so "/a/b/" gives none just like "/".
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name.string();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works on bytes, so "%C3%A9" becomes two bytes and the caller checks the result as UTF-8. A "+"
// stays a plus.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be there: in "a%4" the escape starts at 1, and 1 + 2 reaches the size 3.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<ImportFileInfo> stat_import_file(const std::filesystem::path& path) {
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
  const std::optional<std::string> name = final_name(path);
  if (!name) return std::nullopt;
  ImportFileInfo info{.path = utf8_lossy(path.string()),
                      .name = utf8_lossy(*name),
                      .size = static_cast<std::uint64_t>(facts.st_size),
                      .sha256 = std::nullopt};
  // The size from stat spares a useless read; the read keeps its own bound because the file may
  // have grown since. A failed read leaves only the hash unset.
  if (info.size <= kImportLimit) {
    if (auto bytes = read_regular_file_bounded(path, kImportLimit)) info.sha256 = sha256_hex(*bytes);
  }
  return info;
}

std::vector<ImportFileInfo> stat_import_paths(std::span<const std::string> paths) {
  std::vector<ImportFileInfo> out;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    if (auto info = stat_import_file(path)) out.push_back(std::move(*info));
  }
  return out;
}

std::optional<std::filesystem::path> local_path_of_entry(std::string_view entry) {
  if (entry.starts_with("/")) return std::filesystem::path(std::string(entry));
  constexpr std::string_view kScheme = "file://";
  if (entry.size() < kScheme.size() || !equals_ascii_ci(entry.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view rest = entry.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !equals_ascii_ci(host, "localhost")) return std::nullopt;
  std::string_view encoded = rest.substr(slash);
  // Cut before decoding, so that an escaped "%3F" or "%23" stays part of the file name.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::optional<std::string> decoded = percent_decode(encoded);
  // A NUL would end the path early in the C string that stat receives.
  if (!decoded || !is_valid_utf8(*decoded) || decoded->find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(*decoded);
}

std::vector<ImportFileInfo> stat_picked_import_files(std::span<const std::string> entries) {
  std::vector<ImportFileInfo> out;
  for (const std::string& entry : entries) {
    const auto path = local_path_of_entry(entry);
    if (!path) continue;
    if (auto info = stat_import_file(*path)) out.push_back(std::move(*info));
  }
  return out;
}

Result<std::string> read_import_bytes(const std::filesystem::path& path) {
  auto bytes = read_regular_file_bounded(path, kImportLimit);
  if (!bytes && bytes.error().code != CoreErrorCode::asset_too_large) {
    return fail(CoreErrorCode::read_failed, bytes.error().detail);
  }
  return bytes;
}

std::optional<PickedName> picked_name(const std::filesystem::path& path) {
  const std::optional<std::string> raw = final_name(path);
  if (!raw) return std::nullopt;
  PickedName out;
  out.name = utf8_lossy(*raw);
  // Split on the raw bytes: "a.b.PDF" gives "pdf" and "a.b", ".profile" has no extension, and
  // "name." gives an empty one with the label "name".
  const std::size_t dot = raw->rfind('.');
  if (dot == std::string::npos || dot == 0) {
    out.label = out.name;
    return out;
  }
  out.extension = to_lower_ascii(utf8_lossy(raw->substr(dot + 1)));
  out.label = utf8_lossy(raw->substr(0, dot));
  return out;
}

}  // namespace tarvo::core
