#pragma once
// Finding the repository of a path and the small read-only git queries the core builds on.
//
// No repository handle lives between calls: every operation that takes a path discovers
// and opens the repository for that one call and releases it (with every object it
// loaded) before it answers. Operations that take an open repository borrow it.

#include <git2.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "git/git_ptr.hpp"

namespace tarvo::core {

// Where the working folder stands. JSON keys `branch`, `short_commit`, both always written.
struct RepoInfo {
  std::optional<std::string> branch;        // short name of HEAD's branch; none when detached
  std::optional<std::string> short_commit;  // abbreviated id of HEAD's commit; none without one

  bool operator==(const RepoInfo&) const = default;
};

struct ReleaseTagEntry {
  std::string name;     // release/POL-001/1.0
  std::string message;  // the signed release record, as stored in the tag object
};

struct LatestRelease {
  std::string message;                            // message of the chosen tag
  std::string version;                            // the chosen tag's name after "release/<doc id>/"
  std::optional<git_oid> commit;                  // the commit it points to; none when it leads to none
  std::vector<std::optional<std::string>> files;  // one per requested path, in request order
  // The commits of the document's annotated tags whose message is exactly `message` (the chosen
  // tag among them), in listing order; none for a tag that leads to no commit.
  std::vector<std::optional<git_oid>> tagged_commits;
};

// A libgit2 failure as libgit2 reported it, for callers that map it to their own codes.
struct GitFailure {
  int code = GIT_ERROR;               // libgit2 return code (GIT_EAUTH, GIT_ENOTFOUND, ...)
  int klass = GIT_ERROR_NONE;         // git_error_t class of the last error
  std::string message;
};

inline constexpr std::string_view kReleaseTagPrefix = "release/";
inline constexpr std::string_view kDraftBranchPrefix = "wip/";
// Author name of commits made by a device that has no roster entry.
inline constexpr std::string_view kProductAuthorName = "tarvo";

// --- Discovery -------------------------------------------------------------------------

// Discovers the repository at or above `start` (across file systems, no ceiling) and opens
// it. The search starts at `start` itself. Every failure is `not_in_git_repo`.
Result<git_ptr<git_repository>> open_repository(const std::filesystem::path& start);

// How many repositories open_repository opened in this process so far (tests count the opens
// of one command with it).
std::uint64_t repository_open_count();

// The starting point for a path that may name a document file: an existing file's parent
// folder, otherwise the path itself.
std::filesystem::path discovery_start(const std::filesystem::path& path);

// The working folder's root of the repository holding `path` (a file or folder), without a
// trailing separator. `not_in_git_repo` when there is none or it is bare.
Result<std::filesystem::path> repository_root(const std::filesystem::path& path);

// repository_root of an open repository.
Result<std::filesystem::path> working_folder_root(git_repository* repo);

// Branch and short commit of HEAD of the repository holding `path` (a file or folder).
// An unreadable HEAD answers both fields absent. Only failure: `not_in_git_repo`.
Result<RepoInfo> head_info(const std::filesystem::path& path);
RepoInfo head_info(git_repository* repo);

// The `branch` of head_info.
Result<std::optional<std::string>> head_branch_name(const std::filesystem::path& path);

// --- The main branch and its files --------------------------------------------------------
// "The main branch" is the local branch `main`, else `master`: the released documents, the
// roster and the settings in force live there. Every `main_branch_*` function means that one.

// The main branch's reference; null when neither branch exists.
git_ptr<git_reference> main_branch_ref(git_repository* repo);

// Tree of the main branch's tip commit; null when there is none. Never fails.
git_ptr<git_tree> main_branch_tree(git_repository* repo);

// The UTF-8 text of the blob at `relative_path` ("/"-separated) in `tree`; none when the
// entry is missing, is no blob or is not valid UTF-8.
std::optional<std::string> read_tree_file(git_repository* repo, const git_tree* tree,
                                          std::string_view relative_path);

// An entry of a stored tree: its id and file mode.
struct TreeEntryRef {
  git_oid id{};
  std::uint32_t mode = 0;
};

// The entry at `relative_path` ("/"-separated) below the tree `tree_id`, found in the stored
// bytes of the trees on the way without parsing them (parsing a root tree of thousands of
// entries costs many times reading it). None when the path is empty or holds NUL, an entry is
// missing or a folder on the way is no tree; `git_failed` when a tree on the way cannot be
// read or is malformed.
Result<std::optional<TreeEntryRef>> tree_entry_at(git_repository* repo, const git_oid& tree_id,
                                                  std::string_view relative_path);

// Whether a tree entry's mode is a file's (neither a folder nor a submodule).
bool is_blob_mode(std::uint32_t mode);

// The bytes of the blob at `relative_path` below the tree `tree_id`; none when the entry is
// missing, is no blob or the blob cannot be read; the errors of tree_entry_at.
Result<std::optional<std::string>> read_blob_bytes_at(git_repository* repo, const git_oid& tree_id,
                                                     std::string_view relative_path);

// read_tree_file by tree id, read entry by entry (tree_entry_at); none on any failure.
std::optional<std::string> read_tree_file(git_repository* repo, const git_oid& tree_id, std::string_view relative_path);

// The tree id of the main branch's tip commit; none when there is none. Never fails.
std::optional<git_oid> main_branch_tree_id(git_repository* repo);

// A file of the main branch's tip tree. Never fails.
std::optional<std::string> main_branch_file(git_repository* repo, std::string_view relative_path);

// A file in the tree of the commit an annotated tag object points to; any other kind of
// object (a lightweight tag's commit, a tree, a blob) answers none. Never fails.
std::optional<std::string> read_file_at_object(git_repository* repo, const git_object* object,
                                               std::string_view relative_path);

// --- Release tags ----------------------------------------------------------------------

// Every annotated tag matching "release/*" with a valid UTF-8 message, in libgit2's listing
// order. `not_in_git_repo`, or `git_failed` when the listing itself fails.
Result<std::vector<ReleaseTagEntry>> list_release_tags(const std::filesystem::path& repo_path);
Result<std::vector<ReleaseTagEntry>> list_release_tags(git_repository* repo);

// The document's latest annotated release tag "release/<doc_id>/<version>" with the texts of
// `files` at it; none when the document has no release tag. `not_in_git_repo`, `git_failed`.
Result<std::optional<LatestRelease>> latest_release_with_files(const std::filesystem::path& repo_path,
                                                               std::string_view doc_id,
                                                               const std::vector<std::string>& files);
Result<std::optional<LatestRelease>> latest_release_with_files(git_repository* repo, std::string_view doc_id,
                                                               const std::vector<std::string>& files);

// The message of the document's latest release tag, or none.
Result<std::optional<std::string>> latest_release_tag(const std::filesystem::path& repo_path,
                                                      std::string_view doc_id);

// The commits of the document's annotated release tags whose message is exactly `message`, in
// listing order; none for a tag that leads to no commit. `git_failed`.
Result<std::vector<std::optional<git_oid>>> release_tag_commits(git_repository* repo, std::string_view doc_id,
                                                                std::string_view message);

// Whether every one of `commits` is the main branch's tip or an ancestor of it. False when
// there are none, one is none, or there is no main branch. Never fails.
bool commits_on_main_branch(git_repository* repo, std::span<const std::optional<git_oid>> commits);

// Orders release versions part by part ("." separated): parts that are both decimal digit
// strings compare as numbers (1.10 after 1.9), any other pair byte-wise; when one version
// is the beginning of the other, the longer is later. <0, 0, >0 like strcmp.
int compare_release_versions(std::string_view a, std::string_view b);

// --- Small helpers ---------------------------------------------------------------------

// Abbreviated id of an object, as `git rev-parse --short` gives it (core.abbrev, else 7,
// longer when needed to be unambiguous); none on failure.
std::optional<std::string> short_object_id(const git_object* object);

// Short name of a reference (the name without refs/heads/ and the like); none when it is not
// valid UTF-8. The reference is released in either case.
std::optional<std::string> reference_shorthand(git_ptr<git_reference> reference);

// The commit author's name: the signer's `name`, else the product word. Any roster entry
// type with a `name` text serves; the rest of the signer is dropped.
template <typename SignerT>
std::string signer_name_or_default(std::optional<SignerT> signer) {
  if (signer) return std::move(signer->name);
  return std::string(kProductAuthorName);
}

// Whether any configuration level holds an entry whose name starts with `prefix`
// ("branch.wip/POL-001."). `git_failed` when the configuration cannot be read.
Result<bool> has_config_entry_with_prefix(git_repository* repo, std::string_view prefix);

// The names of the tags matching the glob `pattern` ("release/*"), in libgit2's listing order;
// a name that is not UTF-8 is left out. `git_failed`.
Result<std::vector<std::string>> tag_names_matching(git_repository* repo, const char* pattern);

// The references a connected remote advertises, by full name (a name that is not UTF-8 is
// left out); libgit2's code when the listing fails.
std::expected<std::unordered_map<std::string, git_oid>, int> advertised_refs(git_remote* remote);

// Pushes `refspecs` through an open remote with the caller's options (callbacks included).
// A refspec holding a NUL character fails before anything is pushed.
std::expected<void, GitFailure> push_refspecs(git_remote* remote, const std::vector<std::string>& refspecs,
                                              const git_push_options* options);

// The last libgit2 error of this thread together with the return code that reported it.
GitFailure last_git_failure(int code);

}  // namespace tarvo::core
