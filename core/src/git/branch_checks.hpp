#pragma once
// The guard shared by every commit on the main branch (review comments, company settings,
// roster changes).

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "git/session.hpp"

namespace tarvo::core {

// HEAD must be a branch named exactly "main" or "master"; a detached or unborn HEAD and any
// other branch (a draft "wip/…" included) is `not_on_released_branch`. Outside a repository
// `not_in_git_repo`. HEAD is read anew.
Result<void> ensure_on_main_branch(RepoSession& session);

}  // namespace tarvo::core
