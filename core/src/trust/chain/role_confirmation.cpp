// The admin's device signs the roles invited devices wrote for themselves, as the account
// service lists them.

#include "trust/chain/role_confirmation.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "base/text.hpp"
#include "git/branch_checks.hpp"
#include "git/commits.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "git/session.hpp"
#include "trust/chain/chain.hpp"
#include "trust/chain/chain_rule.hpp"
#include "trust/chain/role_decisions.hpp"
#include "trust/roster/roster.hpp"
#include "trust/roster/signer_validity.hpp"

namespace tarvo::core {
namespace {

struct AdminAtMain {
  git_oid tip{};
  ChainVerdict verdict;
  DeviceKey key;
  Signer signer;  // the device's trusted entry
};

// This device as an admin of main's trusted roster, when an entry waits for an admin.
Result<std::optional<AdminAtMain>> admin_with_waiting_roles(git_repository* repo, DeviceKeyring& keyring,
                                                            const TrustedIssuers& issuers) {
  git_ptr<git_reference> main = main_branch_ref(repo);
  if (!main) return std::optional<AdminAtMain>();
  git_oid tip;
  if (git_reference_name_to_id(&tip, repo, git_reference_name(main.get())) != 0) return std::optional<AdminAtMain>();
  ChainVerdict verdict = TRY(check_chain(repo, tip, issuers));
  if (!verdict.usable() || verdict.records.readers.empty()) return std::optional<AdminAtMain>();
  auto key = TRY(keyring.stored_device_key());
  if (!key) return std::optional<AdminAtMain>();
  const Roster roster = TRY(trusted_roster(repo, verdict.records));
  const Signer* signer = first_signer_with_key(roster, key->public_key());
  if (signer == nullptr || signer->revoked_at || !role_may_manage(signer->role) ||
      key_revoked_in(roster, key->public_key())) {
    return std::optional<AdminAtMain>();
  }
  return std::optional<AdminAtMain>(AdminAtMain{tip, std::move(verdict), std::move(*key), *signer});
}

// The role the service vouches for: an active member's listed role, one step below admin at
// most; anything else is a reader.
std::string listed_role(const Signer& entry, const std::vector<ListedMember>& members) {
  if (!entry.email) return "reader";
  for (const ListedMember& member : members) {
    if (!member.active || !equals_ascii_ci(member.email, *entry.email)) continue;
    if (member.role == "admin") return "approver";
    if (member.role == "approver" || member.role == "reviewer" || member.role == "author") return member.role;
    return "reader";
  }
  return "reader";
}

// The role of the person a waiting entry is a further device of: that of the first current
// entry under the same attested e-mail and name that does not wait (an admin's device as
// approver). None when the entry is no further device of a person whose role stands.
std::optional<std::string> persons_role(const Signer& entry, const Roster& roster,
                                        const std::vector<std::uint32_t>& waiting, const CompanySettings& settings,
                                        const TrustedIssuers& issuers) {
  if (!entry.email) return std::nullopt;
  const std::string name(trim_unicode_whitespace(entry.name));
  for (std::uint32_t i = 0; i < roster.size(); ++i) {
    const Signer& held = roster[i];
    if (held.public_key == entry.public_key || held.revoked_at || held.valid_until || !held.email ||
        std::find(waiting.begin(), waiting.end(), i) != waiting.end()) {
      continue;
    }
    if (!equals_ascii_ci(*held.email, *entry.email) || !equals_ascii_ci(trim_unicode_whitespace(held.name), name) ||
        !attestation_is_valid(held, settings, issuers)) {
      continue;
    }
    return held.role == "admin" ? std::string("approver") : held.role;
  }
  return std::nullopt;
}

bool listed_active(const Signer& entry, const std::vector<ListedMember>& members) {
  return entry.email && std::any_of(members.begin(), members.end(), [&](const ListedMember& member) {
           return member.active && equals_ascii_ci(member.email, *entry.email);
         });
}

}  // namespace

Result<bool> roles_wait_for_this_admin(const std::filesystem::path& repo_path, DeviceKeyring& keyring,
                                       const TrustedIssuers& issuers) {
  RepoSession session(repo_path);
  return TRY(admin_with_waiting_roles(TRY(session.repository()), keyring, issuers)).has_value();
}

namespace {

// Signs, on main, the roles `decide` gives the waiting entries: an entry it gives the role it
// wrote is named in an empty confirmation, one it gives another role gets that role written
// (her roster change), and every decided key is named with its role in the message, so the
// commit decides the same wherever it lands.
template <typename Decide>
Result<RoleDecisions> sign_waiting_roles(RepoSession& session, const AdminAtMain& at, const TrustedIssuers& issuers,
                                         Decide&& decide) {
  git_repository* repo = TRY(session.repository());
  Roster roster = TRY(written_trusted_roster(repo, at.verdict.records));
  const Roster written = roster;
  const CompanySettings settings = TRY(trusted_company_settings(repo, at.verdict.records));
  RoleDecisions decisions;
  std::vector<NamedRole> named;
  for (const std::uint32_t index : at.verdict.records.readers) {
    if (index >= roster.size()) continue;
    Signer& entry = roster[index];
    const auto key = parse_public_key(entry.public_key);
    const std::optional<std::string> role = decide(entry, written, settings);
    if (!key || !role) continue;
    entry.role = *role;
    named.push_back({public_key_fingerprint(*key), *role});
    if (*role != "reader") decisions.raised.push_back({entry.name, *role});
  }
  if (named.empty()) return decisions;

  const std::string message = confirmation_message(named);
  if (roster != written) {
    TRY(write_signers_file(session, roster));
    TRY(commit_file(repo, kSignersFileName, message, at.signer.name, at.key));
  } else {
    auto commit = TRY(git_out("tip commit", git_commit_lookup, repo, &at.tip));
    const std::array<const git_commit*, 1> parents{commit.get()};
    const git_oid confirming = TRY(
        write_signed_commit_on(repo, at.signer.name, message, *git_commit_tree_id(commit.get()), parents, at.key));
    git_ptr<git_reference> main = main_branch_ref(repo);
    if (!main) return decisions;
    TRY(git_out("move main to the confirming commit", git_reference_set_target, main.get(), &confirming,
                     "Confirm the roles of invited members"));
  }

  const TrustedMain after = TRY(trusted_main(repo, issuers));
  git_ptr<git_reference> main = main_branch_ref(repo);
  git_oid tip;
  if (!main || git_reference_name_to_id(&tip, repo, git_reference_name(main.get())) != 0 ||
      git_oid_equal(&tip, &at.tip) || after.verdict.is_refused(git_oid_tostr_s(&tip))) {
    return RoleDecisions{};
  }
  decisions.committed = true;
  return decisions;
}

}  // namespace

Result<RoleDecisions> confirm_listed_roles(const std::filesystem::path& repo_path,
                                           const std::vector<ListedMember>& members, DeviceKeyring& keyring,
                                           const TrustedIssuers& issuers) {
  RepoSession session(repo_path);
  git_repository* repo = TRY(session.repository());
  if (!ensure_on_main_branch(session)) return RoleDecisions{};
  const auto lock = lock_roster_updates();
  const auto at = TRY(admin_with_waiting_roles(repo, keyring, issuers));
  if (!at || !at->verdict.records.roster) return RoleDecisions{};
  const std::vector<std::uint32_t>& waiting = at->verdict.records.readers;
  return sign_waiting_roles(session, *at, issuers,
                            [&](const Signer& entry, const Roster& roster, const CompanySettings& settings) {
    // Only an attestation that checks out ties the entry to the member the service lists.
    if (!attestation_is_valid(entry, settings, issuers)) return std::optional<std::string>("reader");
    // A person's further device takes the role an administrator gave the person, not the
    // invitation's: the service vouches only that the member is active.
    if (const auto persons = persons_role(entry, roster, waiting, settings, issuers)) {
      return std::optional<std::string>(listed_active(entry, members) ? *persons : std::string("reader"));
    }
    return std::optional<std::string>(listed_role(entry, members));
  });
}

Result<RoleDecisions> confirm_waiting_role(const std::filesystem::path& repo_path, std::string_view fingerprint,
                                           std::string_view role, DeviceKeyring& keyring,
                                           const TrustedIssuers& issuers) {
  RepoSession session(repo_path);
  git_repository* repo = TRY(session.repository());
  TRY(ensure_on_main_branch(session));
  const auto lock = lock_roster_updates();
  const auto at = TRY(admin_with_waiting_roles(repo, keyring, issuers));
  if (!at || !at->verdict.records.roster) return RoleDecisions{};
  return sign_waiting_roles(session, *at, issuers, [&](const Signer& entry, const Roster&, const CompanySettings&) {
    const auto key = parse_public_key(entry.public_key);
    if (!key || public_key_fingerprint(*key) != fingerprint || entry.role != role) return std::optional<std::string>();
    return std::optional<std::string>(entry.role);
  });
}

}  // namespace tarvo::core
