#pragma once
// What a repository holds that its company remote does not: the commits of each local branch
// that no remote-tracking branch of `origin` reaches. Asked before a local copy is deleted, so
// that the user learns what goes with it.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tarvo::core {

struct UnpushedCommit {
  std::string branch;   // short name: "main", "wip/<doc id>"
  std::string commit;   // 40 hexadecimal digits
  std::string subject;  // the message's first line
  bool operator==(const UnpushedCommit&) const = default;
};

// Newest first within a branch, branches in name order. A commit on two local branches is
// listed under each. `git_failed` when the repository or its references cannot be read.
Result<std::vector<UnpushedCommit>> unpushed_commits(const std::filesystem::path& repo_path);

}  // namespace tarvo::core
