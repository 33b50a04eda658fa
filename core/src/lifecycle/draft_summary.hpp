#pragma once
// One row of the draft list: what the document at the tip of a draft branch says about itself,
// and who made the branch's latest commit.

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lifecycle/drafts_list.hpp"

namespace tarvo::core {

// Where a draft branch lives: a local branch "wip/<id>" or a remote-tracking "origin/wip/<id>".
enum class BranchKind : std::uint8_t { local, remote };

// JSON keys in field order; every key is written, unset values as null.
struct DraftSummary {
  std::string doc_id{};
  std::optional<std::string> title{};
  std::string branch{};
  std::vector<std::string> addresses{};
  std::vector<std::string> relates_to{};
  std::optional<std::string> audit_scope{};
  std::optional<std::string> audit_date{};
  std::optional<std::string> auditor{};
  std::optional<std::string> due{};
  bool remote = false;
  std::optional<std::string> author{};  // author name of the branch tip's commit

  bool operator==(const DraftSummary&) const = default;
};

// The row of one draft branch. Never fails: a missing branch or file, a text that is not UTF-8
// or a head that does not read leaves the head's fields empty; a tip that cannot be found or an
// author name that is not UTF-8 leaves `author` absent. The author is looked up with `kind`
// only; the document as `read_file_at_branch` finds it.
DraftSummary draft_summary_row(git_repository* repo, std::string_view doc_id, std::string_view branch,
                               BranchKind kind);

class DraftRows;

// The same row from the branch's tip as the listing found it, without looking the branch up:
// taken from the listing's stored `rows` when they hold it, read from the tip otherwise; either
// way noted in `rows` for the listing to store once at its end.
DraftSummary draft_summary_row(git_repository* repo, const DraftTip& tip, BranchKind kind, DraftRows& rows);

// A listed draft: its tip as the listing found it, and where it lives.
struct ListedDraft {
  const DraftTip* tip;
  BranchKind kind;
};

// The rows of many drafts, in their order, each as draft_summary_row gives it; the documents of
// the tips not stored in `rows` are read together from the packs (their chains' bases once).
std::vector<DraftSummary> draft_summary_rows(git_repository* repo, const std::vector<ListedDraft>& drafts,
                                             DraftRows& rows);

}  // namespace tarvo::core
