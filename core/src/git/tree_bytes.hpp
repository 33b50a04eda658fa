#pragma once
// One entry of a tree read from its stored bytes, for a caller that already holds them (read from
// the packs, say) and needs one name of thousands.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/repository.hpp"

namespace tarvo::core {

// One entry of a tree's stored bytes; `name` points into them.
struct TreeByteEntry {
  std::string_view name;
  TreeEntryRef ref;
};

// The entry that begins at `at` in a tree's stored bytes, `at` moved past it; none at their end,
// `git_failed` when the bytes are malformed there.
Result<std::optional<TreeByteEntry>> next_tree_byte_entry(std::string_view bytes, std::size_t& at);

// The entry `name` (no "/") of a tree given by its stored bytes ("<octal mode> <name>\0<20-byte
// id>" each); none when it holds no such entry, `git_failed` when the bytes are malformed.
Result<std::optional<TreeEntryRef>> entry_of_tree_bytes(std::string_view bytes, std::string_view name);

// read_blob_bytes_at for an entry `name` of the tree itself, without the tree's memo
// (git/tree_entries.hpp): for a caller that keeps its own answer and would only add a file.
Result<std::optional<std::string>> read_root_blob_bytes(git_repository* repo, const git_oid& tree_id,
                                                       std::string_view name);

}  // namespace tarvo::core
