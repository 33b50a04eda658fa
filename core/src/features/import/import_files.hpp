#pragma once
// Files offered for import: their facts, their bytes for the front end's converter, the
// names and extensions they are stored under. Every read is bounded and touches regular files
// only, so a FIFO, a device or a huge file costs nothing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "content/document/assets.hpp"

namespace tarvo::core {

// The most one imported file, picture or asset may hold (25 MiB).
inline constexpr std::size_t kImportLimit = 26'214'400;

// The facts of one file offered for import.
struct ImportFileInfo {
  std::string path;                   // UTF-8, invalid sequences as U+FFFD
  std::string name;                   // the final component, the same way
  std::uint64_t size = 0;             // from the file system
  std::optional<std::string> sha256;  // none above the limit or when unreadable
  bool operator==(const ImportFileInfo&) const = default;
};

// The facts of a regular file (links followed) with a final name; none for anything else.
std::optional<ImportFileInfo> stat_import_file(const std::filesystem::path& path);
// stat_import_file over the paths, in order, without those that give none.
std::vector<ImportFileInfo> stat_import_paths(std::span<const std::string> paths);

// The local path a dialog entry stands for: a plain absolute path as it is, a "file" URL with
// an empty host or "localhost" percent-decoded; none for any other URL, a relative path, or a
// URL whose path does not decode.
std::optional<std::filesystem::path> local_path_of_entry(std::string_view entry);
// stat_import_paths over the entries a dialog returned, each through local_path_of_entry.
std::vector<ImportFileInfo> stat_picked_import_files(std::span<const std::string> entries);

// The bytes of a file for conversion: `read_failed` (missing, not a regular file, unreadable)
// or `asset_too_large` (above the limit: nothing is read).
Result<std::string> read_import_bytes(const std::filesystem::path& path);

// A picked file's name split the way it is stored: the name (UTF-8 with U+FFFD), the
// extension after its last "." (none for a name without one or whose only "." comes first)
// with ASCII letters lowered, and the label, the name without that extension.
struct PickedName {
  std::string name;
  std::string extension;
  std::string label;
};
// None when the path has no final name component.
std::optional<PickedName> picked_name(const std::filesystem::path& path);

}  // namespace tarvo::core
