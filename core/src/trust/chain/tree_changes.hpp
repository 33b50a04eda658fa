#pragma once
// What one commit changed against another, path by path, read from the stored tree bytes.
//
// The chain check diffs every commit of a history against its parent. Root trees of thousands
// of documents make libgit2's parsed trees and diff machinery the whole cost, so the trees are
// walked as the bytes git stores (entries sorted the git way), equal sub-trees skipped by their
// ids. A commit usually changes a few entries of its parent's tree, so the bytes both trees
// share at their start and at their end are skipped whole; only the entries between are
// compared. A few recently read trees are kept for the length of one check: a commit's parent
// tree is usually the tree the check read last.

#include <git2.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "git/git_ptr.hpp"
#include "git/packed_objects.hpp"
#include "git/stored_object.hpp"

namespace tarvo::core {

// One side of a changed path: the blob (or link, or submodule) id and its file mode.
struct TreeSide {
  git_oid id{};
  std::uint32_t mode = 0;
};

// A changed path ("/"-separated); `before` is absent for an added path, `after` for a removed one.
struct TreeChange {
  std::string path;
  std::optional<TreeSide> before;
  std::optional<TreeSide> after;
};

// Reads stored trees and blobs of one repository for the length of one check.
class TreeReader {
 public:
  explicit TreeReader(git_repository* repo) : repo_(repo) {}
  TreeReader(const TreeReader&) = delete;
  TreeReader& operator=(const TreeReader&) = delete;
  ~TreeReader();

  git_repository* repository() const { return repo_; }

  // The changed paths between two trees, in git's path order. `git_failed` when a tree cannot
  // be read or is malformed.
  Result<std::vector<TreeChange>> changes(const git_oid& before, const git_oid& after);

  // The entry at a "/"-separated path below a tree; none when a part is missing or a folder on
  // the way is no tree.
  Result<std::optional<TreeSide>> entry_at(const git_oid& tree, std::string_view path);

  // Whether the tree is among those read lately, so that a look-up in it costs no read.
  bool holds(const git_oid& tree) const;
  // Reads the tree into those read lately; a failure is left to the look-up that follows.
  void prefetch(const git_oid& tree);
  // Puts a tree whose bytes the caller holds (one it has just written) among those read lately.
  void remember(const git_oid& tree, std::string bytes);

  // A blob's bytes; none when it is larger than `limit` (checked before it is read whole) or
  // is no blob. `git_failed` when it cannot be read.
  Result<std::optional<std::string>> blob(const git_oid& id, std::size_t limit);

 private:
  // A tree's bytes, shared so that they outlive their place in the recent list.
  using TreeBytes = std::shared_ptr<const StoredObject>;

  Result<git_odb*> odb();
  Result<TreeBytes> tree_bytes(const git_oid& id);
  Result<void> diff(std::string& prefix, const git_oid* before, const git_oid* after, std::vector<TreeChange>& out);
  Result<void> list_all(std::string& prefix, const git_oid& tree, bool added, std::vector<TreeChange>& out);

  git_repository* repo_;
  git_ptr<git_odb> odb_;  // opened on the first read
  std::size_t blob_reads_ = 0;
  std::unique_ptr<PackedObjectReader> packed_;  // opened once many blobs are read
  std::list<std::pair<git_oid, TreeBytes>> recent_;  // most recent first
};

// Whether a mode is a plain file's (100644 or 100755).
bool is_plain_file_mode(std::uint32_t mode);

}  // namespace tarvo::core
