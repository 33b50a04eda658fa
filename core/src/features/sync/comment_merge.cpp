#include "features/sync/comment_merge.hpp"

#include <array>
#include <cstdio>
#include <string>

#include "features/sync/main_branch.hpp"
#include "git/commits.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "trust/chain/chain.hpp"
#include "trust/roster/roster_views.hpp"
#include "trust/chain/trusted_people.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

std::optional<git_oid> direct_target(git_repository* repo, const char* name) {
  const git_ptr<git_reference> ref = git_find(git_reference_lookup, repo, name);
  if (!ref) return std::nullopt;
  const git_oid* target = git_reference_target(ref.get());
  if (target == nullptr) return std::nullopt;
  return *target;
}

Result<git_ptr<git_commit>> find_commit(git_repository* repo, const git_oid& id) {
  return git_out("commit", git_commit_lookup, repo, &id);
}

Result<git_ptr<git_tree>> tree_of(const git_commit* commit) { return git_out("tree", git_commit_tree, commit); }

// Every path the local side touched lies in the comments folder (and there is at least one).
Result<bool> only_comment_changes(git_repository* repo, git_tree* base, git_tree* local) {
  auto diff = TRY(git_out("diff", git_diff_tree_to_tree, repo, base, local, nullptr));
  const std::size_t count = git_diff_num_deltas(diff.get());
  if (count == 0) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    const char* old_path = delta->old_file.path;
    const char* new_path = delta->new_file.path;
    if (old_path == nullptr && new_path == nullptr) return false;
    // A path that is not UTF-8 counts as outside the folder.
    for (const char* path : {old_path, new_path}) {
      if (path != nullptr && (!is_valid_utf8(path) || !in_comments_folder(path))) return false;
    }
  }
  return true;
}

}  // namespace

bool in_comments_folder(std::string_view path) {
  constexpr std::string_view kFolder = ".tarvo/comments";
  if (!path.starts_with(kFolder)) return false;
  // ".tarvo/comments" itself or anything below it; ".tarvo/commentsX" is another folder.
  return path.size() == kFolder.size() || path[kFolder.size()] == '/';
}

Result<bool> merge_team_comments(git_repository* repo, const std::filesystem::path& repo_path, DeviceKeyring& keyring) {
  const auto local_id = direct_target(repo, "refs/heads/main");
  const auto remote_id = direct_target(repo, "refs/remotes/origin/main");
  if (!local_id || !remote_id) return false;

  git_oid base_id;
  if (git_merge_base(&base_id, repo, &*local_id, &*remote_id) != 0) return false;

  auto base = TRY(find_commit(repo, base_id));
  auto base_tree = TRY(tree_of(base.get()));
  auto local = TRY(find_commit(repo, *local_id));
  auto local_tree = TRY(tree_of(local.get()));
  // Only what this side changed is judged: the remote may have changed anything.
  if (!TRY(only_comment_changes(repo, base_tree.get(), local_tree.get()))) return false;

  RepoSession session(repo_path);
  auto signer = device_signer_view(session, keyring);
  if (!signer) return false;

  auto remote = TRY(find_commit(repo, *remote_id));
  auto index = TRY(git_out("merge", git_merge_commits, repo, local.get(), remote.get(), nullptr));
  if (git_index_has_conflicts(index.get())) return false;

  git_oid tree_id;
  if (git_index_write_tree_to(&tree_id, index.get(), repo) != 0) return git_failure("write merged tree");
  auto merged_tree = TRY(git_out("merged tree", git_tree_lookup, repo, &tree_id));

  const std::array<const git_commit*, 2> parents{local.get(), remote.get()};
  const git_oid merge_id =
      TRY(write_signed_commit(repo, signer->name, kMergeTeamCommentsMessage, merged_tree.get(), parents, signer->key));

  // The merge must itself pass the chain rule that every device applies to main.
  if (const ChainVerdict verdict = TRY(check_chain(repo, merge_id));
      !verdict.usable() || verdict.is_refused(git_oid_tostr_s(&merge_id))) {
    const std::string line = "[tarvo] sync: the team-comment merge was not made: " + verdict.detail() + "\n";
    std::fputs(line.c_str(), stderr);
    return false;
  }
  TRY(move_main(repo, merge_id, merged_tree.get(), kMergeTeamCommentsReflog));
  return true;
}

}  // namespace tarvo::core
