#include "lifecycle/draft_summary.hpp"

#include <algorithm>
#include <thread>

#include "content/frontmatter/reader.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "git/packed_objects.hpp"
#include "git/stored_object.hpp"
#include "git/tree_bytes.hpp"
#include "lifecycle/draft_branches.hpp"
#include "lifecycle/draft_rows.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

// The author name of the branch tip's commit, the branch looked up with its own kind only.
std::optional<std::string> tip_author(git_repository* repo, std::string_view branch, BranchKind kind) {
  if (branch.find('\0') != std::string_view::npos) return std::nullopt;
  const git_branch_t type = kind == BranchKind::local ? GIT_BRANCH_LOCAL : GIT_BRANCH_REMOTE;
  auto ref = git_find(git_branch_lookup, repo, std::string(branch).c_str(), type);
  if (!ref) return std::nullopt;
  auto commit = git_find(git_reference_peel, ref.get(), GIT_OBJECT_COMMIT);
  if (!commit) return std::nullopt;
  const git_signature* author = git_commit_author(reinterpret_cast<const git_commit*>(commit.get()));
  if (author == nullptr || author->name == nullptr || !is_valid_utf8(author->name)) return std::nullopt;
  return std::string(author->name);
}

}  // namespace

namespace {

DraftRowFields fields_of(const std::optional<std::string>& text, std::optional<std::string> author) {
  DocumentMeta meta = text ? parse_document_lenient(*text) : DocumentMeta{};
  return DraftRowFields{
      .title = std::move(meta.title),
      .addresses = std::move(meta.addresses),
      .relates_to = std::move(meta.relates_to),
      .audit_scope = std::move(meta.audit_scope),
      .audit_date = std::move(meta.audit_date),
      .auditor = std::move(meta.auditor),
      .due = std::move(meta.due),
      .author = std::move(author),
  };
}

DraftSummary summary_of(std::string_view doc_id, std::string_view branch, BranchKind kind, DraftRowFields fields) {
  return DraftSummary{
      .doc_id = std::string(doc_id),
      .title = std::move(fields.title),
      .branch = std::string(branch),
      .addresses = std::move(fields.addresses),
      .relates_to = std::move(fields.relates_to),
      .audit_scope = std::move(fields.audit_scope),
      .audit_date = std::move(fields.audit_date),
      .auditor = std::move(fields.auditor),
      .due = std::move(fields.due),
      .remote = kind == BranchKind::remote,
      .author = std::move(fields.author),
  };
}

}  // namespace

DraftSummary draft_summary_row(git_repository* repo, std::string_view doc_id, std::string_view branch,
                               BranchKind kind) {
  return summary_of(doc_id, branch, kind,
                    fields_of(read_file_at_branch(repo, branch, doc_id), tip_author(repo, branch, kind)));
}

DraftSummary draft_summary_row(git_repository* repo, const DraftTip& tip, BranchKind kind, DraftRows& rows) {
  const std::string& doc_id = tip.draft.doc_id;
  if (auto stored = rows.find(tip.tip, doc_id)) {
    rows.use(tip.tip, doc_id, *stored);
    return summary_of(doc_id, tip.draft.branch, kind, std::move(*stored));
  }
  std::optional<std::string> text;
  std::optional<std::string> author;
  git_ptr<git_object> object = git_find(git_object_lookup, repo, &tip.tip, GIT_OBJECT_ANY);
  git_ptr<git_object> commit = object ? git_find(git_object_peel, object.get(), GIT_OBJECT_COMMIT) : nullptr;
  // A tip that does not read may be missing only for now (a fetch under way): nothing is kept.
  if (!commit) return summary_of(doc_id, tip.draft.branch, kind, fields_of(text, std::move(author)));
  const auto* tip_commit = reinterpret_cast<const git_commit*>(commit.get());
  // A name look-up in the root tree only: an id with "/" in it names no entry.
  const std::string file_name = doc_id + ".md";
  bool read_through = true;  // a tree that did not read is no answer to keep
  if (file_name.find('\0') == std::string::npos && file_name.find('/') == std::string::npos) {
    // The row stands for what the tree gave: no memo of the tree is written beside it.
    auto bytes = read_root_blob_bytes(repo, *git_commit_tree_id(tip_commit), file_name);
    if (!bytes) read_through = false;
    else if (*bytes && is_valid_utf8(**bytes)) text = std::move(**bytes);
  }
  const git_signature* signature = git_commit_author(tip_commit);
  if (signature != nullptr && signature->name != nullptr && is_valid_utf8(signature->name)) author = signature->name;
  DraftRowFields fields = fields_of(text, std::move(author));
  if (read_through) rows.use(tip.tip, doc_id, fields);
  return summary_of(doc_id, tip.draft.branch, kind, std::move(fields));
}

