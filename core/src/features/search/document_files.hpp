#pragma once
// The document files of a working folder, for the search: exactly the files that the
// working-folder listing reads, so that the search can read each file once and keep its body.
// Internal to the search module.

#include <filesystem>
#include <string>
#include <vector>

#include "content/document/walk.hpp"

namespace tarvo::core::detail {

// The listing's files in its walk order, as path texts (see worktree_markdown_file_texts).
inline std::vector<std::string> worktree_document_files(const std::filesystem::path& root,
                                                        const std::filesystem::path& canonical_root) {
  return worktree_markdown_file_texts(root, canonical_root);
}

}  // namespace tarvo::core::detail
