#pragma once
// The live drafts of a repository: local draft branches "wip/<doc id>" and drafts that exist
// only on the company remote ("origin/wip/<doc id>"), with stale copies of released drafts left
// out; reading a document at a branch tip; abandoning a local draft.
//
// Each operation works in the command's repository; none keeps state.

#include <git2.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/session.hpp"
#include "lifecycle/draft_summary.hpp"
#include "lifecycle/drafts_list.hpp"

namespace tarvo::core {

// Whether some row's doc_id equals the id byte for byte.
bool draft_list_contains(std::span<const DraftBranch> drafts, std::string_view doc_id);

// Whether the branch is a stale copy of a released draft: its tip is exactly the draft head of
// a release record. The checked-out branch never is; neither is a branch that cannot be found
// (as the kind says) or has no direct target. `released_heads` are 40-digit lower-case ids.
bool is_released_draft_tip(const std::optional<std::string>& current_branch, git_repository* repo,
                           std::span<const std::string> released_heads, std::string_view branch, BranchKind kind);

// The live drafts, local and remote-only, sorted by doc_id byte for byte. A remote draft is
// left out when a local draft branch of its id exists (listed or hidden). An unopenable
// repository or a failed branch enumeration is `git_failed`; the errors of the release-tag
// listing and of `head_info` pass through. A row's content never fails the listing.
Result<std::vector<DraftSummary>> list_drafts(RepoSession& session);

// The UTF-8 text of "<doc id>.md" at the root of the tree of the branch's tip, the branch
// looked up as a local branch first and as a remote-tracking branch second. None when the
// branch, its tree or the entry is missing, the entry is no blob, or the text is not UTF-8.
std::optional<std::string> read_file_at_branch(git_repository* repo, std::string_view branch, std::string_view doc_id);

// Deletes the local branch "wip/<doc id>". When it is checked out, the main branch (main,
// else master) is first checked out by force, discarding uncommitted changes, and HEAD points
// at it. No such branch: `git_failed`, nothing changed; checked out with neither main nor
// master: `not_in_git_repo`, nothing changed; any other git failure `git_failed`. A remote copy
// is left alone.
Result<void> abandon_draft_branch(RepoSession& session, std::string_view doc_id);

}  // namespace tarvo::core
