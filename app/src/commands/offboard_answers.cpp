/*
 * Writes the wipe's report as one JSON object: unpushed_commits is a list of LostCommit records,
 * each written by the first overload, and the other lists hold plain strings.
 */
#include "commands/offboard_answers.hpp"

namespace tarvo::app {

void write_json(JsonWriter& w, const LostCommit& commit) {
  w.begin_object();
  w.field("branch", commit.branch);
  w.field("commit", commit.commit);
  w.field("subject", commit.subject);
  w.end_object();
}

void write_json(JsonWriter& w, const WipeReport& report) {
  w.begin_object();
  w.field("unpushed_commits", report.unpushed_commits);
  w.field("unpushed_drafts", report.unpushed_drafts);
  w.field("uncommitted_files", report.uncommitted_files);
  w.field("unpushed_tags", report.unpushed_tags);
  w.end_object();
}

}  // namespace tarvo::app
