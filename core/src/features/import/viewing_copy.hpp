#pragma once
// Read-only copies of assets for viewing in another program: never the repository's own file,
// in a private per-user folder that is created exclusively and checked (a real folder owned
// by this user, mode 0700), never through a symbolic link.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::core {

// The folder "tarvo-attachments" under the user's runtime folder ($XDG_RUNTIME_DIR) when it
// is set and private, else under the cache folder ($XDG_CACHE_HOME, else ~/.cache).
std::filesystem::path default_viewing_folder();

// Copies the asset the reference names (asset_file_path) into `viewing_folder` (created with
// mode 0700 when missing) under its own file name, replacing an earlier copy; the copy has mode
// 0400. The errors of asset_file_path; `read_failed` for a folder that is a link, not ours or
// open to others, and for every failed copy step.
Result<std::filesystem::path> copy_asset_for_viewing(const std::filesystem::path& repo_path, std::string_view reference,
                                                     const std::filesystem::path& viewing_folder);

// Whether a file of this extension (any case) is passive enough to be handed to its default
// program: PDF, pictures, text, office documents. Anything else is shown in its folder instead.
bool is_passive_asset_type(std::string_view extension);

}  // namespace tarvo::core
