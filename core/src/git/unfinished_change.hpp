#pragma once
// What a change killed half-way leaves behind, and its clearing by the next change.
//
// A change holds the repository lock (git/repository_lock.hpp) for its whole run. While it
// holds it, a marker file in `.git/tarvo/` names its process and its git folder; a change that
// ends in any way but being killed removes the marker before it lets go of the lock. So the
// next holder that finds a marker knows that its writer was killed while changing, and that
// nobody holds the lock now. It then removes what that change can have left:
// - lock files (`<name>.lock`, left by libgit2 when killed between locking a file and
//   renaming it into place) of the references the program writes: the main branch, the draft
//   branches `refs/heads/wip/*`, the release tags `refs/tags/release/*`, and of
//   `packed-refs`, and that worktree's `index` and `HEAD`;
// - temporary files of its atomic writes (named after its process, see base/fs.hpp) in that
//   working folder and under `.git/tarvo/`.
// Only files written since the marker are touched: one that is older was there before the
// killed change began, which could then not have taken it (libgit2 never locks over a lock
// file), so it belongs to someone else, a git command for one. Other references' lock files are
// never touched.

#include <git2.h>

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::core {

inline constexpr std::string_view kUnfinishedChangeFileName = "unfinished-change";

// With the repository lock just taken: clears what a killed change left (when a marker is
// found), then writes this change's marker. Answers the marker's path, to pass to end_change.
// A leftover that cannot be removed stays (the change then fails on it as before);
// `git_failed` only when the marker cannot be written.
Result<std::filesystem::path> begin_change(git_repository* repo);

// Before the repository lock is let go: the change is over.
void end_change(const std::filesystem::path& marker) noexcept;

}  // namespace tarvo::core
