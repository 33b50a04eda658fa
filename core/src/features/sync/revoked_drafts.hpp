#pragma once
// A teammate's draft that a revoked key worked on: the company's devices mark it, so that
// nobody takes over the work of a member offboarded for cause without knowing.

#include <git2.h>

#include <string_view>

#include "base/error.hpp"

namespace tarvo::core {

// Whether a commit of the remote-tracking draft "origin/wip/<doc id>" that `main` lacks is
// signed by a key the trusted roster of `main` revokes. False for an id not of the id form, a
// draft that is not there, or a `main` whose history is not this repository's. `git_failed`.
Result<bool> remote_draft_author_revoked(git_repository* repo, std::string_view doc_id);

}  // namespace tarvo::core
