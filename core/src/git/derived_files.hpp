#pragma once
// Where derived data lives: `.git/tarvo/<kind>/<2 hex digits>/<38 hex digits>`, one file per
// object it was derived from (see DESIGN's derived-data rule).

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::core {

// An object id as 40 lower-case hex digits.
std::string oid_text(const git_oid& id);

// The id that exactly 40 hex digits spell; none otherwise.
std::optional<git_oid> oid_from_text(std::string_view hex);

// `.git/tarvo/<kind>` of the repository; empty when it has no folder of its own.
std::filesystem::path derived_folder(git_repository* repo, std::string_view kind);

// The file of `id` in `kind`'s folder; empty when the repository has no folder of its own.
std::filesystem::path derived_file(git_repository* repo, std::string_view kind, const git_oid& id);

// What follows `header` in a derived file that checks out (base/counted_fields.hpp) and opens
// with `header`; none when it is missing, no plain file, unreadable or damaged, or was written
// differently, for the caller to recompute.
std::optional<std::string> read_derived_body(const std::filesystem::path& file, std::string_view header);

// Writes a derived file atomically but not flushed to the disk, making its folders first; false
// on any failure, which a caller may pass over: the file only saves time.
bool write_derived_file(const std::filesystem::path& file, std::string_view text);

// The fields of a record file that opens with the line `header` and the line "<label> <id in
// hex>": what follows those two lines, when the file reads and its checksum checks out (see
// base/counted_fields.hpp); none otherwise, for the caller to recompute.
std::optional<std::string> read_derived_record(const std::filesystem::path& file, std::string_view header,
                                               std::string_view label, const git_oid& id);

}  // namespace tarvo::core
