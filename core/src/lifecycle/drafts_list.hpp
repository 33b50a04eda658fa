#pragma once
// The local draft branches of a repository ("wip/<doc id>").

#include <git2.h>

#include <string>
#include <vector>

#include "base/error.hpp"

namespace tarvo::core {

struct DraftBranch {
  std::string doc_id;  // the branch name after "wip/"; empty for a branch named exactly "wip/"
  std::string branch;  // the full branch name, wip/POL-001

  bool operator==(const DraftBranch&) const = default;
};

// One row per local branch whose name begins with "wip/", in the repository's enumeration
// order; names that are not valid UTF-8 are passed over. A failure to enumerate the branches
// or to read a name is `git_failed`, with no partial list.
Result<std::vector<DraftBranch>> list_local_draft_branches(git_repository* repo);

}  // namespace tarvo::core
