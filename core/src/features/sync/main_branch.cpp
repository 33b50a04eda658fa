#include "features/sync/main_branch.hpp"

#include "git/commits.hpp"
#include "git/derived_files.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "base/text.hpp"

namespace tarvo::core {

Result<void> each_branch(git_repository* repo, git_branch_t type,
                         const std::function<Result<void>(std::string_view name, git_reference* ref)>& visit) {
  auto it = TRY(git_out("branches", git_branch_iterator_new, repo, type));
  for (;;) {
    git_branch_t found{};
    const auto next = git_out_code(git_branch_next, &found, it.get());
    if (next.code == GIT_ITEROVER) return {};
    if (next.code != 0) return git_failure("branches");
    git_reference* ref = next.value.get();
    const char* name = nullptr;
    if (git_branch_name(&name, ref) != 0) return git_failure("branch name");
    if (!is_valid_utf8(name)) continue;
    TRY(visit(name, ref));
  }
}

std::optional<std::string> head_short_name(git_repository* repo) {
  const git_ptr<git_reference> head = git_find(git_repository_head, repo);
  if (!head) return std::nullopt;
  const char* name = git_reference_shorthand(head.get());
  if (name == nullptr || !is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

Result<void> move_main(git_repository* repo, const git_oid& commit, git_tree* tree, std::string_view reflog) {
  const auto head = head_short_name(repo);
  const bool checkout = head && *head == "main";
  // A sync killed while it moved the working folder leaves some paths already as in `tree`:
  // they are that sync's own, or equal to what this one writes, so they are finished, not
  // refused; a device must never be kept from syncing by an interrupted sync.
  if (checkout) TRY(move_worktree_to(repo, tree, AlreadyMoved::accepted));
  auto main_ref = TRY(git_out("main", git_reference_lookup, repo, "refs/heads/main"));
  TRY(git_out("move main", git_reference_set_target, main_ref.get(), &commit, std::string(reflog).c_str()));
  if (checkout && git_repository_set_head(repo, "refs/heads/main") != 0) return git_failure("HEAD");
  return {};
}

Result<std::string> move_main_to(git_repository* repo, const git_oid& commit, std::string_view reflog) {
  auto made = TRY(git_out("new main commit", git_commit_lookup, repo, &commit));
  auto tree = TRY(git_out("new main tree", git_commit_tree, made.get()));
  TRY(move_main(repo, commit, tree.get(), reflog));
  return oid_text(commit);
}

}  // namespace tarvo::core
