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

// Whether every content-addressed asset the body (and the imported original, when given)
// refers to is unchanged in the working folder: for a name of 64 hexadecimal digits before
// its first ".", the file must exist and its SHA-256 must equal those digits exactly. An
// imported original that is no asset path gives false. Error: `not_in_git_repo`.
Result<bool> verify_asset_hashes(const std::filesystem::path& path, std::string_view body,
                                 const std::optional<std::string>& imported_original);

}  // namespace tarvo::core
