/*
 * Turns document records into JSON objects, each write_json overload opening an object, writing
 * its members and closing it on the caller's JsonWriter. A DocumentView nests its metadata and
 * repository info, which have overloads of their own here. Keys are spelled out in the code,
 * except for the metadata, whose keys come from core::document_meta_key.
 */
#include "commands/document_answers.hpp"

namespace tarvo::app {

void write_json(JsonWriter& w, const core::RepoInfo& info) {
  w.begin_object();
  w.field("branch", info.branch);
  w.field("short_commit", info.short_commit);
  w.end_object();
}

void write_json(JsonWriter& w, const core::DocumentMeta& meta) {
  w.begin_object();
  // The index is cast straight to the enum, so the field values must run from 0 up to the count
  // without gaps.
  for (std::size_t i = 0; i < core::kDocumentMetaFieldCount; ++i) {
    const auto field = static_cast<core::DocumentMetaField>(i);
    w.key(core::document_meta_key(field));
    // A null list means the field holds a text, whose pointer is dereferenced unchecked: one of
    // the two lookups must answer for each field.
    if (const auto* list = core::document_meta_list(meta, field))
      w.value(*list);
    else
      w.value(*core::document_meta_text(meta, field));
  }
  w.end_object();
}

void write_json(JsonWriter& w, const core::DocumentView& view) {
  w.begin_object();
  w.field("meta", view.meta);
  w.field("body_html", view.body_html);
  w.field("repo", view.repo);
  w.field("file_name", view.file_name);
  w.end_object();
}

void write_json(JsonWriter& w, const core::DocumentSummary& row) {
  w.begin_object();
  w.field("doc_id", row.doc_id);
  w.field("doc_type", row.doc_type);
  w.field("title", row.title);
  w.field("status", row.status);
  w.field("version", row.version);
  w.field("supersedes", row.supersedes);
  w.field("path", row.path);
  w.field("addresses", row.addresses);
  w.field("process", row.process);
  w.field("next_review", row.next_review);
  w.field("approved_at", row.approved_at);
  w.field("author", row.author);
  w.field("relates_to", row.relates_to);
  w.field("audit_scope", row.audit_scope);
  w.field("audit_date", row.audit_date);
  w.field("auditor", row.auditor);
  w.field("due", row.due);
  w.field("effectiveness_on", row.effectiveness_on);
  w.field("closed_on", row.closed_on);
  w.field("imported_sha256", row.imported_sha256);
  w.end_object();
}

}  // namespace tarvo::app
