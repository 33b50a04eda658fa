#pragma once
// Identity attestations: the account service's Ed25519-signed statement that an e-mail address
// of a company holds an SSH key. Checked again on every use, never trusted for being stored.
// Also the assurance grade of a signer and the identity text approvals are counted under.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "base/error.hpp"
#include "trust/roster/roster.hpp"

namespace tarvo::core {

// The content of an attestation's payload.
struct AttestationClaims {
  std::uint32_t schema = 0;  // only 1 is accepted
  std::string company;
  std::string email;
  std::string public_key;

  bool operator==(const AttestationClaims&) const = default;
};

// Ascending strength.
enum class IdentityAssurance : std::uint8_t { self_asserted, domain_verified, attested };

// "self_asserted", "domain_verified", "attested".
std::string_view identity_assurance_text(IdentityAssurance assurance);

// The issuer keys attestations are checked against: texts of 32-byte Ed25519 public keys as
// unpadded base64url (43 characters). The program's own list is a build setting; tests pass
// their own.
struct TrustedIssuers {
  std::vector<std::string> key_texts;
};

// The list built into the program (empty unless the build provides keys).
const TrustedIssuers& built_in_trusted_issuers();
// Test setting: adds a test issuer (a loopback account service's key) to that list. Only the
// testing driver calls it, once, before its first command.
void add_trusted_issuer_for_tests(std::string key_text);

using IssuerKey = std::array<unsigned char, 32>;

// One issuer text, trimmed of surrounding white space: exactly 32 bytes of unpadded base64url
// that form a usable Ed25519 point; none otherwise.
std::optional<IssuerKey> decode_issuer_key(std::string_view text);

// The decoded issuers in list order; unusable texts are left out silently.
std::vector<IssuerKey> collect_trusted_issuer_keys(const TrustedIssuers& issuers = built_in_trusted_issuers());

// A payload's claims: all four keys required, schema a 32-bit unsigned integer, a repeated key
// or anything but white space after the object refused.
std::optional<AttestationClaims> parse_attestation_claims(std::string_view payload);

// Whether the signer's attestation was signed by a trusted issuer (strict Ed25519) and speaks
// of this signer (e-mail up to ASCII case, same key) in the company the settings are bound to.
// Never fails: every defect gives false.
bool attestation_is_valid(const Signer& signer, const CompanySettings& settings,
                          const TrustedIssuers& issuers = built_in_trusted_issuers());

IdentityAssurance assess_identity_assurance(const Signer& signer, const CompanySettings& settings,
                                            const TrustedIssuers& issuers = built_in_trusted_issuers());

// "email:" and the Unicode lower-cased address, else "key:" and the normalised key text.
std::string signer_identity_key(const Signer& signer);

// Puts the attestation and the e-mail (trimmed, lower-cased) on the roster entry of the key in
// the working folder. False, writing nothing, when the key text does not parse, the key has no
// entry, or the entry already carries exactly these values. `attestation_invalid` when the
// attestation does not verify for the entry as it would be stored; the readers' errors.
Result<bool> attach_signer_attestation(RepoSession& session, std::string_view public_key_text,
                                       std::string_view email, const IdentityAttestation& attestation,
                                       const TrustedIssuers& issuers = built_in_trusted_issuers());

// Makes sure the key has a current entry carrying the attestation: attaches to a current entry,
// renews one whose validity ended (name and role replaced, `valid_until` removed), or appends a
// new entry. `signing_failed` for a key text that does not parse, `key_revoked` for a revoked
// entry, `attestation_invalid`, the readers' and writer's errors. True when the file was
// rewritten.
Result<bool> upsert_attested_signer(RepoSession& session, std::string_view public_key_text,
                                    std::string_view name, std::string_view role, std::string_view email,
                                    const IdentityAttestation& attestation, std::string_view valid_from,
                                    const TrustedIssuers& issuers = built_in_trusted_issuers());

}  // namespace tarvo::core
