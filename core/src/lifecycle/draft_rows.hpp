#pragma once
// What a draft's tip says about the draft, kept as derived data under `.git/tarvo/drafts/`.
//
// A draft row is read from the document file in the tip commit's tree and from the commit's
// author: both never change for one commit, so the row of (tip commit, doc id) never changes
// either. Each file holds one row, carries the tip's id, the id and a checksum, is written
// atomically and is ignored (and written anew) whenever it does not check out. Deleting the
// folder changes no answer, only the time: a listing then reads every draft's tree again.

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core {

// The fields of a draft row that come from its tip commit.
struct DraftRowFields {
  std::optional<std::string> title;
  std::vector<std::string> addresses;
  std::vector<std::string> relates_to;
  std::optional<std::string> audit_scope;
  std::optional<std::string> audit_date;
  std::optional<std::string> auditor;
  std::optional<std::string> due;
  std::optional<std::string> author;

  bool operator==(const DraftRowFields&) const = default;
};

// The stored row of `doc_id` at the commit `tip`; none when there is none or it does not check
// out (a different id, a different commit, a checksum that does not match, a malformed line).
std::optional<DraftRowFields> load_draft_row(git_repository* repo, const git_oid& tip, std::string_view doc_id);

// Stores the row. A failure to store is no failure: the next listing reads the tip again.
void store_draft_row(git_repository* repo, const git_oid& tip, std::string_view doc_id, const DraftRowFields& row);

// The file the row of `tip` lives in; empty when the repository has no folder of its own.
std::filesystem::path draft_row_file(git_repository* repo, const git_oid& tip);

}  // namespace tarvo::core
