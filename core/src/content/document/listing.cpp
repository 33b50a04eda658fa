// The document listing: the release branch's tree, or the working folder.

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "content/document/document.hpp"
#include "content/document/listing_memo.hpp"
#include "content/document/walk.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "git/git_call.hpp"
#include "git/packed_objects.hpp"
#include "git/repository.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

void sort_rows(std::vector<DocumentSummary>& rows) {
  const auto by_id = [](const DocumentSummary& a, const DocumentSummary& b) { return a.doc_id < b.doc_id; };
  // Files named after their ids list in id order already: thousands of rows are not moved then.
  if (!std::is_sorted(rows.begin(), rows.end(), by_id)) std::stable_sort(rows.begin(), rows.end(), by_id);
}

// A document file of the release branch's tree: its path in the tree and its blob.
struct TreeDocument {
  std::string path;
  git_oid blob;
};

// The visit of one tree entry: >0 skips a folder's contents, 0 goes on.
int collect_tree_document(const char* folder, const git_tree_entry* entry, void* payload) {
  auto& documents = *static_cast<std::vector<TreeDocument>*>(payload);
  const std::string_view name = git_tree_entry_name(entry);
  if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) return is_listed_tree_entry(name, true) ? 0 : 1;
  if (!is_listed_tree_entry(name, false)) return 0;
  documents.push_back({std::string(folder) + std::string(name), *git_tree_entry_id(entry)});
  return 0;
}

// The row of one document's text; none when it is not UTF-8 or its head has no doc_id.
std::optional<DocumentSummary> summarize_text(const fs::path& root, const TreeDocument& document, std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  return document_summary(parse_document_lenient(text), root / document.path);
}

// The row of one blob read through libgit2; none when it cannot be read (`unreadable` is then
// set), is not UTF-8 or its head has no doc_id.
std::optional<DocumentSummary> summarize_blob(git_repository* repo, const fs::path& root, const TreeDocument& document,
                                              std::atomic<bool>& unreadable, const ReadDocumentVisitor& visit) {
  const git_ptr<git_blob> blob = git_find(git_blob_lookup, repo, &document.blob);
  if (!blob) {
    unreadable.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  auto row = summarize_text(root, document, blob_bytes(blob.get()));
  if (row && visit) visit(document.path, document.blob, *row, blob_bytes(blob.get()));
  return row;
}

constexpr std::size_t kMaxListingThreads = 4;
constexpr std::size_t kDocumentsPerThread = 128;

// Every document's row, in tree order. The blobs are read from the packs first, in pack order
// with their delta bases kept (git/packed_objects.hpp), each head read as its blob comes. A blob
// the packs did not give (a loose one, say) is read through libgit2, on a few helper threads when
// there are many, each through a repository handle of its own (a handle and what it reads are
// never shared between threads). A helper whose handle cannot be opened leaves its share to the
// others; the calling thread always takes part.
std::vector<std::optional<DocumentSummary>> summarize_tree_documents(git_repository* repo, const fs::path& root,
                                                                     const std::vector<TreeDocument>& documents,
                                                                     std::atomic<bool>& unreadable,
                                                                     const ReadDocumentVisitor& visit) {
  std::vector<std::optional<DocumentSummary>> rows(documents.size());
  std::vector<char> done(documents.size(), 0);  // one byte each: written from several threads
  {
    std::vector<git_oid> ids;
    ids.reserve(documents.size());
    for (const TreeDocument& document : documents) ids.push_back(document.blob);
    const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
    read_packed_blobs(
        repo, ids,
        [&](std::size_t i, PackedBytes bytes) {
          rows[i] = summarize_text(root, documents[i], *bytes);
          if (rows[i] && visit) visit(documents[i].path, documents[i].blob, *rows[i], *bytes);
          done[i] = 1;
        },
        std::size_t{16} << 20, std::min(cores, kMaxListingThreads));
  }
  std::vector<std::size_t> left;
  for (std::size_t i = 0; i < documents.size(); ++i)
    if (!done[i]) left.push_back(i);
  if (left.empty()) return rows;

  std::atomic<std::size_t> next{0};
  auto drain = [&](git_repository* handle) {
    for (std::size_t k = next.fetch_add(1, std::memory_order_relaxed); k < left.size();
         k = next.fetch_add(1, std::memory_order_relaxed)) {
      rows[left[k]] = summarize_blob(handle, root, documents[left[k]], unreadable, visit);
    }
  };
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const std::string git_folder = git_repository_path(repo);
  auto helper = [&] {
    try {
      auto own = git_find(git_repository_open_ext, git_folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
      if (!own) return;
      drain(own.get());
    } catch (...) {
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      next.store(left.size(), std::memory_order_relaxed);
    }
  };
  const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  const std::size_t helpers = std::min({cores, kMaxListingThreads, left.size() / kDocumentsPerThread + 1}) - 1;
  std::vector<std::jthread> threads;
  try {
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(helper);
  } catch (const std::system_error&) {
    // Fewer helpers; the calling thread reads what they would have read.
  }
  try {
    drain(repo);
  } catch (...) {
    next.store(left.size(), std::memory_order_relaxed);
    threads.clear();
    throw;
  }
  threads.clear();  // joins the helpers
  if (failure) std::rethrow_exception(failure);
  return rows;
}

// The rows of a stored listing, with their paths below `root`.
std::vector<DocumentSummary> listed_rows(const fs::path& root, std::vector<ListedBlob> listing) {
  std::vector<DocumentSummary> rows;
  rows.reserve(listing.size());
  for (ListedBlob& entry : listing) {
    if (!entry.row) continue;
    entry.row->path = utf8_lossy((root / entry.path).native());
    rows.push_back(std::move(*entry.row));
  }
  return rows;
}

// The release tree's listing read from its blobs, taking over the rows of the blobs that the
// last stored listing holds; stored in turn when every blob could be read.
Result<std::vector<DocumentSummary>> read_tree_listing(git_repository* repo, const fs::path& root, const git_tree* tree,
                                                       const ReadDocumentVisitor& visit) {
  std::vector<TreeDocument> documents;
  if (git_tree_walk(tree, GIT_TREEWALK_PRE, collect_tree_document, &documents) != 0)
    return fail(CoreErrorCode::git_failed, git_error_text());
  std::unordered_map<std::string, std::optional<DocumentSummary>> known;  // by blob id (raw bytes)
  if (auto last = load_last_tree_listing(repo)) {
    for (ListedBlob& entry : *last) {
      known.emplace(std::string(reinterpret_cast<const char*>(entry.blob.id), GIT_OID_RAWSZ), std::move(entry.row));
    }
  }
  const auto key = [](const git_oid& id) { return std::string(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ); };
  std::vector<ListedBlob> listing(documents.size());
  std::vector<TreeDocument> unread;
  std::vector<std::size_t> unread_at;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    listing[i].path = documents[i].path;
    listing[i].blob = documents[i].blob;
    if (auto found = known.find(key(documents[i].blob)); found != known.end()) {
      listing[i].row = found->second;
    } else {
      unread.push_back(documents[i]);
      unread_at.push_back(i);
    }
  }
  std::atomic<bool> unreadable{false};
  auto read_rows = summarize_tree_documents(repo, root, unread, unreadable, visit);
  for (std::size_t j = 0; j < unread.size(); ++j) {
    if (read_rows[j]) read_rows[j]->path.clear();
    listing[unread_at[j]].row = std::move(read_rows[j]);
  }
  // A blob that did not read may be there later: such a listing is not kept.
  if (!unreadable.load()) store_tree_listing(repo, *git_tree_id(tree), listing);
  return listed_rows(root, std::move(listing));
}

std::optional<DocumentSummary> summarize_worktree_file(const fs::path& path) {
  auto document = read_document(path);
  if (!document) return std::nullopt;
  return document_summary(std::move(document->meta), path);
}

}  // namespace

