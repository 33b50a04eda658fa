// The two writers that put attestations into the working folder's roster. Each verifies the
// attestation against the entry exactly as it will be stored.

#include <algorithm>

#include "trust/roster/attestation.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

// Puts an attestation on a roster entry by reading the company settings and the roster, building
// the entry as it would be stored, verifying that copy and only then writing the file. Both
// writers hold the roster lock from before the read until after the write, and a refusal returns
// before anything is written. The upsert decides between attaching, renewing and appending, and
// hands the attaching case to the other writer.
std::string normalise_email(std::string_view email) { return to_lower_unicode(trim_unicode_whitespace(email)); }

Roster::iterator first_entry_with_key(Roster& roster, const PublicKey& key) {
  return std::find_if(roster.begin(), roster.end(), [&](const Signer& s) { return signer_has_key(s, key); });
}

std::unexpected<Error> not_valid_for(const Signer&) {
  return fail(CoreErrorCode::attestation_invalid, "the attestation does not verify for the entry as it would be stored");
}

}  // namespace

Result<bool> attach_signer_attestation(RepoSession& session, std::string_view public_key_text,
                                       std::string_view email, const IdentityAttestation& attestation,
                                       const TrustedIssuers& issuers) {
  const auto key = parse_public_key(public_key_text);
  if (!key) return false;
  const auto lock = lock_roster_updates();
  const CompanySettings settings = TRY(read_company_file(session));
  Roster roster = TRY(read_signers_file(session));
  auto entry = first_entry_with_key(roster, *key);
  if (entry == roster.end()) return false;

  // Work on a copy, so the entry is still at hand for the comparison below and a failed check
  // leaves the roster as read.
  Signer candidate = *entry;
  candidate.email = normalise_email(email);
  candidate.attestation = attestation;
  if (!attestation_is_valid(candidate, settings, issuers)) return not_valid_for(candidate);
  // Compared only after the check: an attestation that is already stored but no longer verifies is
  // reported as an error, not as nothing to do.
  if (entry->email == candidate.email && entry->attestation == candidate.attestation) return false;

  *entry = std::move(candidate);
  TRY(write_signers_file(session, roster));
  return true;
}

Result<bool> upsert_attested_signer(RepoSession& session, std::string_view public_key_text,
                                    std::string_view name, std::string_view role, std::string_view email,
                                    const IdentityAttestation& attestation, std::string_view valid_from,
                                    const TrustedIssuers& issuers) {
  const auto lock = lock_roster_updates();
  const CompanySettings settings = TRY(read_company_file(session));
  const auto key = parse_public_key(public_key_text);
  if (!key) return fail(CoreErrorCode::signing_failed, "the attested public key does not parse");
  Roster roster = TRY(read_signers_file(session));
  auto entry = first_entry_with_key(roster, *key);

  if (entry != roster.end()) {
    if (entry->revoked_at) return fail(CoreErrorCode::key_revoked, "the key's roster entry is revoked");
    // Attaching takes the lock again, which works because the mutex is recursive, and reads the
    // file afresh under it. Name and role are not passed on, so a current entry keeps its own.
    if (!entry->valid_until) return attach_signer_attestation(session, public_key_text, email, attestation, issuers);

    // The person's earlier validity ended: renew the entry in place, keeping valid_from.
    Signer candidate = *entry;
    // The branch above tests only whether valid_until is set, so it must be cleared here for the
    // next call to treat the entry as current.
    candidate.valid_until.reset();
    candidate.name = std::string(name);
    candidate.role = std::string(role);
    candidate.email = normalise_email(email);
    candidate.attestation = attestation;
    if (!attestation_is_valid(candidate, settings, issuers)) return not_valid_for(candidate);
    *entry = std::move(candidate);
  } else {
    Signer signer;
    signer.name = std::string(name);
    signer.role = std::string(role);
    signer.public_key = std::string(public_key_text);
    signer.email = normalise_email(email);
    signer.attestation = attestation;
    signer.valid_from = std::string(valid_from);
    if (!attestation_is_valid(signer, settings, issuers)) return not_valid_for(signer);
    roster.push_back(std::move(signer));
  }
  TRY(write_signers_file(session, roster));
  return true;
}

}  // namespace tarvo::core
