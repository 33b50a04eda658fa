#pragma once
// Serialisers of the answers about the ISO 9001:2015 material: readiness (StandardCoverage,
// RequirementStatus) and the knowledge base (ClauseOverviewRow, KnowledgePage,
// KnowledgeSection). Found by argument-dependent lookup through the JsonWriter argument.

#include "features/knowledge/knowledge.hpp"
#include "features/readiness/readiness.hpp"
#include "frame/json_writer.hpp"

namespace tarvo::app {

// standard, title, covered, applicable, percent, requirements.
void write_json(JsonWriter& w, const core::StandardCoverage& coverage);
// clause, title, summary, kind, conditional, group, state, doc_id, justification.
void write_json(JsonWriter& w, const core::RequirementStatus& row);
// clause, title, node_id, node_title.
void write_json(JsonWriter& w, const core::ClauseOverviewRow& row);
// id, title, clauses, sections.
void write_json(JsonWriter& w, const core::KnowledgePage& page);
// key, profile, html.
void write_json(JsonWriter& w, const core::KnowledgeSection& section);

}  // namespace tarvo::app
