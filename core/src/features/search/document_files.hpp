#pragma once
// The document files of a working folder, for the search: exactly the files that the
// working-folder listing reads, so that the search can read each file once and keep its body.
// Internal to the search module.

#include <filesystem>
#include <vector>

#include "content/document/walk.hpp"

namespace tarvo::core::detail {

// The listing's files in its walk order (see worktree_markdown_files).
inline std::vector<std::filesystem::path> worktree_document_files(const std::filesystem::path& root,
                                                                  const std::filesystem::path& canonical_root) {
  return worktree_markdown_files(root, canonical_root);
}

}  // namespace tarvo::core::detail
