#pragma once
// The document files of a working folder, for the search: the files that the working-folder
// listing reads, found by the same rules, so that the search can read each file once and
// keep its body. Internal to the search module.

#include <filesystem>
#include <vector>

namespace tarvo::core::detail {

// Every Markdown file below `root` that the listing considers, in walk order: folders with
// a skipped name are not entered, each folder is entered once however many links lead to
// it, and a link is followed only while its target stays inside `canonical_root`.
std::vector<std::filesystem::path> worktree_document_files(const std::filesystem::path& root,
                                                           const std::filesystem::path& canonical_root);

}  // namespace tarvo::core::detail
