#include "git/branch_checks.hpp"

#include "git/repository.hpp"

namespace tarvo::core {

Result<void> ensure_on_main_branch(RepoSession& session) {
  const RepoInfo info = TRY(session.head());
  if (info.branch == "main" || info.branch == "master") return {};
  return fail(CoreErrorCode::not_on_released_branch,
              info.branch ? "HEAD is on " + *info.branch : std::string("HEAD names no branch"));
}

}  // namespace tarvo::core
