#pragma once
// The document listing of a release tree, kept as derived data under `.git/tarvo/listings/`.
//
// Listing the release branch reads every document's blob and head: in a packed repository of
// thousands of documents that is seconds, in every process. A tree never changes, so its listing
// never changes either: one file per tree holds every document file's path, blob and row (or
// that it has none), carries the tree's id and a checksum, is written atomically and is ignored
// (and written anew) whenever it does not check out. Rows are a function of their blob alone,
// so the listing of a new tree takes over the rows of unchanged blobs from the last one
// written. Deleting the folder changes no answer, only the time.

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "content/document/document.hpp"

namespace tarvo::core {

// One document file of a tree and its row without the path (none: the file lists no document).
struct ListedBlob {
  std::string path;  // in the tree, "/"-separated
  git_oid blob{};
  std::optional<DocumentSummary> row;  // `path` left empty
};

// The stored listing of `tree`; none when there is none or it does not check out.
std::optional<std::vector<ListedBlob>> load_tree_listing(git_repository* repo, const git_oid& tree);

// Only the rows of the stored listing of `tree`, each with its path in the working folder below
// `root` (as a listing of the tree gives them): half the memory of the whole listing, which is
// most of a listing's time in a fresh process. None when there is none or it does not check out.
std::optional<std::vector<DocumentSummary>> load_tree_listing_rows(git_repository* repo, const git_oid& tree,
                                                                  const std::filesystem::path& root);

// The listing stored last, whichever tree it is of; none when there is none or it does not check out.
std::optional<std::vector<ListedBlob>> load_last_tree_listing(git_repository* repo);

// Stores the listing of `tree` and names it the last one. A failure to store is no failure.
void store_tree_listing(git_repository* repo, const git_oid& tree, const std::vector<ListedBlob>& listing);

}  // namespace tarvo::core
