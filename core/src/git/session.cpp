#include "git/session.hpp"

#include <string>

namespace tarvo::core {

Result<git_repository*> RepoSession::repository() {
  if (!repo_) {
    repo_.emplace(open_repository(discovery_start(path_)));
    if (*repo_) ++opens_;
  }
  if (!*repo_) return std::unexpected((*repo_).error());
  return (*repo_)->get();
}

Result<std::filesystem::path> RepoSession::root() { return working_folder_root(TRY(repository())); }

Result<RepoInfo> RepoSession::head() { return head_info(TRY(repository())); }

}  // namespace tarvo::core
