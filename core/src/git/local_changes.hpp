#pragma once
// What a repository holds that only this device has, beyond unpushed commits: files changed in
// the working folder and not committed, and release tags the company remote cannot have yet.
// Asked before a local copy is deleted, so that the user learns what goes with it.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tarvo::core {

struct LocalOnlyChanges {
  std::vector<std::string> uncommitted_files;  // paths relative to the working folder, sorted
  std::vector<std::string> unpushed_tags;      // tag names, sorted
};

// Reads the repository whose working folder is exactly `repo_path` (no search upwards).
// A tag counts as unpushed when no remote-tracking branch of `origin` contains its commit: the
// remote cannot hold a release of a commit it never received. (A tag on a commit the remote has
// is taken to have gone with it: sync pushes both together.) `git_failed` naming the step.
Result<LocalOnlyChanges> local_only_changes(const std::filesystem::path& repo_path);

}  // namespace tarvo::core
