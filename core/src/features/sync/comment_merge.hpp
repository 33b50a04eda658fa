#pragma once
// Two devices that comment between syncs end up with diverged `main` branches, because every
// review comment is its own commit on `main`. When everything this device changed since the
// common ancestor lies in the comments folder, the two sides are joined by a signed merge
// commit; any other divergence is left for a person to resolve.

#include <git2.h>

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

inline constexpr std::string_view kMergeTeamCommentsMessage = "Merge team comments\n";
inline constexpr std::string_view kMergeTeamCommentsReflog = "tarvo: merge team comments";

// Whether a "/"-separated repository path lies in `.tarvo/comments` (its first two components,
// compared exactly).
bool in_comments_folder(std::string_view path);

// Merges `refs/remotes/origin/main` into `refs/heads/main` with a signed merge commit (local
// first parent) and moves `main` to it; the working folder follows when HEAD is `main`.
// False, with nothing moved, when the case does not apply: a branch missing, no merge base, no
// local change or one outside the comments folder, a device without key or roster entry, a
// conflict. `git_failed` for git failures, `signing_failed` when signing fails.
Result<bool> merge_team_comments(git_repository* repo, const std::filesystem::path& repo_path, DeviceKeyring& keyring);

}  // namespace tarvo::core
