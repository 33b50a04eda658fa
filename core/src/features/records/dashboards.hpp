#pragma once
// The record dashboards besides the audit programme: every release as a time line, the state of
// the management review (clause 9.3), and the action items written into record documents.
// Read-only; every call reads the repository afresh. "Today" always comes from the caller.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "content/frontmatter/guidance.hpp"
#include "git/session.hpp"

namespace tarvo::core {

struct ReleaseActivity {
  std::string doc_id{};
  std::string version{};
  std::int64_t signed_at = 0;

  bool operator==(const ReleaseActivity&) const = default;
};

struct LastReview {
  std::string doc_id{};
  std::optional<std::string> version{};
  std::string approved_at{};
  std::string path{};

  bool operator==(const LastReview&) const = default;
};

struct DraftRef {
  std::string doc_id{};
  std::string branch{};

  bool operator==(const DraftRef&) const = default;
};

struct ManagementReviewStatus {
  std::uint32_t cadence_months = 12;
  std::optional<LastReview> last_review{};
  std::optional<std::string> due_on{};
  bool overdue = false;
  std::optional<DraftRef> draft{};

  bool operator==(const ManagementReviewStatus&) const = default;
};

// The row of one release tag "release/<doc id>/<version>" (the version keeps any further "/");
// none for a name of fewer than three pieces or a message whose record does not read.
std::optional<ReleaseActivity> release_activity_row(std::string_view tag_name, std::string_view message);

// Every release, newest signature first; equal times keep the tag listing's order.
// `not_in_git_repo`, `git_failed`.
Result<std::vector<ReleaseActivity>> list_release_activity(RepoSession& session);

// The last released review (greatest `approved_at`; on a tie the later id), its due date by the
// review cadence, overdue when due before `today`, and the first draft addressing 9.3.
Result<ManagementReviewStatus> compute_management_review_status(RepoSession& session, std::string_view today);

// The action lines of released records (read from the release branch, else the working folder),
// then those of record drafts (at their branch tips), each in list and line order.
Result<std::vector<ActionItem>> collect_action_items(RepoSession& session);

}  // namespace tarvo::core
