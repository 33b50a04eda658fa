#pragma once
// Review comments on released documents: writing one, listing all, triaging one.
//
// The comment files in the working folder are the only store; every listing reads them again.
// Writing and triage commit on the main branch (main, else master) with a signed commit.
// Repository contents never lead a read or a write out of the comments folder: a symbolic
// link there is refused for writing and skipped for reading. Each operation works in the
// command's repository.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "content/comment/comment.hpp"
#include "git/session.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

// What add_comment asks for.
struct NewComment {
  std::string doc_id;
  std::string kind;
  std::string text;     // trimmed before it is stored
  std::string created;  // the day, "YYYY-MM-DD"; the first part of the file name
};

// What triage_comment asks for.
struct CommentTriage {
  std::string file;    // relative to the working folder, as a CommentEntry gave it
  std::string status;  // open, adopted, resolved, promoted
  std::optional<std::string> note;
  std::optional<std::string> resolution_ref;
  std::string today;
};

// Writes the comment with status "open" into .tarvo/comments/<doc id>/ and commits it
// "Comment on <doc id>", authored by comment_author_name. In this order: the device key, the
// author, ensure_on_main_branch; then `comment_invalid` for an empty trimmed text, a kind
// other than the four, a `created` holding "/", "\", ":" or a control character, a document
// id not of the id form or carried by no document of the working folder. A folder on the way
// or the file that is a symbolic link: `invalid_path`; a failed write `read_failed`. When the
// file exists already (same day, author and text) its stored comment is kept and answered as
// it stands, so a triaged comment is never reopened; an existing file that is no readable
// comment is left alone and answered `release_invalid`. A failed commit leaves the file.
Result<CommentEntry> create_comment(RepoSession& session, const NewComment& comment, DeviceKeyring& keyring);

// Every readable comment of every document folder of .tarvo/comments (files named *.json, in
// lower case), newest `created` first, ties by `file` descending, byte order. A missing or
// unreadable folder, or one that is a link, gives nothing; unreadable files are left out
// silently. Whatever branch is checked out. `not_in_git_repo`.
Result<std::vector<CommentEntry>> load_comments(RepoSession& session);

// Sets the comment's status and resolution, rewrites its file and commits it "Triage comment
// on <doc id>". In this order: the device key, the resolver's name (comment_author_name),
// ensure_on_main_branch, `comment_invalid` for another status, then the path: plain parts
// separated by "/" (no root, "." or "..", no backslash), below .tarvo/comments/, extension
// json in any case, and no symbolic link on the way, else `invalid_path`; `read_failed` when
// the file cannot be read, `release_invalid` when it is no readable comment (nothing written
// then). "open" clears the four resolution fields; the others record the resolver, the day,
// the trimmed note (none when blank) and the reference as given.
Result<CommentEntry> update_comment_status(RepoSession& session, const CommentTriage& triage, DeviceKeyring& keyring);

// The path after the working-folder root when it lies below it (compared part by part), else
// the whole path; as UTF-8 (bad bytes replaced) with "/" between the parts, backslashes too.
std::string repo_relative_path(const std::filesystem::path& file, const std::filesystem::path& root);

}  // namespace tarvo::core
