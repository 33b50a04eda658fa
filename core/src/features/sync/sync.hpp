#pragma once
// One sync of a QMS repository with its company remote, in a single blocking call: fetch the
// branches and release tags, remove draft branches whose work was released (here and on the
// remote), fast-forward `main` or merge team comments, push what the remote lacks.
//
// A sync never loses work: a draft the remote moved past is kept and reported, `main` is only
// fast-forwarded, joined by the comment merge or has this device's own changes made again on
// top of the remote's (replay.hpp), a draft branch is removed only when its tip is
// the draft head of a release that verifies on the main branch, and a local release tag is never
// replaced. And it takes only what the signed chain allows: the remote's `main` is taken (by
// fast-forward or merge) only when every new commit passes the chain rule, and a release tag
// of the remote only when it names a release commit that main then reaches.
// The repository's lock is held for the whole sync, so two syncs (or a sync and a local change)
// of one repository never interleave.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "features/remote/credential.hpp"
#include "trust/chain/chain.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

// Answer of the sync; JSON keys in field order.
struct SyncOutcome {
  std::vector<std::string> pushed;    // short names the push sent and the server took, in push order
  std::vector<std::string> rejected;  // moved on remotely, then refused by the server
  bool main_fast_forwarded = false;
  bool main_diverged = false;         // diverged and not merged
  std::vector<std::string> cleaned;   // "wip/<doc id>": local deletions first, then remote-only ones
  bool comments_merged = false;
  // The remote's `main` is a history with another first commit: that commit, and why; `main`
  // did not move then.
  std::optional<ChainBreak> main_refused;
  // The signed commit that put back what refused commits of the remote's `main` changed.
  std::optional<std::string> put_back;
  // Both sides had moved: this device's own changes were made again on top of the remote's
  // `main` (and `main` then pushed).
  bool main_replayed = false;
  // `main` stays diverged because both sides changed these: document ids, else file paths.
  std::vector<std::string> conflicts;
  // Document ids of checked-out drafts whose work was released meanwhile (on another device)
  // while the working folder holds changes of its own: the draft stays until those are dealt with.
  std::vector<std::string> released_meanwhile;
  // The refused commits this sync brought whose changes `put_back` put back, and the files it
  // set back to their trusted content.
  std::vector<std::string> put_back_refused;
  std::vector<std::string> put_back_files;
  // The company remote's `main` lost commits this device had taken from it; the sync sent them
  // again (this device's main, or its own changes made again) or took the remote's main where
  // it holds them already. `main_diverged` says when it could not.
  bool main_rolled_back = false;
  // Document ids changed on both sides: `main` took the team's release and this device's own
  // version became a draft of that document (a local branch "wip/<doc id>").
  std::vector<std::string> collided;
  // Document ids this device released that the company's `main` refuses as they land there (the
  // signer's role or key no longer allows it): `main` took the company's, and this device's
  // version became a draft of that document (a local branch "wip/<doc id>").
  std::vector<std::string> set_aside;
  // The company's `main` revokes this device's key: nothing was sent.
  bool device_revoked = false;

  bool operator==(const SyncOutcome&) const = default;
};

inline constexpr std::string_view kFastForwardReflog = "tarvo: fast-forward main to the company remote";

// `no_remote` without a stored credential (checked before the repository is opened) or without
// `origin`; `git_failed` for the repository and local reference work (a busy lock included);
// `remote_auth` / `remote_unreachable` for the fetches; the push's and the merge's errors.
// Nothing already done is undone by a later failure.
Result<SyncOutcome> sync_with_company_remote(const std::filesystem::path& repo_path, RemoteCredentials& credentials,
                                             DeviceKeyring& keyring);

}  // namespace tarvo::core
