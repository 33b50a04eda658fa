#pragma once
// Documents: reading one file into its head and body, the reader's view of it, and the listing
// of every document of the release branch (or of the working folder).
//
// Nothing is cached: every call reads the file, tree or folder again.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "content/frontmatter/meta.hpp"
#include "content/frontmatter/reader.hpp"
#include "git/repository.hpp"
#include "git/session.hpp"

namespace tarvo::core {

// --- Document ids ----------------------------------------------------------------------

// The id form: 2 to 8 upper-case ASCII letters, "-", one or more ASCII digits (POL-001).
bool is_document_id(std::string_view doc_id);

// The document's file name "<doc id>.md". Anything but the id form is `invalid_path`, so an
// id read from a file or an argument never becomes a path of its own making.
Result<std::string> document_file_name(std::string_view doc_id);

// --- Reading ---------------------------------------------------------------------------

// The head and body of a document file. `read_failed` (missing, unreadable, a folder, not
// UTF-8), `frontmatter_invalid`.
Result<ParsedDocument> read_document(const std::filesystem::path& path);

// The body alone; the head is not parsed, so a malformed head does not fail. `read_failed`.
Result<std::string> read_document_body(const std::filesystem::path& path);

// The body of a document file that the editor may load: the file must lie in a repository's
// working folder once links on the way are resolved (`not_in_git_repo`, `invalid_path`) and
// must not itself be a symbolic link (`invalid_path`), so that a committed link named like a
// document never puts another file of the user's into the editor. Then as read_document_body
// (a missing file is `read_failed`).
Result<std::string> read_working_folder_body(const std::filesystem::path& path);

// What the reader pane shows for one document. JSON keys meta, body_html, repo, file_name.
struct DocumentView {
  DocumentMeta meta;
  std::string body_html;
  RepoInfo repo;
  std::string file_name;

  bool operator==(const DocumentView&) const = default;
};

// The view of a document file as it is on disk, with HEAD's branch and commit of the
// repository holding it. Checked in this order: `not_in_git_repo`, `read_failed`,
// `frontmatter_invalid`, `invalid_path` (no final name that is valid UTF-8). The session is the
// one made from the document's path.
Result<DocumentView> load_document_view(RepoSession& session, const std::filesystem::path& path);

// The view of a document text read elsewhere (a release tag, a remote draft), with the file
// name and position the caller gives. `frontmatter_invalid`.
Result<DocumentView> build_document_view(std::string_view text, std::string file_name, RepoInfo repo);

// --- Listing ---------------------------------------------------------------------------

// One listed document: the head's values that lists and dashboards use.
struct DocumentSummary {
  std::string doc_id;
  std::optional<std::string> doc_type;  // doc_id before its first "-"; none without "-"
  std::optional<std::string> title;
  std::optional<std::string> status;
  std::optional<std::string> version;
  std::optional<std::string> supersedes;
  std::string path;  // the file's path in the working folder
  std::vector<std::string> addresses;
  std::optional<std::string> process;
  std::optional<std::string> next_review;
  std::optional<std::string> approved_at;
  std::optional<std::string> author;
  std::vector<std::string> relates_to;
  std::optional<std::string> audit_scope;
  std::optional<std::string> audit_date;
  std::optional<std::string> auditor;
  std::optional<std::string> due;
  std::optional<std::string> effectiveness_on;
  std::optional<std::string> closed_on;
  std::optional<std::string> imported_sha256;

  bool operator==(const DocumentSummary&) const = default;
};

// The row of a parsed head; nothing when the head has no doc_id. Invalid UTF-8 in the path
// becomes U+FFFD.
std::optional<DocumentSummary> document_summary(DocumentMeta meta, const std::filesystem::path& path);

// Every document of the tree at the tip of `main`, else `master`, sorted stably by doc_id
// byte for byte; paths are the working folder's root joined with the file's path in the tree.
// Without either branch, the working folder's documents. `not_in_git_repo`, `git_failed`.
Result<std::vector<DocumentSummary>> list_released_documents(RepoSession& session);

// Told of each document whose blob the listing read (rather than took from its stored listing),
// with its path in the tree, its row and its text; called from the listing's reading threads,
// several at a time.
using ReadDocumentVisitor =
    std::function<void(std::string_view tree_path, const git_oid& blob, const DocumentSummary& row, std::string_view text)>;

// list_released_documents, telling `visit` of each document read: a caller that needs more of
// some documents than their rows reads them once with the listing.
Result<std::vector<DocumentSummary>> list_released_documents(RepoSession& session, const ReadDocumentVisitor& visit);

// Every document of the working folder, sorted the same way. `not_in_git_repo`.
Result<std::vector<DocumentSummary>> list_worktree_documents(const std::filesystem::path& path);
// The same for a known working-folder root.
Result<std::vector<DocumentSummary>> list_worktree_documents_at(const std::filesystem::path& root);

// The skip rules both listings share.
bool is_skipped_folder_name(std::string_view name);
bool is_markdown_file_name(std::string_view name);
// Whether the listing of a tree looks at an entry of this name: a folder's contents, or a file.
bool is_listed_tree_entry(std::string_view name, bool folder);

}  // namespace tarvo::core
