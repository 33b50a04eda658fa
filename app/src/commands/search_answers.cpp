/*
 * Turns search hits, hit pages and document diffs into JSON objects, one key per core member. The
 * core types live in another namespace, so these overloads are found through the JsonWriter
 * argument. Nothing is counted or filtered here: values go out as the core set them.
 */
#include "commands/search_answers.hpp"

namespace tarvo::app {

void write_json(JsonWriter& w, const core::SearchHit& hit) {
  w.begin_object();
  w.field("doc_id", hit.doc_id);
  w.field("title", hit.title);
  w.field("doc_type", hit.doc_type);
  w.field("process", hit.process);
  w.field("path", hit.path);
  w.field("title_match", hit.title_match);
  w.field("snippets", hit.snippets);
  w.field("draft", hit.draft);
  w.end_object();
}

void write_json(JsonWriter& w, const core::SearchHitPage& page) {
  w.begin_object();
  w.field("released", page.released);
  w.field("released_count", page.released_count);
  w.field("drafts", page.drafts);
  w.field("draft_count", page.draft_count);
  w.end_object();
}

void write_json(JsonWriter& w, const core::DiffLine& line) {
  w.begin_object();
  // The kind goes out as the core's text for it, not as the enum's number, so reordering the
  // enumerators leaves the JSON unchanged.
  w.field("kind", core::diff_line_kind_text(line.kind));
  w.field("text", line.text);
  w.end_object();
}

void write_json(JsonWriter& w, const core::DocumentDiff& diff) {
  w.begin_object();
  w.field("body", diff.body);
  w.field("clauses_added", diff.clauses_added);
  w.field("clauses_removed", diff.clauses_removed);
  w.field("guidance", diff.guidance);
  w.field("retires", diff.retires);
  w.end_object();
}

}  // namespace tarvo::app
