// Whether a release tag stands on the main branch. The files of a tag's tree speak for the
// state at the release only then: anyone can tag any commit, also one whose roster they wrote.

#include <string>

#include "git/repository.hpp"
#include "trust/chain/verify_release.hpp"

namespace tarvo::core {

bool release_tag_on_main_branch(const std::filesystem::path& repo_path, std::string_view doc_id,
                                   std::string_view message) {
  auto repo = open_repository(repo_path);
  if (!repo) return false;
  const auto commits = release_tag_commits(repo->get(), doc_id, message);
  return commits && commits_on_main_branch(repo->get(), *commits);
}

}  // namespace tarvo::core
