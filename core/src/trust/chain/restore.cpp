// Putting refused changes back: the tree of the tip with the trusted sides of what they changed.

#include "trust/chain/restore.hpp"

#include <array>
#include <string>
#include <vector>

#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/commits.hpp"
#include "git/repository.hpp"
#include "trust/chain/chain_rule.hpp"
#include "trust/chain/role_decisions.hpp"
#include "trust/roster/signer_validity.hpp"

namespace tarvo::core {
namespace {

// Builds signed commits on the tip of main that either put refused changes back to their trusted
// content or declare them accepted. For the device's own calls, device_at_main gathers tip,
// verdict, key and trusted entry; the commit is written on that tip, and the chain is checked
// again from it, so only an id the chain counts is answered. No reference is moved, so the caller
// still has to point main at the returned id. An empty optional means there is nothing to do or
// this device may not do it; errors travel separately through Result.
struct Update {
  std::string path;
  std::optional<TreeSide> side;  // none: remove
};

// Two absent sides are equal and one absent side always differs. The mode counts as well as the
// id, so a file with intact content that became executable is still put back.
bool differs(const std::optional<TreeSide>& now, const std::optional<TreeSide>& wanted) {
  if (!now || !wanted) return now.has_value() != wanted.has_value();
  return now->mode != wanted->mode || !git_oid_equal(&now->id, &wanted->id);
}

// A record without a blob becomes an absent side, which removes the file from the tree; a present
// one is wanted as a plain, non-executable file.
std::optional<TreeSide> record_side(const std::optional<git_oid>& blob) {
  if (!blob) return std::nullopt;
  return TreeSide{*blob, GIT_FILEMODE_BLOB};
}

}  // namespace

Result<std::optional<git_oid>> write_restoring_commit(git_repository* repo, const git_oid& tip,
                                                      const ChainVerdict& verdict, std::string_view author,
                                                      const DeviceKey& key) {
  if (!verdict.usable()) return std::optional<git_oid>();
  auto commit = TRY(git_out("tip commit", git_commit_lookup, repo, &tip));
  const git_oid tree_id = *git_commit_tree_id(commit.get());
  TreeReader trees(repo);

  std::vector<Update> updates;
  // Compares with the tip's own tree and queues only real differences, so a path already at its
  // trusted side adds no update and an unchanged tree ends in no commit.
  auto want = [&](std::string path, std::optional<TreeSide> side) -> Result<void> {
    const auto now = TRY(trees.entry_at(tree_id, path));
    if (differs(now, side)) updates.push_back({std::move(path), side});
    return {};
  };
  TRY(want(std::string(kSignersFileName), record_side(verdict.records.roster)));
  TRY(want(std::string(kCompanyFileName), record_side(verdict.records.company)));
  for (const DisplacedPath& displaced : verdict.displaced) TRY(want(displaced.path, displaced.trusted));
  if (updates.empty()) return std::optional<git_oid>();

  std::vector<git_tree_update> changes;
  for (const Update& update : updates) {
    git_tree_update change{};
    // The change borrows the path's characters from `updates`, which must neither grow nor go away
    // before the tree is written.
    change.path = update.path.c_str();
    if (update.side) {
      change.action = GIT_TREE_UPDATE_UPSERT;
      change.id = update.side->id;
      change.filemode = static_cast<git_filemode_t>(update.side->mode);
    } else {
      // A removal needs just the path; id and mode stay zero from the initialisation above.
      change.action = GIT_TREE_UPDATE_REMOVE;
    }
    changes.push_back(change);
  }
  auto base = TRY(git_out("tip tree", git_commit_tree, commit.get()));
  git_oid restored;
  // Starts from the tip's tree and swaps only the listed entries, so work at other paths is kept.
  if (git_tree_create_updated(&restored, repo, base.get(), changes.size(), changes.data()) != 0) {
    return git_failure("restored tree");
  }
  const std::array<const git_commit*, 1> parents{commit.get()};
  return std::optional<git_oid>(TRY(write_signed_commit_on(repo, author, kRestoreMessage, restored, parents, key)));
}

namespace {

struct DeviceAtMain {
  git_oid tip{};
  ChainVerdict verdict;
  std::optional<DeviceKey> key;
  std::optional<Signer> signer;  // the device's trusted entry, not revoked
};

Result<std::optional<DeviceAtMain>> device_at_main(git_repository* repo, DeviceKeyring& keyring,
                                                   const TrustedIssuers& issuers) {
  git_ptr<git_reference> main = main_branch_ref(repo);
  if (!main) return std::optional<DeviceAtMain>();
  DeviceAtMain at;
  if (git_reference_name_to_id(&at.tip, repo, git_reference_name(main.get())) != 0) return std::optional<DeviceAtMain>();
  at.verdict = TRY(check_chain(repo, at.tip, issuers));
  // Any one of the three lists is enough to go on; with all three empty the function ends before
  // the keyring is asked.
  if (!at.verdict.usable() ||
      (at.verdict.refused.empty() && at.verdict.displaced.empty() && at.verdict.records.readers.empty())) {
    return std::optional<DeviceAtMain>();
  }
  at.key = TRY(keyring.stored_device_key());
  if (!at.key) return std::optional<DeviceAtMain>();
  const Roster roster = TRY(trusted_roster(repo, at.verdict.records));
  const Signer* signer = first_signer_with_key(roster, at.key->public_key());
  if (signer == nullptr || signer->revoked_at) return std::optional<DeviceAtMain>();
  at.signer = *signer;
  return std::optional<DeviceAtMain>(std::move(at));
}

// The commit, when the chain counts it.
Result<std::optional<git_oid>> counted(git_repository* repo, const git_oid& id, const TrustedIssuers& issuers) {
  const ChainVerdict after = TRY(check_chain(repo, id, issuers));
  // git_oid_tostr_s returns a per-thread buffer that later calls overwrite, so the text is used at
  // once and not kept.
  if (!after.usable() || after.is_refused(git_oid_tostr_s(&id))) return std::optional<git_oid>();
  return std::optional<git_oid>(id);
}

}  // namespace

Result<std::optional<git_oid>> restoring_commit_for_device(git_repository* repo, DeviceKeyring& keyring,
                                                           const TrustedIssuers& issuers) {
  const auto at = TRY(device_at_main(repo, keyring, issuers));
  if (!at) return std::optional<git_oid>();
  // Signer and key are both set whenever device_at_main returns a value.
  const auto restored = TRY(write_restoring_commit(repo, at->tip, at->verdict, at->signer->name, *at->key));
  if (!restored) return restored;
  return counted(repo, *restored, issuers);
}

Result<std::optional<git_oid>> accepting_commit_for_device(git_repository* repo, DeviceKeyring& keyring,
                                                           std::span<const std::string> commits,
                                                           const TrustedIssuers& issuers) {
  if (commits.empty()) return std::optional<git_oid>();
  const auto at = TRY(device_at_main(repo, keyring, issuers));
  if (!at || !role_may_manage(at->signer->role)) return std::optional<git_oid>();
  auto commit = TRY(git_out("tip commit", git_commit_lookup, repo, &at->tip));
  const std::array<const git_commit*, 1> parents{commit.get()};
  // Reuses the tip's tree id, so the commit changes no file; the decision lies in the message
  // alone.
  const git_oid accepted = TRY(write_signed_commit_on(repo, at->signer->name, accept_message(commits),
                                                      *git_commit_tree_id(commit.get()), parents, *at->key));
  const ChainVerdict after = TRY(check_chain(repo, accepted, issuers));
  // An accept that takes nothing over (the named commits changed only documents, which only a
  // release makes valid) is not made: it would only add a commit.
  if (!after.usable() || after.is_refused(git_oid_tostr_s(&accepted)) ||
      (after.records == at->verdict.records && after.displaced == at->verdict.displaced)) {
    // The commit object is already written by now, but no reference names it, so main is
    // unaffected.
    return std::optional<git_oid>();
  }
  return std::optional<git_oid>(accepted);
}

}  // namespace tarvo::core
