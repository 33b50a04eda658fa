// Roster changes as signed commits.

#include "trust/chain/roster_commits.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "git/branch_checks.hpp"
#include "base/text.hpp"
#include "git/commits.hpp"
#include "trust/roster/roster_updates.hpp"
#include "trust/chain/trusted_people.hpp"
#include "trust/chain/chain.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"

namespace tarvo::core {
namespace {

Result<void> commit_roster(RepoSession& session, std::string_view message, std::string_view author,
                           const DeviceKey& key) {
  return commit_file(TRY(session.repository()), kSignersFileName, message, author, key);
}

// A roster commit decides every entry it writes, an admin's most of all: it starts from the
// roster in force, so that a refused change still in the file (one not yet put back, say an
// entry someone pushed as admin with plain git) is not signed in along with it.
Result<void> start_from_roster_in_force(RepoSession& session) {
  git_repository* repo = TRY(session.repository());
  const TrustedMain trusted = TRY(trusted_main(repo));
  if (!trusted.commit || !trusted.verdict.records.roster) return {};
  // Only a committed roster that is not the one in force is replaced; the file as the branch
  // holds it is otherwise the command's to change.
  const std::string committed_path = fmt::format("HEAD:{}", kSignersFileName);
  const git_ptr<git_object> committed = git_find(git_revparse_single, repo, committed_path.c_str());
  if (committed && git_oid_equal(git_object_id(committed.get()), &*trusted.verdict.records.roster)) return {};
  const Roster in_force = TRY(written_trusted_roster(repo, trusted.verdict.records));
  if (TRY(read_signers_file(session)) != in_force) TRY(write_signers_file(session, in_force));
  return {};
}

// The author of a roster commit, looked up after the change in the released roster.
Result<void> commit_roster_as_device(RepoSession& session, std::string_view message, DeviceKeyring& keyring,
                                     const DeviceKey& key) {
  const std::string author = TRY(comment_author_name(session, keyring));
  return commit_roster(session, message, author, key);
}

}  // namespace

Result<SignerView> commit_new_signer(RepoSession& session, std::string_view name, const DeviceKey& key,
                                     const TrustedIssuers& issuers) {
  const auto lock = lock_roster_updates();
  SignerView view = TRY(enroll_device_signer(session, name, key.public_key(), issuers));
  TRY(commit_roster(session, fmt::format("Set up signer {}", name), name, key));
  return view;
}

Result<SignerView> setup_signer_identity(RepoSession& session, std::string_view name, DeviceKeyring& keyring,
                                         const TrustedIssuers& issuers) {
  const DeviceKey key = TRY(keyring.device_signing_key());
  return commit_new_signer(session, name, key, issuers);
}

Result<bool> commit_offboarding(RepoSession& session, std::string_view email, std::string_view name,
                                std::string_view effective_date, bool for_cause, DeviceKeyring& keyring) {
  const DeviceKey key = TRY(keyring.device_signing_key());
  TRY(ensure_on_main_branch(session));
  const auto lock = lock_roster_updates();
  TRY(start_from_roster_in_force(session));
  if (TRY(revoke_signer_keys(session, email, effective_date, for_cause)) == 0) return false;
  const std::string message =
      for_cause ? fmt::format("Revoke {}'s keys from {}", name, effective_date) : fmt::format("Offboard {}", name);
  TRY(commit_roster_as_device(session, message, keyring, key));
  return true;
}

namespace {

// The entries a role decision for the key gives the role: every entry of the key, and every
// current entry under the e-mail of a current one of them (the person's further devices).
std::vector<std::size_t> entries_of_person(const Roster& roster, const PublicKey& key) {
  std::vector<std::size_t> out;
  std::vector<std::string_view> emails;
  for (const Signer& held : roster) {
    if (signer_has_key(held, key) && held.email && !held.revoked_at && !held.valid_until) emails.push_back(*held.email);
  }
  for (std::size_t i = 0; i < roster.size(); ++i) {
    const Signer& held = roster[i];
    const bool same_person = held.email && !held.revoked_at && !held.valid_until &&
                             std::any_of(emails.begin(), emails.end(), [&](std::string_view email) {
                               return equals_ascii_ci(email, *held.email);
                             });
    if (signer_has_key(held, key) || same_person) out.push_back(i);
  }
  return out;
}

}  // namespace

Result<bool> commit_signer_role(RepoSession& session, std::string_view public_key_text, std::string_view role,
                                DeviceKeyring& keyring) {
  TRY(ensure_on_main_branch(session));
  const DeviceKey key = TRY(keyring.device_signing_key());
  const auto named = parse_public_key(public_key_text);
  if (!named) return false;
  const auto lock = lock_roster_updates();
  TRY(start_from_roster_in_force(session));
  Roster roster = TRY(read_signers_file(session));
  const std::vector<std::size_t> person = entries_of_person(roster, *named);
  if (person.empty()) return false;
  // An invited entry that already writes this role still waits (it counts as reader): the
  // admin's commit signs only entries it changes, so the person's entries first go through
  // "reader", all of them, and the role then counts for each.
  bool through_reader = false;
  for (const std::size_t index : person) {
    if (roster[index].role != role) continue;
    const auto view = TRY(signer_view_for_key(session, roster[index].public_key));
    through_reader = through_reader || (view && view->role != role);
  }
  if (through_reader) {
    for (const std::size_t index : person) roster[index].role = "reader";
    TRY(write_signers_file(session, roster));
    TRY(commit_roster_as_device(session, "Set a signer's role to reader", keyring, key));
  }
  for (const std::size_t index : person) roster[index].role = std::string(role);
  if (roster != TRY(read_signers_file(session))) TRY(write_signers_file(session, roster));
  // An unchanged roster leaves the tree as it is, and commit_file then makes no commit.
  TRY(commit_roster_as_device(session, fmt::format("Set a signer's role to {}", role), keyring, key));
  return true;
}

Result<bool> commit_readmitted_signer(RepoSession& session, std::string_view key_text, std::string_view name,
                                      std::string_view email, std::string_view role, DeviceKeyring& keyring) {
  TRY(ensure_on_main_branch(session));
  const DeviceKey key = TRY(keyring.device_signing_key());
  const auto readmitted = parse_public_key(key_text);
  if (!readmitted) return fail(CoreErrorCode::signing_failed, "the public key does not parse");
  const auto lock = lock_roster_updates();
  TRY(start_from_roster_in_force(session));
  Roster roster = TRY(read_signers_file(session));
  Signer entry;
  entry.name = std::string(trim_unicode_whitespace(name));
  entry.role = std::string(role);
  entry.public_key = public_key_text(*readmitted);
  if (!email.empty()) entry.email = std::string(email);
  for (Signer& held : roster) {
    if (signer_has_key(held, *readmitted)) {
      if (held.revoked_at) return fail(CoreErrorCode::key_revoked, "the key's roster entry is revoked");
      // An ended entry of this key comes back: renewed with the role given.
      Signer renewed = held;
      renewed.valid_until.reset();
      renewed.role = entry.role;
      if (renewed == held) return false;
      held = std::move(renewed);
      TRY(write_signers_file(session, roster));
      TRY(commit_roster_as_device(session, fmt::format("Re-admit {}", held.name), keyring, key));
      return true;
    }
  }
  roster.push_back(std::move(entry));
  TRY(write_signers_file(session, roster));
  TRY(commit_roster_as_device(session, fmt::format("Re-admit {}", name), keyring, key));
  return true;
}

Result<bool> commit_account_attestation(RepoSession& session, std::string_view email,
                                        const IdentityAttestation& attestation, DeviceKeyring& keyring,
                                        const TrustedIssuers& issuers) {
  const DeviceKey key = TRY(keyring.device_signing_key());
  TRY(ensure_on_main_branch(session));
  const std::string device_key = public_key_text(key.public_key());
  const auto lock = lock_roster_updates();
  TRY(start_from_roster_in_force(session));
  if (!TRY(attach_signer_attestation(session, device_key, email, attestation, issuers))) return false;
  TRY(commit_roster_as_device(session, "Attach account identity", keyring, key));
  return true;
}

Result<bool> commit_trusted_member(RepoSession& session, std::string_view name, std::string_view role,
                                   std::string_view email, const IdentityAttestation& attestation,
                                   std::string_view valid_from, DeviceKeyring& keyring, const TrustedIssuers& issuers) {
  const DeviceKey key = TRY(keyring.device_signing_key());
  TRY(ensure_on_main_branch(session));
  const std::string device_key = public_key_text(key.public_key());
  const auto lock = lock_roster_updates();
  TRY(start_from_roster_in_force(session));
  if (!TRY(upsert_attested_signer(session, device_key, name, role, email, attestation, valid_from, issuers))) {
    return false;
  }
  TRY(commit_roster(session, fmt::format("Add {} to the trust list", name), name, key));
  return true;
}

Result<MemberEntry> commit_counted_member(RepoSession& session, std::string_view name, std::string_view role,
                                          std::string_view email, const IdentityAttestation& attestation,
                                          std::string_view valid_from, DeviceKeyring& keyring,
                                          const TrustedIssuers& issuers) {
  git_repository* repo = TRY(session.repository());
  git_oid before;
  if (git_reference_name_to_id(&before, repo, "refs/heads/main") != 0) return git_failure("main before the entry");
  if (!TRY(commit_trusted_member(session, name, role, email, attestation, valid_from, keyring, issuers))) {
    return MemberEntry::unchanged;
  }
  const TrustedMain trusted = TRY(trusted_main(repo, issuers));
  if (trusted.commit && !trusted.verdict.is_refused(git_oid_tostr_s(&*trusted.commit))) return MemberEntry::counted;
  auto target = TRY(git_out("main before the entry", git_object_lookup, repo, &before, GIT_OBJECT_COMMIT));
  if (git_reset(repo, target.get(), GIT_RESET_HARD, nullptr) != 0) return git_failure("take the entry back");
  return MemberEntry::refused;
}

}  // namespace tarvo::core
