/*
 * Finds draft branches by reading one reference folder and cutting the document id out of each
 * reference name. list_draft_tips does the reading; list_draft_branches drops the commit ids from
 * its answer, and the local and remote variants only choose the branch kind and prefix.
 */
#include "lifecycle/drafts_list.hpp"

#include "base/text.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/reference_folder.hpp"
#include "git/repository.hpp"

namespace tarvo::core {

Result<std::vector<DraftTip>> list_draft_tips(git_repository* repo, git_branch_t kind, std::string_view prefix) {
  ensure_git_initialised();
  // The branches' own folder only: iterating the branches would read every reference, the
  // thousands of release tags included.
  const std::string folder = std::string(kind == GIT_BRANCH_REMOTE ? "refs/remotes/" : "refs/heads/") + std::string(prefix);
  const auto refs = references_in_folder(repo, folder);
  if (!refs) return fail(CoreErrorCode::git_failed, "draft branches: " + refs.error().detail);
  std::vector<DraftTip> drafts;
  for (const FolderReference& ref : *refs) {
    // Cuts off the leading "refs/heads/" or "refs/remotes/" but keeps the prefix: for
    // refs/heads/wip/POL-001 the folder has 15 bytes and the prefix 4, so the cut at 11 leaves
    // wip/POL-001.
    const std::string_view branch = std::string_view(ref.name).substr(folder.size() - prefix.size());
    // The size test keeps the doc id below from being empty.
    if (!is_valid_utf8(branch) || branch.size() <= prefix.size()) continue;
    drafts.push_back({{std::string(branch.substr(prefix.size())), std::string(branch)}, ref.target});
  }
  return drafts;
}

Result<std::vector<DraftBranch>> list_draft_branches(git_repository* repo, git_branch_t kind, std::string_view prefix) {
  std::vector<DraftBranch> drafts;
  for (DraftTip& tip : TRY(list_draft_tips(repo, kind, prefix))) drafts.push_back(std::move(tip.draft));
  return drafts;
}

Result<std::vector<DraftBranch>> list_local_draft_branches(git_repository* repo) {
  return list_draft_branches(repo, GIT_BRANCH_LOCAL, kDraftBranchPrefix);
}

Result<std::vector<DraftBranch>> list_remote_draft_branches(git_repository* repo) {
  return list_draft_branches(repo, GIT_BRANCH_REMOTE, kRemoteDraftBranchPrefix);
}

}  // namespace tarvo::core
