#include "trust/company/released_file.hpp"

#include <git2.h>

#include <string>

#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"

namespace tarvo::core {

Result<std::optional<std::string>> read_released_file(const std::filesystem::path& repo_path,
                                                      std::string_view file_name) {
  auto repo = open_repository(discovery_start(repo_path));
  if (!repo) return fail(CoreErrorCode::git_failed, repo.error().detail);
  return read_released_file(repo->get(), file_name);
}

Result<std::optional<std::string>> read_released_file(git_repository* repo, std::string_view file_name) {
  git_ptr<git_reference> branch = main_branch_ref(repo);
  if (!branch) return std::optional<std::string>();

  const git_ptr<git_object> peeled = git_find(git_reference_peel, branch.get(), GIT_OBJECT_COMMIT);
  if (!peeled) return std::optional<std::string>();
  const auto* commit = reinterpret_cast<const git_commit*>(peeled.get());

  // One entry read from the tree's bytes: main's root tree holds every document, and parsing
  // it would cost a command in proportion to the repository.
  return read_blob_bytes_at(repo, *git_commit_tree_id(commit), file_name);
}

}  // namespace tarvo::core
