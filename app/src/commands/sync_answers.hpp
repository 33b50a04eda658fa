#pragma once
// The record of the sync command: SyncOutcome (its fields are the core's).

#include "features/sync/sync.hpp"
#include "frame/json_writer.hpp"

namespace tarvo::app {
// commit, reason.
void write_json(JsonWriter& w, const core::ChainBreak& broken);
// pushed, rejected, main_fast_forwarded, main_diverged, cleaned, comments_merged, main_refused, main_replayed,
// conflicts, released_meanwhile.
void write_json(JsonWriter& w, const core::SyncOutcome& outcome);
}  // namespace tarvo::app
