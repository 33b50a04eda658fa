#pragma once
// Whole-file reads and atomic writes.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::core {

// Writes the bytes to a temporary file in the same folder, flushes it to disk, and renames it over
// the target, so readers see the old or the new content, never a mix. Failure: read_failed (the
// catalogue has no separate code for writing) with the cause in the detail.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The file's bytes. Failure: read_failed with the cause in the detail.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace tarvo::core
