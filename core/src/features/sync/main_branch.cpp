#include "features/sync/main_branch.hpp"

#include "git/derived_files.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/worktree_update.hpp"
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
    TRY_VOID(visit(name, ref));
  }
}

std::optional<std::string> head_short_name(git_repository* repo) {
  const git_ptr<git_reference> head = git_find(git_repository_head, repo);
  if (!head) return std::nullopt;
  const char* name = git_reference_shorthand(head.get());
  if (name == nullptr || !is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

namespace {

// Moves the working folder and the index from main's tree to `tree`, only on the paths in which
// the two differ. A sync killed half way through leaves some of those paths already as in
// `tree`; they are that sync's own, or equal to what this one writes, so they are finished, not
// refused: a device must never be kept from syncing by an interrupted sync. Any other change
// on a path in the way is the user's, and stops the move before anything is written.
Result<void> move_main_worktree(git_repository* repo, git_tree* tree) {
  auto head_tree = TRY(git_out("main's tree", git_revparse_single, repo, "HEAD^{tree}"));
  const auto changes = TRY(tree_changes(repo, reinterpret_cast<git_tree*>(head_tree.get()), tree));
  if (changes.empty()) return {};
  auto index = TRY(git_out("index", git_repository_index, repo));
  if (git_index_read(index.get(), /*force=*/0) != 0) return git_failure("read index");
  LibgitMoveIndex moving(index.get());
  if (auto clean = check_changes_apply(repo, moving, changes, AlreadyMoved::accepted); !clean) {
    return fail(CoreErrorCode::git_failed,
                "the working folder has changes that main's new tree would overwrite: " + clean.error().detail);
  }
  TRY_VOID(apply_changes(repo, moving, changes));
  if (git_index_write(index.get()) != 0) return git_failure("write index");
  return {};
}

}  // namespace

Result<void> move_main(git_repository* repo, const git_oid& commit, git_tree* tree, std::string_view reflog) {
  const auto head = head_short_name(repo);
  const bool checkout = head && *head == "main";
  if (checkout) TRY_VOID(move_main_worktree(repo, tree));
  auto main_ref = TRY(git_out("main", git_reference_lookup, repo, "refs/heads/main"));
  TRY_VOID(git_out("move main", git_reference_set_target, main_ref.get(), &commit, std::string(reflog).c_str()));
  if (checkout && git_repository_set_head(repo, "refs/heads/main") != 0) return git_failure("HEAD");
  return {};
}

Result<std::string> move_main_to(git_repository* repo, const git_oid& commit, std::string_view reflog) {
  auto made = TRY(git_out("new main commit", git_commit_lookup, repo, &commit));
  auto tree = TRY(git_out("new main tree", git_commit_tree, made.get()));
  TRY_VOID(move_main(repo, commit, tree.get(), reflog));
  return oid_text(commit);
}

}  // namespace tarvo::core
