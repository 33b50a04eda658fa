// Updates of the working folder's roster.

#include "trust/roster/roster_updates.hpp"

#include <algorithm>

#include "trust/company/company_settings.hpp"
#include "base/text.hpp"

namespace tarvo::core {

// Changes the working folder's roster by taking the roster lock, reading the file, editing the
// list in memory and writing it back whole. Enrolment calls the adding function while already
// holding the lock, which the recursive mutex allows. Adding a key text already listed, or
// changing the role or dates of someone not listed, succeeds without a write. The check for a
// revoked device key only reads.
Result<void> add_signer(RepoSession& session, std::string_view name, std::string_view role, const PublicKey& key) {
  Signer entry;
  entry.name = std::string(name);
  entry.role = std::string(role);
  entry.public_key = public_key_text(key);
  const auto lock = lock_roster_updates();
  Roster roster = TRY(read_signers_file(session));
  // Byte-for-byte on purpose: a listed key under another comment gets a second entry.
  const bool listed = std::any_of(roster.begin(), roster.end(),
                                  [&](const Signer& s) { return s.public_key == entry.public_key; });
  if (listed) return {};
  roster.push_back(std::move(entry));
  return write_signers_file(session, roster);
}

Result<void> update_signer_role(RepoSession& session, std::string_view public_key_text, std::string_view role) {
  const auto key = parse_public_key(public_key_text);
  if (!key) return {};
  const auto lock = lock_roster_updates();
  Roster roster = TRY(read_signers_file(session));
  bool matched = false;
  // No stop at the first match: one key can have several entries under different key comments, and
  // all of them must get the same role.
  for (Signer& signer : roster) {
    if (!signer_has_key(signer, *key)) continue;
    signer.role = std::string(role);
    matched = true;
  }
  if (!matched) return {};
  return write_signers_file(session, roster);
}

Result<SignerView> enroll_device_signer(RepoSession& session, std::string_view name, const PublicKey& key,
                                        const TrustedIssuers& issuers) {
  // Held over both the emptiness check and the add; otherwise two enrolments running at once in
  // this process could each see an empty roster and both become admin.
  const auto lock = lock_roster_updates();
  const CompanySettings settings = TRY(read_company_file(session));
  const Roster roster = TRY(read_signers_file(session));
  for (const Signer& signer : roster) {
    if (signer_has_key(signer, key)) return make_signer_view(signer, settings, issuers);
  }
  // The first device of a repository administers it; later ones wait for an admin.
  const std::string_view role = roster.empty() ? "admin" : "reader";
  TRY(add_signer(session, name, role, key));
  // The same three values that were just stored, so the view needs no second read.
  Signer added;
  added.name = std::string(name);
  added.role = std::string(role);
  added.public_key = public_key_text(key);
  return make_signer_view(added, settings, issuers);
}

Result<std::uint32_t> revoke_signer_keys(RepoSession& session, std::string_view email, std::string_view date,
                                         bool for_cause) {
  const auto lock = lock_roster_updates();
  Roster roster = TRY(read_signers_file(session));
  std::uint32_t changed = 0;
  for (Signer& signer : roster) {
    if (!signer.email || signer.email->size() != email.size() || !equals_ascii_ci(*signer.email, email)) continue;
    std::optional<std::string>& target = for_cause ? signer.revoked_at : signer.valid_until;
    if (target && *target == date) continue;
    // Text order is date order for YYYY-MM-DD. With the 5th stored and the 9th given, the entry is
    // kept; the other way round it moves to the 5th. An offboarding date is replaced either way.
    if (for_cause && target && std::string_view(*target) < date) continue;  // keep the earlier revocation
    target = std::string(date);
    ++changed;
  }
  if (changed == 0) return changed;
  TRY(write_signers_file(session, roster));
  return changed;
}

Result<bool> device_key_revoked(RepoSession& session, DeviceKeyring& keyring) {
  const DeviceKey key = TRY(keyring.device_signing_key());
  const Roster roster = TRY(read_signers_file(session));
  // The search does not end at the first entry with this key, so a revoked duplicate further down
  // counts too.
  return std::any_of(roster.begin(), roster.end(), [&](const Signer& s) {
    return s.revoked_at.has_value() && signer_has_key(s, key.public_key());
  });
}

}  // namespace tarvo::core
