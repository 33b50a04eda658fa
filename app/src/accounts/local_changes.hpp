#pragma once
// What a repository holds that only this device has, beyond unpushed commits: files changed in
// the working folder and not committed, and release tags the company remote cannot have yet.
// Asked before a local copy is deleted, so that the user learns what goes with it.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::app {

struct LocalOnlyChanges {
  std::vector<std::string> uncommitted_files;  // paths relative to the working folder, sorted
  std::vector<std::string> unpushed_tags;      // tag names, sorted
};

// A tag counts as unpushed when no remote-tracking branch of `origin` contains its commit: the
// remote cannot hold a release of a commit it never received. (A tag on a commit the remote has
// is taken to have gone with it: sync pushes both together.) libgit2's message on failure.
std::expected<LocalOnlyChanges, std::string> local_only_changes(const std::filesystem::path& repo_path);

}  // namespace tarvo::app
