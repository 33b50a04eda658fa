#pragma once
// Staging a few files by patching git's index file instead of parsing it into libgit2 and
// writing all of it back: at thousands of entries the parse and the rewrite cost more than the
// rest of a command. The file keeps git's format (version 2 or 3, the cache-tree extension
// brought up to date as `git commit` leaves it, the trailing SHA-1), so git and libgit2 read it
// as their own.

#include <git2.h>

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "git/worktree_update.hpp"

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

// The index file opened for a move of a few paths (worktree_update.hpp): their entries set and
// removed as git_index_add and git_index_remove do, then written as git_index_write writes it —
// the other entries as they lay (racily clean ones smudged when their file changed), the cache
// tree with the folders of the changed paths marked unknown — under the index lock, held from
// opening until written or dropped.
class IndexPatch final : public MoveIndex {
 public:
  // None, with nothing changed, when the index holds anything the staging above leaves to libgit2,
  // a racily clean link or submodule, when the repository ignores the case of paths, or when a
  // change's path is not plain, its new mode not a plain file's, or its new entry would meet a file
  // where a folder goes or the reverse: the caller moves through libgit2's index.
  static Result<std::optional<IndexPatch>> open(git_repository* repo, std::span<const PathChange> changes);

  IndexPatch(IndexPatch&&) noexcept;
  IndexPatch& operator=(IndexPatch&&) noexcept;
  ~IndexPatch() override;

  std::optional<git_oid> staged(const std::string& path) override;
  // `git_failed` when the blob is not in the repository, as libgit2 refuses it.
  Result<void> stage(const git_index_entry& entry) override;
  Result<void> unstage(const std::string& path) override;

  // Writes the index and gives up the lock; the patch is spent. `git_failed`.
  Result<void> write();

 private:
  struct State;
  explicit IndexPatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarvo::core
