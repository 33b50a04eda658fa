#include "lifecycle/drafts_list.hpp"

#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "base/text.hpp"

namespace tarvo::core {

Result<std::vector<DraftBranch>> list_local_draft_branches(git_repository* repo) {
  ensure_git_initialised();
  git_branch_iterator* iterator_raw = nullptr;
  if (git_branch_iterator_new(&iterator_raw, repo, GIT_BRANCH_LOCAL) != 0)
    return fail(CoreErrorCode::git_failed, git_error_text());
  git_ptr<git_branch_iterator> iterator(iterator_raw);

  std::vector<DraftBranch> drafts;
  while (true) {
    git_reference* ref_raw = nullptr;
    git_branch_t type{};
    const int rc = git_branch_next(&ref_raw, &type, iterator.get());
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) return fail(CoreErrorCode::git_failed, git_error_text());
    git_ptr<git_reference> ref(ref_raw);
    const char* name = nullptr;
    if (git_branch_name(&name, ref.get()) != 0 || name == nullptr)
      return fail(CoreErrorCode::git_failed, git_error_text());
    const std::string_view branch(name);
    if (!is_valid_utf8(branch) || !branch.starts_with(kDraftBranchPrefix)) continue;
    drafts.push_back({std::string(branch.substr(kDraftBranchPrefix.size())), std::string(branch)});
  }
  return drafts;
}

}  // namespace tarvo::core
