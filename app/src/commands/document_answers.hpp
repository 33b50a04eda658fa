#pragma once
// Serialisers of the document records answered by commands: RepoInfo, DocumentMeta (its JSON
// form), DocumentView and DocumentSummary. Found by argument-dependent lookup through the
// JsonWriter argument.

#include "content/document/document.hpp"
#include "frame/json_writer.hpp"

namespace tarvo::app {

void write_json(JsonWriter& w, const core::RepoInfo& info);
// All 30 keys in declared order; null for an absent text, arrays for the three lists.
void write_json(JsonWriter& w, const core::DocumentMeta& meta);
void write_json(JsonWriter& w, const core::DocumentView& view);
void write_json(JsonWriter& w, const core::DocumentSummary& row);

}  // namespace tarvo::app
