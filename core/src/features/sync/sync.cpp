#include "features/sync/sync.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_set>

#include "features/remote/callbacks.hpp"
#include "features/remote/operations.hpp"
#include "features/remote/origin.hpp"
#include "features/remote/push.hpp"
#include "features/remote/release_tags.hpp"
#include "features/remote/transport.hpp"
#include "features/sync/comment_merge.hpp"
#include "features/sync/main_branch.hpp"
#include "features/sync/released_drafts.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "git/repository_lock.hpp"
#include "trust/chain/restore.hpp"

namespace tarvo::core {
namespace {

using HeadSet = std::unordered_set<std::string>;

std::string oid_hex(const git_oid& oid) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &oid);
  return text;
}

bool released(const HeadSet& heads, const git_reference* ref) {
  const git_oid* target = git_reference_target(ref);
  return target != nullptr && heads.contains(oid_hex(*target));
}

// Deletes the local draft branches whose tip is released (never the checked-out one) and
// answers their names, in libgit2's order.
Result<std::vector<std::string>> delete_local_released_drafts(git_repository* repo, const HeadSet& heads) {
  const auto current = head_short_name(repo);
  std::vector<std::string> deleted;
  TRY_VOID(each_branch(repo, GIT_BRANCH_LOCAL, [&](std::string_view branch, git_reference* ref) -> Result<void> {
    if (!branch.starts_with("wip/") || (current && *current == branch) || !released(heads, ref)) return {};
    if (git_branch_delete(ref) != 0) return git_failure("delete branch");
    deleted.emplace_back(branch);
    return {};
  }));
  return deleted;
}

// The names "wip/<doc id>" of remote-tracking drafts whose tip is released.
Result<std::vector<std::string>> remote_released_drafts(git_repository* repo, const HeadSet& heads) {
  std::vector<std::string> names;
  TRY_VOID(each_branch(repo, GIT_BRANCH_REMOTE, [&](std::string_view branch, git_reference* ref) -> Result<void> {
    if (branch.starts_with("origin/wip/") && released(heads, ref)) names.emplace_back(branch.substr(7));
    return {};
  }));
  return names;
}

// Deletes the drafts on the remote in one push. A failed push is only logged: the clean-up
// is tidying, and the rest of the sync must still run. Answers the names the remote removed;
// a deletion the server refused keeps its tracking reference and is not reported as done.
Result<std::vector<std::string>> delete_remote_released_drafts(git_repository* repo, const Credential& credential,
                                                               const std::vector<std::string>& names) {
  auto remote = TRY(git_out("origin", git_remote_lookup, repo, "origin"));
  std::vector<std::string> refspecs;
  for (const auto& name : names) refspecs.push_back(":refs/heads/" + name);

  NetworkOperation operation;
  std::vector<std::string> refused;
  RemoteCallbacks callbacks(credential, detail::endpoint_of(remote.get()), &refused);
  git_push_options options = GIT_PUSH_OPTIONS_INIT;
  options.callbacks = callbacks.set();
  if (auto pushed = push_refspecs(remote.get(), refspecs, &options); !pushed) {
    std::string message = pushed.error().message;
    if (auto timeout = operation.timeout_message()) message = *timeout;
    const std::string line = "[tarvo] sync: released-draft cleanup push failed: " + message + "\n";
    std::fputs(line.c_str(), stderr);
    return std::vector<std::string>{};
  }
  std::vector<std::string> removed;
  for (const auto& name : names) {
    if (std::find(refused.begin(), refused.end(), name) != refused.end()) {
      const std::string line = "[tarvo] sync: the company remote refused to delete the released draft " + name + "\n";
      std::fputs(line.c_str(), stderr);
      continue;
    }
    if (const auto tracking = git_find(git_reference_lookup, repo, ("refs/remotes/origin/" + name).c_str())) {
      (void)git_reference_delete(tracking.get());
    }
    removed.push_back(name);
  }
  return removed;
}

Result<void> clean_up_released_drafts(git_repository* repo, const Credential& credential, const HeadSet& heads,
                                      std::vector<std::string>& cleaned) {
  cleaned = TRY(delete_local_released_drafts(repo, heads));
  const std::vector<std::string> remote_names = TRY(remote_released_drafts(repo, heads));
  if (remote_names.empty()) return {};
  for (auto& name : TRY(delete_remote_released_drafts(repo, credential, remote_names))) {
    if (std::find(cleaned.begin(), cleaned.end(), name) == cleaned.end()) cleaned.push_back(std::move(name));
  }
  return {};
}

std::optional<git_oid> direct_target(git_repository* repo, const char* name, bool& found) {
  const git_ptr<git_reference> ref = git_find(git_reference_lookup, repo, name);
  found = ref != nullptr;
  if (!found) return std::nullopt;
  const git_oid* target = git_reference_target(ref.get());
  if (target == nullptr) return std::nullopt;
  return *target;
}

