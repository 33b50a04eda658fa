#pragma once
// The action items of the released records of one main-branch tree, kept as derived data under
// `.git/tarvo/actions/`.
//
// The action list reads the body of every released record: at thousands of documents that is
// over a thousand blobs rebuilt from their delta chains, in every process. The records, their
// titles and their bodies all come from the tree, so the items are a pure function of the tree's
// id: each file holds the items of one tree in listing order, carries the tree's id and a
// checksum, is written atomically, and is ignored (and written anew) whenever it does not check
// out. Deleting the folder changes no answer, only the time.

#include <git2.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "content/frontmatter/guidance.hpp"

namespace tarvo::core {

// The stored items of `tree`; none when there are none or they do not check out.
std::optional<std::vector<ActionItem>> load_tree_actions(git_repository* repo, const git_oid& tree);

// Stores the items. A failure to store is no failure: the next list reads the records again.
void store_tree_actions(git_repository* repo, const git_oid& tree, const std::vector<ActionItem>& items);

// The file the items of `tree` live in; empty when the repository has no folder of its own.
std::filesystem::path tree_actions_file(git_repository* repo, const git_oid& tree);

}  // namespace tarvo::core
