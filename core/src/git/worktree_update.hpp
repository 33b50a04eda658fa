#pragma once
// Moving the working folder and the index from one tree to another path by path: only the
// files that differ between the two trees are looked at, written and restaged, so a release or
// a draft start costs the same in a repository of a hundred documents or of thousands. A
// whole checkout would compare every file and rewrite every index entry.

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tarvo::core {

// One path that differs between two trees: its entry on each side (none where it is absent).
struct PathChange {
  struct Side {
    git_oid id{};
    std::uint32_t mode = 0;
  };
  std::string path;
  std::optional<Side> from;
  std::optional<Side> to;
};

// The index as a move reads and changes it, path by path (stage 0 only): libgit2's index in
// memory, or the index file patched in place (git/index_file.hpp).
class MoveIndex {
 public:
  virtual ~MoveIndex() = default;
  // The blob id staged at `path`; none when the index holds no entry there.
  virtual std::optional<git_oid> staged(const std::string& path) = 0;
  // Sets the entry of `entry.path` as git_index_add does.
  virtual Result<void> stage(const git_index_entry& entry) = 0;
  // Removes the entry of `path`, which the index holds.
  virtual Result<void> unstage(const std::string& path) = 0;
};

// libgit2's index in memory, written by its owner.
class LibgitMoveIndex final : public MoveIndex {
 public:
  explicit LibgitMoveIndex(git_index* index) : index_(index) {}
  std::optional<git_oid> staged(const std::string& path) override;
  Result<void> stage(const git_index_entry& entry) override;
  Result<void> unstage(const std::string& path) override;

 private:
  git_index* index_;
};

// The file paths that differ between `from` and `to` (a null tree is the empty tree), in
// diff order. `git_failed`.
Result<std::vector<PathChange>> tree_changes(git_repository* repo, const git_tree* from, const git_tree* to);

// The same changes the other way round.
std::vector<PathChange> reversed(std::vector<PathChange> changes);

// How a path whose file or index entry already stands as in `to` is judged.
enum class AlreadyMoved : std::uint8_t {
  refused,   // a fresh move: it can only be the user's
  accepted,  // finishing or undoing a move left half done: it may be that move's own
};

// Whether every changed path's working file and index entry stand exactly as in `from`, so
// that applying the changes overwrites nothing of the user's. A file or entry in any other
// state (an edit, a staged change, an untracked file where `from` has none, even one equal to
// what `to` holds, unless `already_moved` accepts it) is `git_failed`, naming the path.
Result<void> check_changes_apply(git_repository* repo, MoveIndex& index, const std::vector<PathChange>& changes,
                                 AlreadyMoved already_moved = AlreadyMoved::refused);
Result<void> check_changes_apply(git_repository* repo, git_index* index, const std::vector<PathChange>& changes,
                                 AlreadyMoved already_moved = AlreadyMoved::refused);

// Writes each changed path's file as in `to` (or removes it, with folders left empty), and
// sets or removes its index entry; the index is changed in memory only (the caller writes it
// once). Paths already as in `to` are only restaged: the check is check_changes_apply's with
// `AlreadyMoved::accepted`, so that a move left half done can be finished or undone by
// applying again. A symbolic link or submodule entry, or a folder on the way that is a link, is refused
// (`git_failed`, `invalid_path`); a failed write `read_failed`. Files written before a failure
// stay written: applying the reversed changes undoes them.
Result<void> apply_changes(git_repository* repo, MoveIndex& index, const std::vector<PathChange>& changes);
Result<void> apply_changes(git_repository* repo, git_index* index, const std::vector<PathChange>& changes);

}  // namespace tarvo::core
