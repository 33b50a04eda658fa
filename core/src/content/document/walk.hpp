#pragma once
// The working folder's document files as the listings see them, found by one set of rules so
// that the listing and the search never disagree on which files are documents.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core {

// Every Markdown file (a regular file, see is_markdown_file_name) below `root`, in walk order:
// folders with a skipped name are not entered, each folder is entered once however many links
// lead to it, and a link is followed only while its target stays inside `canonical_root`. A
// folder or entry that cannot be read contributes nothing. Nothing is read but folders.
std::vector<std::filesystem::path> worktree_markdown_files(const std::filesystem::path& root,
                                                           const std::filesystem::path& canonical_root);

// The same files as path texts: for a caller that only opens most of them, since a
// std::filesystem::path splits its text into parts when it is made.
std::vector<std::string> worktree_markdown_file_texts(const std::filesystem::path& root,
                                                      const std::filesystem::path& canonical_root);

// The same walk, handing each file to `visit` as the folder it was listed in and its name, so
// that a caller who needs only the names builds no path per file.
using MarkdownFileVisitor = std::function<void(const std::filesystem::path& folder, std::string_view name)>;
void visit_worktree_markdown_files(const std::filesystem::path& root, const std::filesystem::path& canonical_root,
                                   const MarkdownFileVisitor& visit);

}  // namespace tarvo::core