Result<void> fast_forward_main(git_repository* repo, const git_oid& remote_id) {
  auto commit = TRY(git_out("remote main", git_commit_lookup, repo, &remote_id));
  auto tree = TRY(git_out("remote main's tree", git_commit_tree, commit.get()));
  return move_main(repo, remote_id, tree.get(), kFastForwardReflog);
}

// Whether the remote's `main` may be taken: its history is this repository's. A commit it brings
// that the chain rule refuses counts for nothing; the sync puts its changes back afterwards.
Result<bool> remote_main_holds(git_repository* repo, const git_oid& remote, SyncOutcome& outcome) {
  const ChainVerdict verdict = TRY(check_chain(repo, remote));
  if (verdict.holds()) return true;
  if (verdict.usable()) {
    const std::string line = "[tarvo] sync: the company remote's main carries a refused commit: " + verdict.detail() + "\n";
    std::fputs(line.c_str(), stderr);
    return true;
  }
  const std::string line = "[tarvo] sync: the company remote's main was not taken: " + verdict.detail() + "\n";
  std::fputs(line.c_str(), stderr);
  outcome.main_refused = verdict.broken;
  return false;
}

// After taking the remote's `main`: the signed commit that puts back what its refused commits
// changed, when this device may sign one, so that the team converges on the trusted state.
Result<void> put_back_refused_changes(git_repository* repo, DeviceKeyring& keyring, SyncOutcome& outcome) {
  const auto restored = TRY(restoring_commit_for_device(repo, keyring));
  if (!restored) return {};
  TRY_VOID(fast_forward_main(repo, *restored));
  outcome.put_back = git_oid_tostr_s(&*restored);
  return {};
}

// Fast-forward, nothing (equal, ahead, no `main` on one side), or the comment merge.
Result<void> bring_main_in_step(git_repository* repo, const std::filesystem::path& repo_path, DeviceKeyring& keyring,
                                SyncOutcome& outcome) {
  bool local_found = false, remote_found = false;
  const auto local = direct_target(repo, "refs/heads/main", local_found);
  const auto remote = direct_target(repo, "refs/remotes/origin/main", remote_found);
  if (!local_found || !remote_found || !local || !remote || git_oid_equal(&*local, &*remote)) return {};

  const int behind = git_graph_descendant_of(repo, &*remote, &*local);
  if (behind < 0) return git_failure("ancestry of main");
  if (behind == 1) {
    if (!TRY(remote_main_holds(repo, *remote, outcome))) return {};
    TRY_VOID(fast_forward_main(repo, *remote));
    outcome.main_fast_forwarded = true;
    TRY_VOID(put_back_refused_changes(repo, keyring, outcome));
    return {};
  }
  const int ahead = git_graph_descendant_of(repo, &*local, &*remote);
  if (ahead < 0) return git_failure("ancestry of main");
  if (ahead == 1) return {};  // the push sends it

  if (!TRY(remote_main_holds(repo, *remote, outcome))) {
    outcome.main_diverged = true;
    return {};
  }
  const bool merged = TRY(merge_team_comments(repo, repo_path, keyring));
  outcome.comments_merged = merged;
  if (merged) TRY_VOID(put_back_refused_changes(repo, keyring, outcome));
  outcome.main_diverged = !merged;
  return {};
}

}  // namespace

Result<SyncOutcome> sync_with_company_remote(const std::filesystem::path& repo_path, RemoteCredentials& credentials,
                                             DeviceKeyring& keyring) {
  const auto stored = TRY(credentials.load());
  if (!stored) return fail(CoreErrorCode::no_remote, "no remote credential is stored");
  const Credential& credential = *stored;

  auto opened = TRY(open_repository_for_remote(repo_path));
  git_repository* repo = opened.get();
  if (!git_find(git_remote_lookup, repo, "origin")) return fail(CoreErrorCode::no_remote, "no remote origin");
  // Held to the end: the fetches, deletions and the move of main are local changes too.
  const RepositoryLock lock = TRY(lock_repository(repo));

  TRY_VOID(fetch_origin(repo, credential, {"+refs/heads/*:refs/remotes/origin/*"}, FetchPrune::on));

  // `main` first: a release tag is judged on the main branch it lands on, and only once the
  // chain has let it in. A local release tag is never replaced.
  SyncOutcome outcome;
  TRY_VOID(bring_main_in_step(repo, repo_path, keyring, outcome));
  TRY_VOID(fetch_release_tags(repo, credential));

  const HeadSet heads = TRY(verified_released_draft_heads(repo, repo_path));
  if (!heads.empty()) TRY_VOID(clean_up_released_drafts(repo, credential, heads, outcome.cleaned));

  PushReport report = TRY(push_local_refs(repo, credential, heads));
  outcome.pushed = std::move(report.pushed);
  outcome.rejected = std::move(report.rejected);
  return outcome;
}

}  // namespace tarvo::core
