/*
 * Turns an existing document file into the draft of its next version: the body is carried over
 * unchanged and the head is rewritten by new_version_head. start_version_draft reads the file,
 * checks its id and looks for a draft of the same id before it calls create_draft_branch.
 */
#include "lifecycle/new_version.hpp"

#include <fmt/core.h>

#include "content/document/document.hpp"
#include "git/repository.hpp"
#include "lifecycle/doc_ids.hpp"
#include "lifecycle/draft_branches.hpp"

namespace tarvo::core {

DocumentMeta new_version_head(DocumentMeta meta, std::string_view bump, std::string_view author,
                              std::string_view created) {
  meta.version = bump_version(meta.version.value_or("1.0"), bump);
  meta.status = "draft";
  meta.author = std::string(author);
  meta.created = std::string(created);
  // Fields not reset here or set above, such as the title, pass to the new version as they were.
  for (auto* field : {&meta.reviewed_by, &meta.reviewed_at, &meta.approved_by, &meta.approved_at, &meta.next_review,
                      &meta.change_note, &meta.retired_on, &meta.retired_reason}) {
    field->reset();
  }
  return meta;
}

Result<DocumentRef> start_version_draft(DeviceKeyring& keyring, RepoSession& session, const NewVersion& request) {
  const DeviceKey key = TRY(keyring.device_signing_key());
  ParsedDocument document = TRY(read_document(request.doc_path));
  // The id becomes a branch and a file name: only the id form is taken.
  if (!document.meta.doc_id || !is_document_id(*document.meta.doc_id)) {
    return fail(CoreErrorCode::invalid_path, request.doc_path.string());
  }
  // Copied out because document.meta is moved from further down, while the id is still needed for
  // the branch and the message.
  const std::string doc_id = *document.meta.doc_id;

  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  git_repository* repo = *opened;
  const auto drafts = TRY(list_local_draft_branches(repo));
  // Only local branches are compared, so a draft known just as a remote-tracking branch does not
  // stop this one.
  if (draft_list_contains(drafts, doc_id)) return fail(CoreErrorCode::draft_exists, doc_id);

  const DocumentMeta meta = new_version_head(std::move(document.meta), request.bump, request.author, request.created);
  const std::string text = write_front_matter(meta) + document.body;
  // The version can be dereferenced because new_version_head sets it even when the old head had
  // none.
  const std::string message = fmt::format("Start {} v{}\n", doc_id, *meta.version);
  return create_draft_branch(repo, doc_id, text, {}, message, request.author, key);
}

}  // namespace tarvo::core
