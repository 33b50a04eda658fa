/*
 * Turns a released document into a new draft whose front matter carries the reason for retirement.
 * The checks run from the key and the request to the file's own head, the other documents and the
 * existing drafts. What passes gets a new head over the unchanged body, and create_draft_branch
 * commits it.
 */
#include "lifecycle/retire.hpp"

#include <fmt/core.h>

#include "content/document/document.hpp"
#include "git/repository.hpp"
#include "lifecycle/doc_ids.hpp"
#include "lifecycle/draft_branches.hpp"
#include "base/text.hpp"

namespace tarvo::core {

DocumentMeta retirement_head(DocumentMeta meta, std::string_view reason, std::string_view author,
                             std::string_view created) {
  // A head without a version is bumped from "1.0". The commit message later dereferences the
  // version untested, so it must be set here.
  meta.version = bump_version(meta.version.value_or("1.0"), "major");
  meta.status = "draft";
  meta.author = std::string(author);
  meta.created = std::string(created);
  // These fields describe the release being replaced. A new sign-off field has to join this list,
  // or the draft would carry the old value.
  for (auto* field : {&meta.reviewed_by, &meta.reviewed_at, &meta.approved_by, &meta.approved_at, &meta.next_review,
                      &meta.change_note}) {
    field->reset();
  }
  meta.retired_reason = std::string(reason);
  return meta;
}

Result<DocumentRef> start_retirement_draft(DeviceKeyring& keyring, RepoSession& session, const Retirement& request) {
  const DeviceKey key = TRY(keyring.device_signing_key());
  const std::string_view reason = trim_unicode_whitespace(request.reason);
  if (reason.empty()) return fail(CoreErrorCode::retire_reason_required);

  ParsedDocument document = TRY(read_document(request.doc_path));
  if (!document.meta.doc_id || !is_document_id(*document.meta.doc_id)) {
    return fail(CoreErrorCode::invalid_path, request.doc_path.string());
  }
  const std::string doc_id = *document.meta.doc_id;
  const auto& status = document.meta.status;
  // Tested ahead of the general status check, which would answer not_released for a retired
  // document.
  if (status && *status == "retired") return fail(CoreErrorCode::not_in_force, "retired already");
  if (!status || *status != "released") return fail(CoreErrorCode::not_released);

  // The document's own head can still say released after another one has superseded it, so the
  // whole working folder is consulted.
  const auto documents = TRY(list_worktree_documents_at(TRY(session.root())));
  if (is_superseded_by_released(documents, doc_id)) return fail(CoreErrorCode::not_in_force, "superseded");

  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  git_repository* repo = *opened;
  const auto drafts = TRY(list_local_draft_branches(repo));
  if (draft_list_contains(drafts, doc_id)) return fail(CoreErrorCode::draft_exists, doc_id);

  // The move empties document.meta, and status refers into it, so neither is read afterwards;
  // doc_id is a copy.
  const DocumentMeta meta = retirement_head(std::move(document.meta), reason, request.author, request.created);
  const std::string text = write_front_matter(meta) + document.body;
  const std::string message = fmt::format("Start retirement of {} v{}\n", doc_id, *meta.version);
  return create_draft_branch(repo, doc_id, text, {}, message, request.author, key);
}

}  // namespace tarvo::core
