#pragma once
// The references of one folder ("refs/tags/release/POL-001/"), read as git stores them: the loose
// files below that folder and the matching lines of `packed-refs`. libgit2's reference iterator
// parses every line of `packed-refs` into its own list first, which for a repository of thousands
// of tags costs a single-document command more than everything else it does.

#include <git2.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::core {

struct FolderReference {
  std::string name;               // the full name, "refs/tags/release/POL-001/1.0"
  git_oid target{};               // what it names (an annotated tag: the tag object)
  std::optional<git_oid> peeled;  // the object it peels to, when packed-refs records it
};

// The direct references whose full name begins with one of `folders` (each ending in "/"): loose
// ones first, in name order, then the packed ones no loose file overrides, in the file's order. A
// symbolic loose reference is followed through libgit2; one that leads nowhere is passed over, as
// is a file whose content is no reference (a lock file, a half-written file). `git_failed` when a
// folder or `packed-refs` exists and cannot be read.
Result<std::vector<FolderReference>> references_in_folders(git_repository* repo, std::span<const std::string> folders);

// The same for one folder.
Result<std::vector<FolderReference>> references_in_folder(git_repository* repo, std::string_view folder);

}  // namespace tarvo::core
