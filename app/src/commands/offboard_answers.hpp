#pragma once
// The record of the wipe command: what the wipe took with it.

#include <string>
#include <vector>

#include "frame/json_writer.hpp"

namespace tarvo::app {

// What the wipe took with it that the company remote never received.
struct LostCommit {
  std::string branch;
  std::string commit;
  std::string subject;
};
struct WipeReport {
  std::vector<LostCommit> unpushed_commits;
  std::vector<std::string> unpushed_drafts;  // document ids of draft branches
  std::vector<std::string> uncommitted_files;
  std::vector<std::string> unpushed_tags;
};

// branch, commit, subject.
void write_json(JsonWriter& w, const LostCommit& commit);
// unpushed_commits, unpushed_drafts, uncommitted_files, unpushed_tags.
void write_json(JsonWriter& w, const WipeReport& report);

}  // namespace tarvo::app
