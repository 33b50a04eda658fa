#include "features/sync/sync.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_set>

#include "features/remote/company_fetch.hpp"
#include "features/remote/operations.hpp"
#include "features/remote/origin.hpp"
#include "features/remote/push.hpp"
#include "features/remote/release_tags.hpp"
#include "features/sync/comment_merge.hpp"
#include "features/sync/main_branch.hpp"
#include "features/sync/released_drafts.hpp"
#include "features/sync/replay.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "git/repository_lock.hpp"
#include "trust/chain/restore.hpp"
#include "trust/roster/signer_validity.hpp"

namespace tarvo::core {
namespace {

std::string oid_hex(const git_oid& oid) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &oid);
  return text;
}

std::optional<git_oid> direct_target(git_repository* repo, const char* name, bool& found) {
  const git_ptr<git_reference> ref = git_find(git_reference_lookup, repo, name);
  found = ref != nullptr;
  if (!found) return std::nullopt;
  const git_oid* target = git_reference_target(ref.get());
  if (target == nullptr) return std::nullopt;
  return *target;
}

// Where the company remote keeps the draft head a release names once that draft's branch is
// gone: a device whose copy of the draft ends earlier (one approval before the release) takes
// the head from there and can see that its draft holds only released work. The ref carries
// objects only; which head is released is the signed release record's word alone.
constexpr std::string_view kKeptHeadsPrefix = "refs/tarvo/released/";

std::string kept_head_ref(std::string_view tag_name) {
  tag_name.remove_prefix(kReleaseTagPrefix.size());
  return std::string(kKeptHeadsPrefix).append(tag_name);
}

bool commit_here(git_repository* repo, const std::string& hex) {
  git_oid id;
  return git_oid_fromstr(&id, hex.c_str()) == 0 && static_cast<bool>(git_find(git_commit_lookup, repo, &id));
}

// The documents with a draft (here or remote-tracking) begun before a release whose draft head
// this device lacks: that draft may end before the head, and only the head can tell. A draft
// begun after the release holds the release commit and needs nothing, so a document's later
// versions cost no fetch.
Result<std::vector<std::string>> documents_lacking_released_heads(git_repository* repo, const ReleasedHeads& released) {
  std::vector<std::string> ids;
  for (const auto& [doc, heads] : released.by_document) {
    std::vector<git_oid> tips;
    for (const std::string& name : {"refs/heads/wip/" + doc, "refs/remotes/origin/wip/" + doc}) {
      bool found = false;
      if (const auto tip = direct_target(repo, name.c_str(), found)) tips.push_back(*tip);
    }
    bool lacking = false;
    for (const std::string& head : heads) {
      const auto tag = released.tag_of.find(head);
      if (lacking || tag == released.tag_of.end() || commit_here(repo, head)) continue;
      const git_ptr<git_object> release =
          git_find(git_revparse_single, repo, ("refs/tags/" + tag->second + "^{commit}").c_str());
      if (!release) continue;
      const git_oid* release_id = git_object_id(release.get());
      for (const git_oid& tip : tips) {
        if (git_oid_equal(&tip, release_id)) continue;
        const int rc = git_graph_descendant_of(repo, &tip, release_id);
        if (rc < 0) return git_failure("ancestry of a draft");
        if (rc == 0) lacking = true;
      }
    }
    if (lacking) ids.push_back(doc);
  }
  return ids;
}

