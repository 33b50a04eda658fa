/*
 * Builds the head of an imported draft and commits the draft. The id is fetched first because the
 * front matter, the branch and the commit message all carry it; create_draft_branch then receives
 * the finished text, head and body together, with the files.
 */
#include "features/import/import_meta.hpp"

#include <utility>

#include "git/repository.hpp"
#include "lifecycle/doc_ids.hpp"

namespace tarvo::core {
namespace {

// Copies the view into an owned string, keeping an absent value apart from an empty one.
std::optional<std::string> text_of(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace

DocumentMeta imported_document_meta(const ImportedHead& head) {
  DocumentMeta meta;
  meta.doc_id = std::string(head.doc_id);
  meta.title = std::string(head.title);
  meta.version = "0.1";
  meta.status = "draft";
  meta.author = std::string(head.author);
  meta.created = std::string(head.created);
  meta.supersedes = text_of(head.supersedes);
  meta.legacy_id = text_of(head.legacy_id);
  meta.imported_from = std::string(head.source_name);
  meta.imported_sha256 = std::string(head.source_sha256);
  meta.imported_on = std::string(head.created);
  meta.imported_original = std::string(head.source_asset);
  return meta;
}

Result<DocumentRef> commit_imported_draft(const DeviceKey& key, RepoSession& session, std::string_view doc_type,
                                          ImportedHead head, std::string_view body, std::span<const AssetFile> files,
                                          std::string_view message_start) {
  const std::string doc_id = TRY(next_document_id(session, doc_type));
  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  // `head` is a copy, so the caller's stays as it was. It now views the local `doc_id`, which must
  // live until the front matter is written.
  head.doc_id = doc_id;
  const std::string text = write_front_matter(imported_document_meta(head)) + std::string(body);
  const std::string message = std::string(message_start) + doc_id + "\n";
  return create_draft_branch(*opened, doc_id, text, files, message, head.author, key);
}

}  // namespace tarvo::core
