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

// The temporary name write_file_atomic gives the file `name` in this process:
// ".<name>.tmp-<process id>-<16 hex digits>". The process id lets a later process tell the
// temporaries that a killed writer left from those that a live one is still writing.
std::string temporary_file_name(std::string_view name);

// Whether `file_name` is a temporary name that write_file_atomic gave in the process `pid`.
bool is_temporary_file_of(std::string_view file_name, long pid);

// The file's bytes. Failure: read_failed with the cause in the detail.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// read_file_bytes of `name` relative to the open folder `folder` (AT_FDCWD: as given), into a
// buffer the caller reuses from file to file; the bytes are the answer's view, good until the
// buffer is used again (the buffer may hold more). `path` names the file in failures.
Result<std::string_view> read_file_at(int folder, const char* name, const std::filesystem::path& path,
                                      std::string& buffer);

}  // namespace tarvo::core
