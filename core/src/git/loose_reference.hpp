#pragma once
// Writing one branch or tag, or HEAD, the way git does, without libgit2's reference database:
// before every reference write libgit2 1.5 parses each line of `packed-refs` into a table (to
// find names the new one would collide with), which in a repository of thousands of release tags
// costs a single-document command more than the rest of its work.
//
// A write here takes the reference's own lock `<name>.lock`, created exclusively as git and
// libgit2 create it, so that no two writers of one reference (this program, git, libgit2) ever
// interleave; reads what the reference names under that lock; appends the reflog lines libgit2
// would append (the reference's, and HEAD's when HEAD leads to it); and renames the lock over the
// reference. A lock that is already there is never taken over or removed: the write is refused.
// `packed-refs` is read only when no loose file exists, and is never rewritten: the loose file
// shadows a packed entry, as `git update-ref` leaves it.

#include <git2.h>

#include <expected>
#include <optional>
#include <string_view>

#include "git/repository.hpp"

namespace tarvo::core {

// What the reference must name for a write to go ahead.
struct ReferencePrecondition {
  enum class Kind { anything, absent, names } kind = Kind::anything;
  git_oid id{};

  static ReferencePrecondition anything() { return {}; }
  static ReferencePrecondition absent() { return {Kind::absent, {}}; }
  static ReferencePrecondition naming(const git_oid& id) { return {Kind::names, id}; }
};

// Points the branch or tag `name` ("refs/heads/…", "refs/tags/…") at `target`, as
// git_reference_create_matching would, with `log_message` in the reflog. A reference that names
// `target` already is left as it is, without a reflog line. Failures carry libgit2's codes:
// GIT_ELOCKED (the lock file exists), GIT_EEXISTS (`absent` but it exists), GIT_EMODIFIED (it
// names something else, or is symbolic), GIT_EINVALIDSPEC (not a branch or tag name), GIT_ERROR
// (a collision with another reference's name, or a file that cannot be written).
std::expected<void, GitFailure> write_reference(git_repository* repo, std::string_view name, const git_oid& target,
                                                const ReferencePrecondition& precondition,
                                                std::string_view log_message);

// Deletes the branch or tag `name` and its reflog while it names `expected`, as libgit2 does;
// GIT_ENOTFOUND when it does not exist, GIT_EMODIFIED when it names something else, GIT_ELOCKED.
// False (and nothing changed) when `packed-refs` holds the name: that file must be rewritten,
// which is left to libgit2.
std::expected<bool, GitFailure> delete_loose_reference(git_repository* repo, std::string_view name,
                                                      const git_oid& expected);

// Points HEAD at the branch `branch` ("refs/heads/…") as git_repository_set_head does, with its
// reflog line "checkout: moving from <where HEAD was> to <branch>" (none when the branch has no
// commit yet, and nothing at all when HEAD is there already). The caller makes sure the branch
// is not checked out in a linked working folder.
std::expected<void, GitFailure> point_head_at(git_repository* repo, std::string_view branch);

}  // namespace tarvo::core