namespace {

constexpr std::size_t kMaxReadingThreads = 4;

// What one tip not stored gives before its document is read.
struct PendingRow {
  std::size_t index = 0;  // in the listing
  std::optional<std::string> author{};
  std::optional<TreeEntryRef> entry{};  // the document's entry in the tip's root tree
  bool read_through = true;           // a tree that did not read is no answer to keep
  std::optional<std::string> text{};
  bool read = false;  // the document was read from the packs
};

// The tip's author and its document's entry, read as draft_summary_row reads them; none when the
// tip does not read (a fetch under way): such a row is shown empty and not kept.
std::optional<PendingRow> pending_row(git_repository* repo, git_odb* odb, std::size_t index, const DraftTip& tip) {
  git_ptr<git_object> object = git_find(git_object_lookup, repo, &tip.tip, GIT_OBJECT_ANY);
  git_ptr<git_object> commit = object ? git_find(git_object_peel, object.get(), GIT_OBJECT_COMMIT) : nullptr;
  if (!commit) return std::nullopt;
  const auto* tip_commit = reinterpret_cast<const git_commit*>(commit.get());
  PendingRow row;
  row.index = index;
  const std::string file_name = tip.draft.doc_id + ".md";
  if (odb == nullptr) {
    row.read_through = false;
  } else if (file_name.find('\0') == std::string::npos && file_name.find('/') == std::string::npos) {
    // The root tree read without hashing it again, as read_root_blob_bytes reads it.
    const auto tree = read_stored_object(odb, *git_commit_tree_id(tip_commit));
    const auto entry = tree && tree->type == GIT_OBJECT_TREE ? entry_of_tree_bytes(tree->bytes, file_name)
                                                             : Result<std::optional<TreeEntryRef>>(std::nullopt);
    if (!tree || tree->type != GIT_OBJECT_TREE || !entry) row.read_through = false;
    else if (*entry && is_blob_mode((*entry)->mode)) row.entry = **entry;
  }
  const git_signature* signature = git_commit_author(tip_commit);
  if (signature != nullptr && signature->name != nullptr && is_valid_utf8(signature->name)) row.author = signature->name;
  return row;
}

}  // namespace

std::vector<DraftSummary> draft_summary_rows(git_repository* repo, const std::vector<ListedDraft>& drafts,
                                             DraftRows& rows) {
  std::vector<std::optional<DraftRowFields>> fields(drafts.size());
  std::vector<bool> keep(drafts.size(), false);
  std::vector<PendingRow> pending;
  git_ptr<git_odb> odb = git_find(git_repository_odb, repo);
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    const DraftTip& tip = *drafts[i].tip;
    if (auto stored = rows.find(tip.tip, tip.draft.doc_id)) {
      fields[i] = std::move(*stored);
      keep[i] = true;
    } else if (auto row = pending_row(repo, odb.get(), i, tip)) {
      pending.push_back(std::move(*row));
    } else {
      fields[i] = fields_of(std::nullopt, std::nullopt);
    }
  }
  // The documents from the packs at once, on a few threads; any the packs do not give (a loose
  // one) through libgit2 after.
  std::vector<git_oid> blobs;
  std::vector<std::size_t> blob_rows;
  for (std::size_t p = 0; p < pending.size(); ++p) {
    if (!pending[p].entry) continue;
    blobs.push_back(pending[p].entry->id);
    blob_rows.push_back(p);
  }
  const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  read_packed_blobs(
      repo, blobs,
      [&](std::size_t b, PackedBytes bytes) {
        PendingRow& row = pending[blob_rows[b]];
        if (is_valid_utf8(*bytes)) row.text = *bytes;
        row.read = true;
      },
      std::size_t{16} << 20, std::min(cores, kMaxReadingThreads));
  for (PendingRow& row : pending) {
    if (row.entry && !row.read) {
      if (auto blob = git_find(git_blob_lookup, repo, &row.entry->id)) {
        const std::string_view bytes = blob_bytes(blob.get());
        if (is_valid_utf8(bytes)) row.text = std::string(bytes);
      }
    }
    fields[row.index] = fields_of(row.text, std::move(row.author));
    keep[row.index] = row.read_through;
  }
  std::vector<DraftSummary> summaries;
  summaries.reserve(drafts.size());
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    const DraftTip& tip = *drafts[i].tip;
    if (keep[i]) rows.use(tip.tip, tip.draft.doc_id, *fields[i]);
    summaries.push_back(summary_of(tip.draft.doc_id, tip.draft.branch, drafts[i].kind, std::move(*fields[i])));
  }
  return summaries;
}

}  // namespace tarvo::core
