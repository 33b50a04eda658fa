#include "lifecycle/drafts_list.hpp"

#include "base/text.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"

namespace tarvo::core {

Result<std::vector<DraftBranch>> list_draft_branches(git_repository* repo, git_branch_t kind, std::string_view prefix) {
  ensure_git_initialised();
  auto iterator = TRY(git_out("draft branches", git_branch_iterator_new, repo, kind));

  std::vector<DraftBranch> drafts;
  while (true) {
    git_reference* raw_ref = nullptr;
    git_branch_t type{};
    const int rc = git_branch_next(&raw_ref, &type, iterator.get());
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) return git_failure("draft branches");
    git_ptr<git_reference> ref(raw_ref);
    const char* name = nullptr;
    if (git_branch_name(&name, ref.get()) != 0 || name == nullptr) return git_failure("draft branch name");
    const std::string_view branch(name);
    if (!is_valid_utf8(branch) || branch.size() <= prefix.size() || !branch.starts_with(prefix)) continue;
    drafts.push_back({std::string(branch.substr(prefix.size())), std::string(branch)});
  }
  return drafts;
}

Result<std::vector<DraftBranch>> list_local_draft_branches(git_repository* repo) {
  return list_draft_branches(repo, GIT_BRANCH_LOCAL, kDraftBranchPrefix);
}

Result<std::vector<DraftBranch>> list_remote_draft_branches(git_repository* repo) {
  return list_draft_branches(repo, GIT_BRANCH_REMOTE, kRemoteDraftBranchPrefix);
}

}  // namespace tarvo::core
