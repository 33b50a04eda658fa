#pragma once
// The action items of the released records of one main-branch tree, kept as derived data under
// `.git/tarvo/actions/`.
//
// The action list reads the body of every released record: at thousands of documents that is
// over a thousand blobs rebuilt from their delta chains, in every process. The records, their
// titles and their bodies all come from the tree, so the items are a pure function of the tree's
// id: each file holds the items of one tree in listing order, record by record with the blob
// each record's items were read from and its path in the tree, carries the tree's id and a
// checksum, is written atomically, and is ignored (and written anew) whenever it does not check
// out. A record's items are a function of its blob alone, so the items of a new tree are those of
// the file written last with the files in which the two trees differ read again: after a sync
// that brought one record, one blob is read and nothing else of the tree is listed. Deleting the
// folder changes no answer, only the time.

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "content/frontmatter/guidance.hpp"

namespace tarvo::core {

// The items of one released record, and the blob and the file they were read from.
struct RecordActions {
  git_oid blob{};
  std::string path;    // in the tree, "/"-separated
  std::string doc_id;  // the record's, which orders it among the others
  std::vector<ActionItem> items;
};

// A tree's records as the changes from a tree whose records are stored whole (`base`): the base's
// records of the files `gone` and of the files of `records` taken out, `records` put in.
struct StoredChanges {
  git_oid base{};
  std::vector<std::string> gone;
  std::vector<RecordActions> records;
};

// The stored records of one tree; `changes` when they were stored as changes from a base.
struct TreeRecordActions {
  git_oid tree{};
  std::vector<RecordActions> records;
  std::optional<StoredChanges> changes;
};

// The stored records of `tree`; none when there are none or they do not check out.
std::optional<std::vector<RecordActions>> load_tree_record_actions(git_repository* repo, const git_oid& tree);

// The items of load_tree_record_actions, record after record.
std::optional<std::vector<ActionItem>> load_tree_actions(git_repository* repo, const git_oid& tree);

// The records stored last, whichever tree they are of; none when there are none or they do not
// check out.
std::optional<TreeRecordActions> load_last_record_actions(git_repository* repo);

// Stores the records of `tree` and names them the last ones. A failure to store is no failure:
// the next list reads the records again.
void store_tree_actions(git_repository* repo, const git_oid& tree, const std::vector<RecordActions>& records);

// The same for `records` made by `changes` from a base stored whole: only the changes are written
// (all of `records` when there are many).
void store_tree_action_changes(git_repository* repo, const git_oid& tree, const std::vector<RecordActions>& records,
                               const StoredChanges& changes);

// Puts records whose first `kept` came in listing order (by id byte for byte, then by path) into
// that order, the others merged in.
void sort_in_listing_order(std::vector<RecordActions>& records, std::size_t kept);

// The file the items of `tree` live in; empty when the repository has no folder of its own.
std::filesystem::path tree_actions_file(git_repository* repo, const git_oid& tree);

}  // namespace tarvo::core
