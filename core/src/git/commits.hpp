#pragma once
// Draft branches and signed commits: the git building blocks of the document lifecycle.
// Every commit the program makes is signed by a CommitSigner (the device key: an SSH signature in the
// commit header "gpgsig") and carries one fixed no-reply e-mail address.

#include <git2.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/commit_signer.hpp"
#include "git/git_ptr.hpp"
#include "git/session.hpp"
#include "git/worktree_update.hpp"

namespace tarvo::core {

// The author and committer e-mail of every commit and the tagger e-mail of every tag the
// program makes. The reserved top-level domain makes sure nothing is ever sent there.
inline constexpr std::string_view kCommitEmail = "no-reply@tarvo.invalid";

// A file carried into a new draft with its document: "assets/<file>" ("/"-separated,
// relative to the working folder) and its bytes, written unchanged.
struct AssetFile {
  std::string path;
  std::string bytes;
};

// A document on its draft branch.
struct DocumentRef {
  std::string doc_id;
  std::string path;    // the document file's full path in the working folder
  std::string branch;  // "wip/<doc id>"

  bool operator==(const DocumentRef&) const = default;
};

// A repository-relative path ("/"-separated) of plain names only: not empty, no NUL, no
// backslash, no empty, "." or ".." part, and no `.git` part in any letter case.
bool is_plain_relative_path(std::string_view path);

// Creates the missing folders of the plain relative path `relative` (its last part is the
// file) below `root`. A folder on the way that is a symbolic link is `invalid_path`, so
// repository contents cannot lead a write outside the tree; a failed creation `read_failed`.
Result<void> create_parent_folders(const std::filesystem::path& root, std::string_view relative);

// The main branch's name ("main", else "master"); `not_in_git_repo` with neither.
Result<std::string> main_branch_name(git_repository* repo);

// The commit drafts start from: the main branch's tip, else HEAD. Only
// the existence of a branch decides; any failure to peel is `git_failed`.
Result<git_ptr<git_commit>> main_branch_commit(git_repository* repo);

// Writes one signed commit object (author = committer = `author` with kCommitEmail, now)
// and moves no reference: the unsigned buffer composed by git, its SSH signature in the
// namespace "git" stored as the "gpgsig" header. A buffer that is not valid UTF-8 and every
// git failure: `git_failed`; signing failures pass through.
Result<git_oid> write_signed_commit(git_repository* repo, std::string_view author, std::string_view message,
                                    const git_tree* tree, std::span<const git_commit* const> parents,
                                    const CommitSigner& signer);

// The same commit for a tree known by its id only (one just written): the commit text is
// composed here (see commit_text.hpp), so the tree is not read back.
Result<git_oid> write_signed_commit_on(git_repository* repo, std::string_view author, std::string_view message,
                                       const git_oid& tree, std::span<const git_commit* const> parents,
                                       const CommitSigner& signer);

// The same commit with the author and committer given whole (name, e-mail, time): a change
// made again elsewhere keeps the words and the date it was made with, so that making it again
// from the same parent gives the same commit.
Result<git_oid> write_signed_commit_as(git_repository* repo, const git_signature* author,
                                       const git_signature* committer, std::string_view message,
                                       const git_tree* tree, std::span<const git_commit* const> parents,
                                       const CommitSigner& signer);

// Commits the index as it stands, signed, with HEAD's commit as the only parent, and moves
// the branch HEAD points to (a detached HEAD itself) with the message as reflog text. There
// is no check for an unchanged tree. An unborn HEAD is `git_failed`.
Result<git_oid> commit_index_signed(git_repository* repo, std::string_view message, std::string_view author,
                                    const CommitSigner& signer);

// Stages the files (paths relative to the working-folder root, "/"-separated) and commits the
// index as commit_index_signed does. The index file is patched where it can be (see
// index_file.hpp), else staged and written through libgit2.
Result<git_oid> commit_files_signed(git_repository* repo, std::span<const std::string> relative_paths,
                                    std::string_view message, std::string_view author, const CommitSigner& signer);

// Stages one file (path relative to the working-folder root, "/"-separated) and commits the
// index signed with the message and one line feed, unless the tree is unchanged. A
// repository whose HEAD is unborn is left alone and answers success.
Result<void> commit_file(git_repository* repo, std::string_view relative_path, std::string_view message,
                         std::string_view author, const CommitSigner& signer);
// The same in the repository at `repo_path`, opened for this call.
Result<void> commit_file(const std::filesystem::path& repo_path, std::string_view relative_path,
                         std::string_view message, std::string_view author, const CommitSigner& signer);
// Takes one path out of the index as it stands on disk (a file staged for a commit that did not
// land); a path the index does not hold is no failure.
Result<void> unstage_file(git_repository* repo, std::string_view relative_path);

// Starts the draft "wip/<doc id>" at `main_branch_commit`, checks it out safely, writes the
// document "<doc id>.md" and the extra files, and commits them signed. An existing branch of
// that name is `git_failed`; a bare repository `not_in_git_repo`; a failed write `read_failed`.
// Nothing is rolled back after a failure.
Result<DocumentRef> create_draft_branch(git_repository* repo, std::string_view doc_id, std::string_view document_text,
                                        std::span<const AssetFile> extra_files, std::string_view message,
                                        std::string_view author, const CommitSigner& signer);

// Moves the working folder and the index from HEAD's tree to `tree`, only on the paths in which
// the two differ, and writes the index; no reference moves. A change of the user's on a path in
// the way is `git_failed` before anything is written; `already_moved` says how a path already
// as in `tree` is judged (worktree_update.hpp).
Result<void> move_worktree_to(git_repository* repo, git_tree* tree, AlreadyMoved already_moved);

// Checks out an existing local branch safely and points HEAD at it. Every failure, a missing
// branch or repository included: `git_failed`.
Result<void> checkout_branch(RepoSession& session, std::string_view branch);

}  // namespace tarvo::core
