#include "commands/comment_answers.hpp"

namespace tarvo::app {

void write_json(JsonWriter& w, const core::CommentEntry& entry) {
  w.begin_object();
  w.field("file", entry.file);
  w.field("doc_id", entry.doc_id);
  w.field("doc_version", entry.doc_version);
  w.field("kind", entry.kind);
  w.field("text", entry.text);
  w.field("author", entry.author);
  w.field("created", entry.created);
  w.field("status", entry.status);
  w.field("resolved_by", entry.resolved_by);
  w.field("resolved_on", entry.resolved_on);
  w.field("resolution_note", entry.resolution_note);
  w.field("resolution_ref", entry.resolution_ref);
  w.field("author_verified", entry.author_verified);
  w.field("author_email", entry.author_email);
  w.end_object();
}

}  // namespace tarvo::app
