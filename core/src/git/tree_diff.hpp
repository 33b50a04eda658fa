#pragma once
// The files in which two trees differ, found in the trees' stored bytes.
//
// After a sync that brought one document, what was derived from the old tree needs only the
// files that changed: comparing the two root trees' bytes costs a fraction of listing the new
// tree (thousands of entries parsed and every document's row rebuilt), and a folder whose id is
// the same in both is never read; nor is the stretch at either end where both trees hold the same
// bytes. A root tree of a packed repository sits deep in a delta chain (rebuilding it copies its
// hundreds of kilobytes once per link), so a packed root tree compared with last is kept as
// derived data under `.git/tarvo/root-trees/`: a copy of its bytes under the tree's id, checked
// by hashing them as git does, written atomically and read again whenever it does not check out.
// A loose root tree (a commit made here) reads again in one inflating and is not copied.

#include <git2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/repository.hpp"

namespace tarvo::core {

// One file added, removed or changed between two trees.
struct ChangedFile {
  std::string path;                    // "/"-separated
  std::optional<TreeEntryRef> before;  // none: added
  std::optional<TreeEntryRef> after;   // none: removed
};

// Whether an entry is looked at: a folder's contents, or a file (every entry that is no folder).
using FollowsEntry = std::function<bool(std::string_view name, bool folder)>;

// The files in which the root trees `before` and `after` differ (an entry that changes between
// folder and file counts as removed and added), in no particular order; `after`, when packed, is
// kept as a copy for the next comparison. `git_failed` when a tree cannot be read or is malformed.
Result<std::vector<ChangedFile>> changed_files(git_repository* repo, const git_oid& before, const git_oid& after,
                                               const FollowsEntry& follows);

// Keeps a copy of the root tree `tree`, when packed, for a later changed_files from it. A failure
// to keep it is no failure: the comparison reads the tree instead.
void keep_root_tree_copy(git_repository* repo, const git_oid& tree);

}  // namespace tarvo::core
