#pragma once
// Staging a few files by patching git's index file instead of parsing it into libgit2 and
// writing all of it back: at thousands of entries the parse and the rewrite cost more than the
// rest of a command. The file keeps git's format (version 2 or 3, the cache-tree extension
// brought up to date as `git commit` leaves it, the trailing SHA-1), so git and libgit2 read it
// as their own.

#include <git2.h>

#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"

namespace tarvo::core {

// Stages each of `paths` (relative to the working folder, "/"-separated, each an existing
// regular file) as `git_index_add_bypath` does — the blob written through the repository's
// filters, the entry's stat data from the file — writes the index under its lock, and answers
// the id of the index's tree, every tree it needs written.
//
// None, with nothing changed in the index, when the index holds anything this does not handle
// (another version, an extension other than the cache tree, a conflict, extended flags, a file
// entry where a folder of a path lies or the reverse, an executable or linked file, a damaged
// checksum, a lock already taken): the caller stages through libgit2, which either does it or
// reports the fault as it always has. Failures after the lock was taken: `git_failed`.
Result<std::optional<git_oid>> stage_files_and_write_tree(git_repository* repo, std::span<const std::string> paths);

}  // namespace tarvo::core
