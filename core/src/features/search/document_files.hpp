#pragma once
// The document files of a working folder, for the search: exactly the files that the
// working-folder listing reads, so that the search can read each file once and keep its body.
// Internal to the search module.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "content/document/walk.hpp"

namespace tarvo::core::detail {

// The listing's files in its walk order (see worktree_markdown_files), as path texts: most are
// only opened, and a std::filesystem::path splits its text into parts when it is made.
inline std::vector<std::string> worktree_document_files(const std::filesystem::path& root,
                                                        const std::filesystem::path& canonical_root) {
  std::vector<std::string> files;
  visit_worktree_markdown_files(root, canonical_root, [&](const std::filesystem::path& folder, std::string_view name) {
    std::string& file = files.emplace_back(folder.native());
    if (!file.empty() && file.back() != '/') file.push_back('/');
    file.append(name);
  });
  return files;
}

}  // namespace tarvo::core::detail
