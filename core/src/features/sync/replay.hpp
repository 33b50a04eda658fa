#pragma once
// When this device and the company remote both moved `main`, the changes this device made (and
// signed) that the remote lacks are made again on top of the remote's `main`, in their order,
// each signed again by this device with the words, author and date it was first made with.
// Making the same changes again on the same remote `main` gives the same commits (the device's
// signatures are deterministic), so a replay interrupted anywhere comes out the same when it is
// run again.
//
// A change is replayed only when this device signed it and it held under the chain rule where
// it was made: nobody else's change is ever signed in their place, and nothing the rule refused
// is laundered by a new signature. The replayed line is judged by the chain rule once more as
// it stands on the remote's `main` before `main` moves to it.
//
// Where both sides changed one file, nothing moves: the documents concerned are answered. The
// signer roster is the one file both sides may change: its entries are joined one by one (by
// key, field by field), and a field both sides set differently is such a conflict too.
//
// The release tags that name a replayed commit are moved to the replayed commit (a new tag
// object with the same signed release record and the same tagger) when the company remote does
// not have them, or has this very tag: its commit is then off the remote's main (a rollback
// dropped it), and the tag follows its change made again. Another tag of that name the remote
// has is never moved.

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "trust/roster/roster.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

inline constexpr std::string_view kReplayReflog = "tarvo: make this device's changes again on the company remote's main";

struct ReplayOutcome {
  // `main` moved to the replayed line.
  bool replayed = false;
  // Both sides changed these: document ids ("POL-001"), else the file's path. `main` did not move.
  std::vector<std::string> conflicts;
  // Documents both sides changed: `main` took the team's release, and this device's own version
  // of each became its draft "wip/<doc id>" (the next version, to review and release).
  std::vector<std::string> collided;
  // Documents this device released that the company remote's main refuses as they land (the
  // signer's role or key no longer allows it there): `main` took the team's, and this device's
  // version of each became its draft "wip/<doc id>".
  std::vector<std::string> set_aside;
  // Why nothing was replayed when there is no conflict either (for the diagnostic line).
  std::string reason;
};

// `local` and `remote` are the diverged tips of `refs/heads/main` and `refs/remotes/origin/main`
// (the remote's line has already passed the chain rule). `remote_tags`: the full names of the
// release tags the company remote has, with the tag objects they name. Moves `main` (and the
// working folder when `main` is checked out, safely) and the local release tags. `git_failed`
// for object and reference work; signing failures pass through.
Result<ReplayOutcome> replay_own_changes(git_repository* repo, const std::filesystem::path& repo_path,
                                         DeviceKeyring& keyring, const git_oid& local, const git_oid& remote,
                                         const std::unordered_map<std::string, git_oid>& remote_tags);

// The roster after both sides' changes, entries matched by their key: `ours` with every entry
// `theirs` added (appended, in their order) and every field `theirs` changed since `base`. None
// when both changed one field differently, when `theirs` dropped an entry of `base`, or when a
// key stands twice in one of them.
std::optional<Roster> join_rosters(const Roster& base, const Roster& ours, const Roster& theirs);

// "POL-001" for a document "…/POL-001.md" or a comment ".tarvo/comments/POL-001/…"; the path
// itself for any other file.
std::string conflict_name(std::string_view path);

}  // namespace tarvo::core
