#pragma once
// A tree with a few plain files put in, written from the stored bytes of the tree it starts from:
// only the trees on the files' paths are rewritten, their unchanged entries copied as they lie,
// and hashed by base/sha1 (see tree_writer.hpp). libgit2's tree update parses the whole root
// tree of thousands of documents, hashes it with its collision-detecting SHA-1 and reads it back.

#include <git2.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/worktree_update.hpp"

namespace tarvo::core {

// A plain file to put into a tree: its "/"-separated path and its blob, already stored.
struct TreeFile {
  std::string path;
  git_oid blob{};
};

// One entry of a stored tree.
struct StoredTreeEntry {
  std::uint32_t mode = 0;
  git_oid id{};
};

// The entry `name` (one part, no "/") of a tree's stored bytes; none when the tree holds no such
// entry. `git_failed` when the bytes are no tree.
Result<std::optional<StoredTreeEntry>> find_tree_entry(std::string_view tree, std::string_view name);

// Writes the tree whose stored bytes are `base` with each file put in as a plain file (mode
// 100644) — a new entry, or one replacing the entry of that name — and answers its id: the tree
// git_tree_create_updated writes for the same upserts, byte for byte.
//
// None, with nothing written that matters, when the trees on the way hold what this does not
// write the same way (a mode git does not write, entries out of git's order, a folder where a
// file goes or a file where a folder goes), a path part is one libgit2 might refuse (anything but
// printable ASCII, ".git" in any case, a "~", ":" or "\", a last "." or " "), or a path is
// named twice: the caller writes through libgit2, which does it or reports the fault as always.
// `root_bytes`, when given, receives the bytes of the tree written.
Result<std::optional<git_oid>> write_tree_with_files(git_repository* repo, std::string_view base,
                                                     std::span<const TreeFile> files,
                                                     std::string* root_bytes = nullptr);

// The paths that differ between the root trees `from` and `to`, read from their stored bytes, in
// the order libgit2's tree diff gives them — when every difference is a plain file at the root
// (mode 100644 or 100755 on each side it is on), as between a draft and the main branch it came
// from. None when a folder, a link or a submodule differs, or a tree holds what parse_tree leaves
// alone: the caller diffs through libgit2. Parsing and hashing two root trees of thousands of
// documents again costs more than the rest of a move.
Result<std::optional<std::vector<PathChange>>> root_file_changes(git_repository* repo, const git_oid& from,
                                                                  const git_oid& to);

}  // namespace tarvo::core
