#pragma once
// The records of the search and diff commands (their fields are the core's).

#include "features/search/search.hpp"
#include "frame/json_writer.hpp"
#include "lifecycle/diff.hpp"

namespace tarvo::app {
void write_json(JsonWriter& w, const core::SearchHit& hit);
void write_json(JsonWriter& w, const core::SearchHitPage& page);
void write_json(JsonWriter& w, const core::DiffLine& line);
void write_json(JsonWriter& w, const core::DocumentDiff& diff);
}  // namespace tarvo::app
