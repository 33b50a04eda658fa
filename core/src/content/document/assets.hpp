#pragma once
// Document assets: content-addressed files under assets/ and the rules for recognising a
// reference to one in a document body.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::core {

inline constexpr std::string_view kAssetFolder = "assets";

// A relative path of exactly two ordinary components, the first exactly "assets": assets/x.png.
// Repeated and trailing separators do not count as components.
bool is_asset_path(std::string_view path);

// The asset references of a Markdown body: link and image destinations (reference links
// resolved, autolinks included) cut at the first "#", that are asset paths; each once, in
// order of first appearance.
std::vector<std::string> asset_references(std::string_view body);

// The display width of an image target: the text after its first "#" must be exactly
// "w=25", "w=50", "w=75" or "w=100".
std::optional<int> asset_width_class(std::string_view target);

// What a picked file's extension is stored as. `lowered` is the extension with its ASCII
// letters lowered: "jpeg" becomes "jpg"; png, jpg, webp, gif and svg are pictures; any other
// non-empty text of ASCII letters and digits stays as it is; anything else (none, empty, a
// hyphen, a non-ASCII letter) is "bin".
struct StoredExtension {
  std::string extension;
  bool picture = false;
  bool operator==(const StoredExtension&) const = default;
};
StoredExtension asset_extension(std::string_view lowered);

// "assets/<sha256 of bytes>.<extension>".
std::string content_asset_path(std::string_view bytes, std::string_view extension);

// Whether `folder` is absent, or a real folder (not a symbolic link to one): the only forms in
// which the assets folder of a working tree is read or written.
bool is_absent_or_real_folder(const std::filesystem::path& folder);

// The full path of the asset a body reference names (the part after a "#" ignored): not an
// asset path, or an `assets` folder that is not a real folder, `invalid_path`; the errors of
// `repository_root`; no regular file there (a symbolic link counts as none) `read_failed`.
Result<std::filesystem::path> asset_file_path(const std::filesystem::path& repo_path, std::string_view reference);

// Whether every content-addressed asset the body (and the imported original, when given)
// refers to is unchanged in the working folder: for a name of 64 hexadecimal digits before
// its first ".", the file must exist and its SHA-256 must equal those digits exactly. An
// imported original that is no asset path gives false. Error: `not_in_git_repo`.
Result<bool> verify_asset_hashes(const std::filesystem::path& path, std::string_view body,
                                 const std::optional<std::string>& imported_original);

}  // namespace tarvo::core
