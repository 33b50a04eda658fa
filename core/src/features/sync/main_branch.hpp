#pragma once
// The two git steps the sync repeats: walking the branches of one kind, and moving `main` to a
// new commit with the working folder following when `main` is checked out.

#include <git2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::core {

// Calls `visit` with the name (as libgit2 gives it: "wip/X", "origin/wip/X") and the reference of
// every branch of `type`, in libgit2's order; names that are not UTF-8 are passed over. A failed
// iteration or name read is `git_failed`; a failure of `visit` ends the walk with it.
Result<void> each_branch(git_repository* repo, git_branch_t type,
                         const std::function<Result<void>(std::string_view name, git_reference* ref)>& visit);

// The short name of HEAD; none when HEAD cannot be read or the name is not UTF-8.
std::optional<std::string> head_short_name(git_repository* repo);

// Moves `refs/heads/main` to `commit` (whose tree is `tree`) with the reflog message. When HEAD is
// `main`, the tree is first checked out safely: a file changed in the working folder is never
// overwritten, the move fails instead (`git_failed`) and `main` stays where it was.
Result<void> move_main(git_repository* repo, const git_oid& commit, git_tree* tree, std::string_view reflog);

// The same for a commit of the repository, its tree read from it; answers the commit's id as 40
// hex digits. `git_failed` also when the commit does not read.
Result<std::string> move_main_to(git_repository* repo, const git_oid& commit, std::string_view reflog);

}  // namespace tarvo::core
