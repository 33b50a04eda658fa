/*
 * Turns the dashboard records computed by the core into JSON objects, with one write_json overload
 * for each record type. An overload opens an object on the shared writer, writes its fields in a
 * fixed order and closes it again, so the writer is the only state involved. Larger records pass
 * their nested members whole to the same field call. Nothing is calculated, filtered or sorted
 * here.
 */
#include "commands/record_answers.hpp"

namespace tarvo::app {

// The keys are string literals, so renaming a core member does not change the answer, while
// editing a literal changes what readers of the JSON find.
void write_json(JsonWriter& w, const core::ReleaseActivity& row) {
  w.begin_object();
  w.field("doc_id", row.doc_id);
  w.field("version", row.version);
  w.field("signed_at", row.signed_at);
  w.end_object();
}

void write_json(JsonWriter& w, const core::ProcessCoverage& row) {
  w.begin_object();
  w.field("process", row.process);
  w.field("state", row.state);
  w.field("doc_id", row.doc_id);
  w.end_object();
}

void write_json(JsonWriter& w, const core::AuditEntry& audit) {
  w.begin_object();
  w.field("doc_id", audit.doc_id);
  w.field("title", audit.title);
  w.field("scope", audit.scope);
  w.field("date", audit.date);
  w.field("auditor", audit.auditor);
  w.field("state", audit.state);
  w.field("path", audit.path);
  w.field("branch", audit.branch);
  w.field("capas", audit.capas);
  w.end_object();
}

// The flags closed, overdue and draft are written as they arrive: due is not compared with any
// date here.
void write_json(JsonWriter& w, const core::CapaEntry& capa) {
  w.begin_object();
  w.field("doc_id", capa.doc_id);
  w.field("title", capa.title);
  w.field("owner", capa.owner);
  w.field("due", capa.due);
  w.field("relates_to", capa.relates_to);
  w.field("closed", capa.closed);
  w.field("overdue", capa.overdue);
  w.field("draft", capa.draft);
  w.field("path", capa.path);
  w.field("branch", capa.branch);
  w.end_object();
}

// The rows go to field as whole members, so this function opens and closes only the outer object.
void write_json(JsonWriter& w, const core::AuditProgramme& programme) {
  w.begin_object();
  w.field("cycle_months", programme.cycle_months);
  w.field("processes", programme.processes);
  w.field("audits", programme.audits);
  w.field("capas", programme.capas);
  w.field("auditors_recorded", programme.auditors_recorded);
  w.end_object();
}

void write_json(JsonWriter& w, const core::LastReview& review) {
  w.begin_object();
  w.field("doc_id", review.doc_id);
  w.field("version", review.version);
  w.field("approved_at", review.approved_at);
  w.field("path", review.path);
  w.end_object();
}

void write_json(JsonWriter& w, const core::DraftRef& draft) {
  w.begin_object();
  w.field("doc_id", draft.doc_id);
  w.field("branch", draft.branch);
  w.end_object();
}

// As for a CAPA case, overdue is the core's verdict and is not derived from due_on here.
void write_json(JsonWriter& w, const core::ManagementReviewStatus& status) {
  w.begin_object();
  w.field("cadence_months", status.cadence_months);
  w.field("last_review", status.last_review);
  w.field("due_on", status.due_on);
  w.field("overdue", status.overdue);
  w.field("draft", status.draft);
  w.end_object();
}

void write_json(JsonWriter& w, const core::ActionItem& item) {
  w.begin_object();
  w.field("doc_id", item.doc_id);
  w.field("doc_title", item.doc_title);
  w.field("text", item.text);
  w.field("owner", item.owner);
  w.field("due", item.due);
  w.field("done", item.done);
  w.field("draft", item.draft);
  w.end_object();
}

}  // namespace tarvo::app
