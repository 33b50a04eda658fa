#pragma once
// Guards and names shared by every commit on the released branch (review comments, company
// settings, roster changes).

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

// HEAD must be a branch named exactly "main" or "master"; a detached or unborn HEAD and any
// other branch (a draft "wip/…" included) is `not_on_released_branch`. Outside a repository
// `not_in_git_repo`.
Result<void> ensure_on_main_branch(const std::filesystem::path& repo_path);

// The name of the released roster entry that holds this device's public key, else the product
// word "tarvo". The errors of the keyring and of the roster look-up pass through.
Result<std::string> comment_author_name(const std::filesystem::path& repo_path, DeviceKeyring& keyring);

}  // namespace tarvo::core
