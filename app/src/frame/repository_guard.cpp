// Taking a repository's lock for one command.

#include "frame/repository_guard.hpp"

namespace tarvo::app {

AppResult<RepositoryHold> hold_repository(const std::filesystem::path& repo_path) {
  auto lock = core::lock_repository(repo_path);
  if (lock) return RepositoryHold(std::move(*lock));
  if (lock.error().code == core::CoreErrorCode::not_in_git_repo) return RepositoryHold();
  return app_fail(lock.error());
}

AppResult<RepositoryHold> hold_repository(core::RepoSession& session) {
  auto repo = session.repository();
  if (!repo) return RepositoryHold();  // no repository: nothing to guard, as above
  auto lock = core::lock_repository(*repo);
  if (lock) return RepositoryHold(std::move(*lock));
  return app_fail(lock.error());
}

}  // namespace tarvo::app