bool is_skipped_folder_name(std::string_view name) {
  if (name.empty() || !is_valid_utf8(name)) return false;
  return name.front() == '.' || name == "target" || name == "dist" || name == "node_modules";
}

bool is_listed_tree_entry(std::string_view name, bool folder) {
  // A hand-made tree can name an entry "../x.md" or "/abs"; joined to the root, such a name
  // would point outside the working folder, so neither it nor anything below it is listed.
  if (name.find('/') != std::string_view::npos) return false;
  if (folder) return !is_skipped_folder_name(name);
  return is_valid_utf8(name) && is_markdown_file_name(name);
}

bool is_markdown_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  return extension == "md" || extension == "markdown";
}

std::optional<DocumentSummary> document_summary(DocumentMeta meta, const fs::path& path) {
  if (!meta.doc_id) return std::nullopt;
  DocumentSummary row;
  row.doc_id = std::move(*meta.doc_id);
  if (const std::size_t dash = row.doc_id.find('-'); dash != std::string::npos) row.doc_type = row.doc_id.substr(0, dash);
  row.title = std::move(meta.title);
  row.status = std::move(meta.status);
  row.version = std::move(meta.version);
  row.supersedes = std::move(meta.supersedes);
  row.path = utf8_lossy(path.native());
  row.addresses = std::move(meta.addresses);
  row.process = std::move(meta.process);
  row.next_review = std::move(meta.next_review);
  row.approved_at = std::move(meta.approved_at);
  row.author = std::move(meta.author);
  row.relates_to = std::move(meta.relates_to);
  row.audit_scope = std::move(meta.audit_scope);
  row.audit_date = std::move(meta.audit_date);
  row.auditor = std::move(meta.auditor);
  row.due = std::move(meta.due);
  row.effectiveness_on = std::move(meta.effectiveness_on);
  row.closed_on = std::move(meta.closed_on);
  row.imported_sha256 = std::move(meta.imported_sha256);
  return row;
}

Result<std::vector<DocumentSummary>> list_released_documents(RepoSession& session) {
  return list_released_documents(session, nullptr);
}

Result<std::vector<DocumentSummary>> list_released_documents(RepoSession& session, const ReadDocumentVisitor& visit) {
  const auto root = TRY(session.root());
  auto repo = session.repository();
  if (!repo) return fail(CoreErrorCode::git_failed, repo.error().detail);
  // The stored listing first: the tree itself is read only when there is none.
  if (const auto tree_id = main_branch_tree_id(*repo)) {
    if (auto rows = load_tree_listing_rows(*repo, *tree_id, root)) {
      sort_rows(*rows);
      return std::move(*rows);
    }
  }
  auto tree = main_branch_tree(*repo);
  if (!tree) return list_worktree_documents_at(root);
  std::vector<DocumentSummary> rows = TRY(read_tree_listing(*repo, root, tree.get(), visit));
  sort_rows(rows);
  return rows;
}

Result<std::vector<DocumentSummary>> list_worktree_documents(const fs::path& path) {
  return list_worktree_documents_at(TRY(repository_root(path)));
}

Result<std::vector<DocumentSummary>> list_worktree_documents_at(const fs::path& root) {
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) canonical_root = root;
  std::vector<DocumentSummary> rows;
  for (const fs::path& file : worktree_markdown_files(root, canonical_root))
    if (auto row = summarize_worktree_file(file)) rows.push_back(std::move(*row));
  sort_rows(rows);
  return rows;
}

}  // namespace tarvo::core
