#pragma once
// What look-ups found in a root tree, kept as derived data under `.git/tarvo/trees/`.
//
// A root tree of thousands of entries sits deep in a delta chain once the repository is packed:
// reading it rebuilds the whole chain, in every process, for one entry. Trees never change, so
// the answer for (tree id, name) never changes either: each file holds the entries looked up in
// one tree (found, or found missing), carries that tree's id and a checksum, is written
// atomically, and is ignored and written anew whenever it does not check out. Deleting the folder
// changes no answer, only the time.

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/repository.hpp"

namespace tarvo::core {

class TreeEntryMemo {
 public:
  // The memo of `tree_id` as stored; empty when there is none or it does not check out (nothing
  // is kept when the repository has no folder of its own).
  static TreeEntryMemo load(git_repository* repo, const git_oid& tree_id);

  // What an earlier look-up of `name` found: the entry, or none when the tree holds no such
  // entry; nothing when `name` was never looked up.
  std::optional<std::optional<TreeEntryRef>> find(std::string_view name) const;

  // How many answers the memo holds.
  std::size_t size() const { return answers_.size(); }

  // Records the answer for `name` and stores the memo again. A failure to store is no failure:
  // the next look-up reads the tree instead.
  void remember(std::string_view name, const std::optional<TreeEntryRef>& entry);

  // The file a tree's memo lives in.
  static std::filesystem::path file_of(git_repository* repo, const git_oid& tree_id);

 private:
  struct Answer {
    std::string name;
    std::optional<TreeEntryRef> entry;
  };

  std::filesystem::path file_;
  git_oid tree_{};
  std::vector<Answer> answers_;
};

}  // namespace tarvo::core
