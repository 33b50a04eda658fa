#include "git/branch_checks.hpp"

#include "git/repository.hpp"
#include "trust/roster/roster_views.hpp"

namespace tarvo::core {

Result<void> ensure_on_main_branch(const std::filesystem::path& repo_path) {
  const RepoInfo info = TRY(head_info(repo_path));
  if (info.branch == "main" || info.branch == "master") return {};
  return fail(CoreErrorCode::not_on_released_branch,
              info.branch ? "HEAD is on " + *info.branch : std::string("HEAD names no branch"));
}

Result<std::string> comment_author_name(const std::filesystem::path& repo_path, DeviceKeyring& keyring) {
  const std::string public_key = TRY(keyring.load_device_public_key());
  return signer_name_or_default(TRY(signer_view_for_key(repo_path, public_key)));
}

}  // namespace tarvo::core
