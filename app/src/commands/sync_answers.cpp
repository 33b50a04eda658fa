/*
 * Turns the outcome of one sync into a JSON object, with a second overload for a chain break's
 * commit and reason. Only a sync that succeeded gets here; a failed one is answered as an error by
 * the command.
 */
#include "commands/sync_answers.hpp"

namespace tarvo::app {

void write_json(JsonWriter& w, const core::ChainBreak& broken) {
  w.begin_object();
  w.field("commit", broken.commit);
  w.field("reason", broken.reason);
  w.end_object();
}

// No field call depends on another member: an outcome with main_diverged set still has pushed,
// rejected and the rest written beside it.
void write_json(JsonWriter& w, const core::SyncOutcome& outcome) {
  w.begin_object();
  w.field("pushed", outcome.pushed);
  w.field("rejected", outcome.rejected);
  w.field("main_fast_forwarded", outcome.main_fast_forwarded);
  w.field("main_diverged", outcome.main_diverged);
  w.field("cleaned", outcome.cleaned);
  w.field("comments_merged", outcome.comments_merged);
  w.field("main_refused", outcome.main_refused);
  w.field("main_replayed", outcome.main_replayed);
  w.field("conflicts", outcome.conflicts);
  w.field("released_meanwhile", outcome.released_meanwhile);
  w.field("put_back", outcome.put_back);
  w.field("put_back_refused", outcome.put_back_refused);
  w.field("put_back_files", outcome.put_back_files);
  w.field("main_rolled_back", outcome.main_rolled_back);
  w.field("collided", outcome.collided);
  w.field("set_aside", outcome.set_aside);
  w.field("device_revoked", outcome.device_revoked);
  w.end_object();
}

}  // namespace tarvo::app