// Takes the kept released heads of those documents. A failed fetch is only logged: the drafts
// then stay until a later sync can tell.
void fetch_kept_heads(git_repository* repo, const Credential& credential, const std::vector<std::string>& ids) {
  std::vector<std::string> refspecs;
  for (const std::string& id : ids) {
    const std::string refs = std::string(kKeptHeadsPrefix) + id + "/*";
    refspecs.push_back("+" + refs + ":" + refs);
  }
  if (auto fetched = fetch_origin(repo, credential, refspecs, FetchPrune::off); !fetched) {
    const std::string line =
        "[tarvo] sync: the kept released draft heads were not fetched: " + fetched.error().detail + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

// Before the remote's released drafts are removed: the released heads of those documents that
// this device holds, each under its kept ref here, and the refspecs that send them along.
Result<std::vector<std::string>> keep_released_heads(git_repository* repo, const ReleasedHeads& released,
                                                     const std::vector<std::string>& names) {
  std::vector<std::string> refspecs;
  for (const std::string& name : names) {
    const auto heads = released.by_document.find(name.substr(4));
    if (heads == released.by_document.end()) continue;
    for (const std::string& head : heads->second) {
      const auto tag = released.tag_of.find(head);
      if (tag == released.tag_of.end() || !commit_here(repo, head)) continue;
      git_oid id;
      if (git_oid_fromstr(&id, head.c_str()) != 0) continue;
      const std::string ref = kept_head_ref(tag->second);
      auto kept = TRY(git_out("kept head " + ref, git_reference_create, repo, ref.c_str(), &id, 1,
                              "tarvo: keep a released draft head"));
      (void)kept;
      refspecs.push_back(ref + ":" + ref);
    }
  }
  return refspecs;
}

// Whether the draft of `doc_id` whose tip is `target` holds only released work: its tip is a
// released draft head of that document, or an ancestor of one (a device whose copy of the
// draft ends one approval earlier than the one that was released).
Result<bool> released_tip(git_repository* repo, const ReleasedHeads& released, std::string_view doc_id,
                          const git_oid* target) {
  if (target == nullptr) return false;
  const auto heads = released.by_document.find(std::string(doc_id));
  if (heads == released.by_document.end()) return false;
  const std::string tip = oid_hex(*target);
  for (const std::string& head : heads->second) {
    if (head == tip) return true;
  }
  for (const std::string& head : heads->second) {
    git_oid id;
    if (git_oid_fromstr(&id, head.c_str()) != 0) continue;
    // A head this device never fetched proves nothing about its drafts: they stay.
    if (!git_find(git_commit_lookup, repo, &id)) continue;
    const int rc = git_graph_descendant_of(repo, &id, target);
    if (rc < 0) return git_failure("ancestry of a draft");
    if (rc == 1) return true;
  }
  return false;
}

// Whether the working folder holds anything of its own: a changed, staged or new file.
Result<bool> working_folder_changed(git_repository* repo) {
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  auto list = TRY(git_out("status", git_status_list_new, repo, &options));
  return git_status_list_entrycount(list.get()) > 0;
}

// Leaves the checked-out released draft for `main`: the working folder shows main's files.
Result<void> leave_for_main(git_repository* repo) {
  auto main_commit = TRY(git_out("main", git_revparse_single, repo, "refs/heads/main^{commit}"));
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  options.checkout_strategy = GIT_CHECKOUT_SAFE;
  if (git_checkout_tree(repo, main_commit.get(), &options) != 0) return git_failure("checkout of main");
  if (git_repository_set_head(repo, "refs/heads/main") != 0) return git_failure("HEAD");
  return {};
}

// Deletes the local draft branches whose work is released and answers their names, in
// libgit2's order. The checked-out one goes too when the working folder holds nothing of its
// own (the folder moves to `main` first); else it stays and is named in `meanwhile`. The tips
// of the drafts found released join `released.tips`, so that none of them is pushed.
Result<std::vector<std::string>> delete_local_released_drafts(git_repository* repo, ReleasedHeads& released,
                                                              std::vector<std::string>& meanwhile) {
  const auto current = head_short_name(repo);
  std::vector<std::string> deleted;
  std::optional<std::string> checked_out;
  TRY(each_branch(repo, GIT_BRANCH_LOCAL, [&](std::string_view branch, git_reference* ref) -> Result<void> {
    if (!branch.starts_with("wip/")) return {};
    const git_oid* target = git_reference_target(ref);
    if (!TRY(released_tip(repo, released, branch.substr(4), target))) return {};
    released.tips.insert(oid_hex(*target));
    if (current && *current == branch) {
      checked_out = std::string(branch);
      return {};
    }
    if (git_branch_delete(ref) != 0) return git_failure("delete branch");
    deleted.emplace_back(branch);
    return {};
  }));
  if (checked_out && git_find(git_reference_lookup, repo, "refs/heads/main")) {
    if (TRY(working_folder_changed(repo))) {
      meanwhile.push_back(checked_out->substr(4));
    } else {
      TRY(leave_for_main(repo));
      auto ref = TRY(git_out("draft", git_reference_lookup, repo, ("refs/heads/" + *checked_out).c_str()));
      if (git_branch_delete(ref.get()) != 0) return git_failure("delete branch");
      deleted.push_back(*checked_out);
    }
  }
  return deleted;
}

// The names "wip/<doc id>" of remote-tracking drafts whose tip is released.
Result<std::vector<std::string>> remote_released_drafts(git_repository* repo, const ReleasedHeads& released) {
  std::vector<std::string> names;
  TRY(each_branch(repo, GIT_BRANCH_REMOTE, [&](std::string_view branch, git_reference* ref) -> Result<void> {
    if (!branch.starts_with("origin/wip/")) return {};
    if (TRY(released_tip(repo, released, branch.substr(11), git_reference_target(ref)))) {
      names.emplace_back(branch.substr(7));
    }
    return {};
  }));
  return names;
}

struct RemoteCleanUp {
  std::vector<std::string> drafts;  // remote released drafts to delete
  std::vector<std::string> kept;    // refspecs sending their released heads, kept before they go
};

// Deletes the local released drafts and answers the remote ones to delete: their removal, with
// the released heads the remote keeps for the devices that lack them, goes out with the sync's push.
Result<RemoteCleanUp> clean_up_released_drafts(git_repository* repo, ReleasedHeads& released, SyncOutcome& outcome) {
  outcome.cleaned = TRY(delete_local_released_drafts(repo, released, outcome.released_meanwhile));
  RemoteCleanUp cleanup;
  cleanup.drafts = TRY(remote_released_drafts(repo, released));
  if (!cleanup.drafts.empty()) cleanup.kept = TRY(keep_released_heads(repo, released, cleanup.drafts));
  return cleanup;
}

// What the push did with the remote released drafts: removed ones join `cleaned`; a deletion
// the server refused keeps its tracking reference and is not reported as done.
void take_remote_cleanup(PushReport& report, SyncOutcome& outcome) {
  for (const std::string& name : report.not_removed) {
    const std::string line = "[tarvo] sync: the company remote refused to delete the released draft " + name + "\n";
    std::fputs(line.c_str(), stderr);
  }
  for (std::string& name : report.removed) {
    if (std::find(outcome.cleaned.begin(), outcome.cleaned.end(), name) == outcome.cleaned.end()) {
      outcome.cleaned.push_back(std::move(name));
    }
  }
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
// changed, when this device may sign one, so that the team converges on the trusted state. The
// answer names it, the refused commits this sync brought whose changes it put back, and the files.
Result<void> put_back_refused_changes(git_repository* repo, DeviceKeyring& keyring, const std::optional<git_oid>& before,
                                      SyncOutcome& outcome) {
  const auto restored = TRY(restoring_commit_for_device(repo, keyring));
  if (!restored) return {};
  const ChainVerdict verdict = TRY(check_main_chain(repo));
  TRY(fast_forward_main(repo, *restored));
  outcome.put_back = git_oid_tostr_s(&*restored);
  for (const DisplacedPath& path : verdict.displaced) outcome.put_back_files.push_back(path.path);
  for (const ChainBreak& refused : verdict.refused) {
    git_oid id;
    if (git_oid_fromstr(&id, refused.commit.c_str()) != 0) continue;
    if (before) {
      if (git_oid_equal(&id, &*before)) continue;
      const int rc = git_graph_descendant_of(repo, &*before, &id);
      if (rc < 0) return git_failure("ancestry of a refused commit");
      if (rc == 1) continue;  // this device had it before: put back earlier, or by its own hand
    }
    outcome.put_back_refused.push_back(refused.commit);
  }
  return {};
}

// Whether the company remote's `main` lost commits this device had taken from it: the remote's
// main it saw last is no longer part of the one it shows now (a forced push, say).
Result<bool> remote_main_rolled_back(git_repository* repo, const std::optional<git_oid>& seen, const git_oid& now) {
  if (!seen || git_oid_equal(&*seen, &now)) return false;
  const int rc = git_graph_descendant_of(repo, &now, &*seen);
  if (rc < 0) return git_failure("ancestry of the remote's main");
  if (rc == 1) return false;
  const std::string line = "[tarvo] sync: the company remote's main lost commits this device had taken from it (" +
                           oid_hex(*seen) + " is no longer on it)\n";
  std::fputs(line.c_str(), stderr);
  return true;
}

// Whether the trusted roster of this device's `main` or of the company remote's revokes this
// device's own key: a device whose account was offboarded for cause sends nothing more to the
// team, also while its own main stays apart from the company's.
Result<bool> device_key_revoked(git_repository* repo, DeviceKeyring& keyring) {
  const auto key = TRY(keyring.stored_device_key());
  if (!key) return false;
  for (const char* name : {"refs/heads/main", "refs/remotes/origin/main"}) {
    bool found = false;
    const auto tip = direct_target(repo, name, found);
    if (!tip) continue;
    const ChainVerdict verdict = TRY(check_chain(repo, *tip));
    if (!verdict.usable()) continue;
    if (key_revoked_in(TRY(trusted_roster(repo, verdict.records)), key->public_key())) return true;
  }
  return false;
}

// The release tags the company remote listed: full name → tag object.
std::unordered_map<std::string, git_oid> remote_release_tags(const RemoteListing& listing) {
  std::unordered_map<std::string, git_oid> tags;
  for (const auto& [name, id] : listing.refs) {
    if (name.starts_with("refs/tags/release/") && !name.ends_with("^{}")) tags.emplace(name, id);
  }
  return tags;
}

// Fast-forward, nothing (equal, ahead, no `main` on one side), the comment merge, or this
// device's own changes made again on top of the remote's `main`.
Result<void> bring_main_in_step(git_repository* repo, const std::filesystem::path& repo_path, DeviceKeyring& keyring,
                                const RemoteListing& listing, const std::optional<git_oid>& seen,
                                SyncOutcome& outcome) {
  bool local_found = false, remote_found = false;
  const auto local = direct_target(repo, "refs/heads/main", local_found);
  const auto remote = direct_target(repo, "refs/remotes/origin/main", remote_found);
  if (remote) outcome.main_rolled_back = TRY(remote_main_rolled_back(repo, seen, *remote));
  if (!local_found || !remote_found || !local || !remote || git_oid_equal(&*local, &*remote)) return {};

  const int behind = git_graph_descendant_of(repo, &*remote, &*local);
  if (behind < 0) return git_failure("ancestry of main");
  if (behind == 1) {
    if (!TRY(remote_main_holds(repo, *remote, outcome))) return {};
    TRY(fast_forward_main(repo, *remote));
    outcome.main_fast_forwarded = true;
    TRY(put_back_refused_changes(repo, keyring, local, outcome));
    return {};
  }
  const int ahead = git_graph_descendant_of(repo, &*local, &*remote);
  if (ahead < 0) return git_failure("ancestry of main");
  if (ahead == 1) return {};  // the push sends it

  if (!TRY(remote_main_holds(repo, *remote, outcome))) {
    outcome.main_diverged = true;
    return {};
  }
  if (TRY(merge_team_comments(repo, repo_path, keyring))) {
    outcome.comments_merged = true;
    TRY(put_back_refused_changes(repo, keyring, local, outcome));
    return {};
  }
  const auto remote_tags = remote_release_tags(listing);
  ReplayOutcome replay = TRY(replay_own_changes(repo, repo_path, keyring, *local, *remote, remote_tags));
  outcome.collided = std::move(replay.collided);
  outcome.set_aside = std::move(replay.set_aside);
  if (replay.replayed) {
    outcome.main_replayed = true;
    TRY(put_back_refused_changes(repo, keyring, local, outcome));
    return {};
  }
  if (!replay.reason.empty()) {
    const std::string line = "[tarvo] sync: main stays apart from the company remote's: " + replay.reason + "\n";
    std::fputs(line.c_str(), stderr);
  }
  outcome.main_diverged = true;
  outcome.conflicts = std::move(replay.conflicts);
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

  // The remote's main as this device saw it last, before the fetch moves the tracking ref.
  bool seen_found = false;
  const std::optional<git_oid> seen = direct_target(repo, "refs/remotes/origin/main", seen_found);
  // One connection: the branches and the release tags' objects; nothing in refs/tags/ yet.
  const RemoteListing listing = TRY(fetch_company_remote(repo, credential));

  // `main` first: a release tag is judged on the main branch it lands on, and only once the
  // chain has let it in. A local release tag is never replaced.
  SyncOutcome outcome;
  TRY(bring_main_in_step(repo, repo_path, keyring, listing, seen, outcome));
  TRY(take_listed_release_tags(repo, listing.refs));

  ReleasedHeads released = TRY(verified_released_draft_heads_by_document(repo, repo_path));
  RemoteCleanUp cleanup;
  if (!released.tips.empty()) {
    if (const auto lacking = TRY(documents_lacking_released_heads(repo, released)); !lacking.empty()) {
      fetch_kept_heads(repo, credential, lacking);
    }
    cleanup = TRY(clean_up_released_drafts(repo, released, outcome));
  }

  // A device whose key the team revoked sends nothing: no draft, no release, no clean-up.
  if (TRY(device_key_revoked(repo, keyring))) {
    std::fputs("[tarvo] sync: this device's key is revoked on the company's main; nothing is sent\n", stderr);
    outcome.device_revoked = true;
    return outcome;
  }

  // One push, planned on the fetch's listing: nothing to send, no connection.
  PushReport report = TRY(push_local_refs(repo, credential, released.tips, &listing.refs, cleanup.drafts, cleanup.kept));
  take_remote_cleanup(report, outcome);
  outcome.pushed = std::move(report.pushed);
  outcome.rejected = std::move(report.rejected);
  return outcome;
}

}  // namespace tarvo::core
