#include "lifecycle/draft_summary.hpp"

#include "content/frontmatter/reader.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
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

}  // namespace tarvo::core
