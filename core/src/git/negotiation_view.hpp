#pragma once
// A repository for the fetch negotiation: the objects and the configuration of a repository,
// but only its branches as references. libgit2 offers every reference of the repository it
// fetches into as a "have", and inserts each one's commit by date into a list, which for
// thousands of release tags costs time with the square of their count. Every release tag names
// a commit on a branch, so the branches' tips say as much to the server.
//
// A download through the view writes its pack into the shared object database, where the
// repository itself sees it at once; the view's references can be neither written nor deleted.

#include <git2.h>

#include "base/error.hpp"
#include "git/git_ptr.hpp"

namespace tarvo::core {

// The view of `repo` with its `refs/heads/` and `refs/remotes/` references as they stand now.
// `git_failed` when the objects, configuration or references cannot be read.
Result<git_ptr<git_repository>> negotiation_view(git_repository* repo);

}  // namespace tarvo::core
