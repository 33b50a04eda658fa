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
  git_ptr<git_reference> branch = release_branch(repo);
  if (!branch) return std::optional<std::string>();

  git_object* peeled = nullptr;
  if (git_reference_peel(&peeled, branch.get(), GIT_OBJECT_COMMIT) != 0) return std::optional<std::string>();
  git_ptr<git_commit> commit(reinterpret_cast<git_commit*>(peeled));

  git_tree* tree_raw = nullptr;
  if (git_commit_tree(&tree_raw, commit.get()) != 0) return fail(CoreErrorCode::git_failed, git_error_text());
  git_ptr<git_tree> tree(tree_raw);

  const std::string name(file_name);
  git_tree_entry* entry_raw = nullptr;
  if (git_tree_entry_bypath(&entry_raw, tree.get(), name.c_str()) != 0) return std::optional<std::string>();
  git_ptr<git_tree_entry> entry(entry_raw);

  const git_ptr<git_blob> blob = git_find(git_blob_lookup, repo, git_tree_entry_id(entry.get()));
  if (!blob) return std::optional<std::string>();
  return std::optional<std::string>(std::string(blob_bytes(blob.get())));
}

}  // namespace tarvo::core
