#pragma once
// The one way a command that changes a repository takes the repository's lock (see
// git/repository_lock.hpp): before its identity step and its work, held until it answers.
//
//   auto hold = hold_repository(repo_path);
//   if (!hold) return app_fail(std::move(hold).error());
//
// A path that lies in no repository gives an empty hold: there is nothing to guard, and the
// command answers for the path as it would without the lock. A lock that stays busy for the
// whole wait is `git_failed`, before anything is read or changed.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "error/app_error.hpp"
#include "git/repository_lock.hpp"
#include "git/session.hpp"

namespace tarvo::app {

using RepositoryHold = std::optional<core::RepositoryLock>;

AppResult<RepositoryHold> hold_repository(const std::filesystem::path& repo_path);
// Through the command's session, so that the lock opens no second repository.
AppResult<RepositoryHold> hold_repository(core::RepoSession& session);

}  // namespace tarvo::app
