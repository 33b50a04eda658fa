/*
 * Turns the draft records into JSON, each overload writing its keys in a fixed order between one
 * begin_object and one end_object. The absent optionals and the lists are left to
 * JsonWriter::field, so no overload here branches on a value: a key is written whether or not its
 * value is there.
 */
#include "commands/lifecycle_answers.hpp"

#include "commands/document_answers.hpp"

namespace tarvo::app {

void write_json(JsonWriter& w, const core::DocumentRef& ref) {
  w.begin_object();
  w.field("doc_id", ref.doc_id);
  w.field("path", ref.path);
  w.field("branch", ref.branch);
  w.end_object();
}

void write_json(JsonWriter& w, const core::DraftSummary& row) {
  w.begin_object();
  w.field("doc_id", row.doc_id);
  w.field("title", row.title);
  w.field("branch", row.branch);
  w.field("addresses", row.addresses);
  w.field("relates_to", row.relates_to);
  w.field("audit_scope", row.audit_scope);
  w.field("audit_date", row.audit_date);
  w.field("auditor", row.auditor);
  w.field("due", row.due);
  w.field("remote", row.remote);
  w.field("author", row.author);
  w.end_object();
}

void write_json(JsonWriter& w, const RepositoryStatus& status) {
  w.begin_object();
  w.field("documents", status.documents);
  w.field("drafts", status.drafts);
  w.field("current_branch", status.current_branch);
  w.end_object();
}

}  // namespace tarvo::app
