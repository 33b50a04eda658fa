#pragma once
// The draft branches of a repository: local "wip/<doc id>" and remote-tracking
// "origin/wip/<doc id>", read by one loop.

#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::core {

inline constexpr std::string_view kRemoteDraftBranchPrefix = "origin/wip/";

struct DraftBranch {
  std::string doc_id;  // the branch name after the prefix, never empty
  std::string branch;  // the full short name, wip/POL-001 or origin/wip/POL-001

  bool operator==(const DraftBranch&) const = default;
};

// One row per branch of `kind` whose short name is `prefix` followed by at least one byte, in
// the repository's enumeration order; names that are not valid UTF-8 are passed over. A failure
// to enumerate the branches or to read a name is `git_failed`, with no partial list.
Result<std::vector<DraftBranch>> list_draft_branches(git_repository* repo, git_branch_t kind, std::string_view prefix);

// A draft branch and the commit at its tip.
struct DraftTip {
  DraftBranch draft;
  git_oid tip{};
};

// list_draft_branches with each branch's tip (a symbolic branch: where it leads; one that leads
// nowhere is passed over).
Result<std::vector<DraftTip>> list_draft_tips(git_repository* repo, git_branch_t kind, std::string_view prefix);

// The local ones ("wip/<id>").
Result<std::vector<DraftBranch>> list_local_draft_branches(git_repository* repo);

// The remote-tracking ones ("origin/wip/<id>").
Result<std::vector<DraftBranch>> list_remote_draft_branches(git_repository* repo);

}  // namespace tarvo::core
