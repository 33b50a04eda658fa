#pragma once
// Trust files (company settings, signer roster) are read as released: from the tree of the tip
// commit of the local branch main, else master. The working folder's copy stands in only where
// that branch does not carry the file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/git_ptr.hpp"

namespace tarvo::core {

// The raw bytes of `file_name` at the root of the main branch's tip tree. None tells the
// caller to read the working folder instead: neither main nor master exists, the branch does not
// peel to a commit, or the tree has no such entry or it is no blob. Only main is consulted when
// it exists. `git_failed` when the repository cannot be opened or the tip's tree cannot be read.
Result<std::optional<std::string>> read_released_file(const std::filesystem::path& repo_path,
                                                      std::string_view file_name);
// The same in an open repository (only the tip's tree can fail: `git_failed`).
Result<std::optional<std::string>> read_released_file(git_repository* repo, std::string_view file_name);

}  // namespace tarvo::core
