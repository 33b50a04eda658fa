/*
 * Turns the readiness and knowledge-base records into JSON objects, with keys in the order of the
 * calls. Each overload opens an object, writes its members and closes it again, so the begin and
 * end calls must stay paired. No value is computed or translated here: texts arrive in the
 * language the core chose.
 */
#include "commands/standard_answers.hpp"

namespace tarvo::app {

void write_json(JsonWriter& w, const core::StandardCoverage& coverage) {
  w.begin_object();
  w.field("standard", coverage.standard);
  w.field("title", coverage.title);
  w.field("covered", coverage.covered);
  w.field("applicable", coverage.applicable);
  // Written as the core gives it, not derived here from covered and applicable, so the three agree
  // only as far as the core makes them.
  w.field("percent", coverage.percent);
  w.field("requirements", coverage.requirements);
  w.end_object();
}

void write_json(JsonWriter& w, const core::RequirementStatus& row) {
  w.begin_object();
  w.field("clause", row.clause);
  w.field("title", row.title);
  w.field("summary", row.summary);
  w.field("kind", row.kind);
  w.field("conditional", row.conditional);
  w.field("group", row.group);
  w.field("state", row.state);
  w.field("doc_id", row.doc_id);
  w.field("justification", row.justification);
  w.end_object();
}

void write_json(JsonWriter& w, const core::ClauseOverviewRow& row) {
  w.begin_object();
  w.field("clause", row.clause);
  w.field("title", row.title);
  w.field("node_id", row.node_id);
  w.field("node_title", row.node_title);
  w.end_object();
}

void write_json(JsonWriter& w, const core::KnowledgePage& page) {
  w.begin_object();
  w.field("id", page.id);
  w.field("title", page.title);
  w.field("clauses", page.clauses);
  w.field("sections", page.sections);
  w.end_object();
}

void write_json(JsonWriter& w, const core::KnowledgeSection& section) {
  w.begin_object();
  w.field("key", section.key);
  w.field("profile", section.profile);
  w.field("html", section.html);
  w.end_object();
}

}  // namespace tarvo::app
