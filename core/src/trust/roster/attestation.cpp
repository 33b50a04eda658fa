// Checking attestations, grading identity assurance and the identity text of a signer.

#include "trust/roster/attestation.hpp"

#include <sodium.h>

#include "trust/signing/digest.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/sha.hpp"
#include "base/text.hpp"

#ifndef TARVO_TRUSTED_ISSUER_KEYS
#define TARVO_TRUSTED_ISSUER_KEYS ""
#endif

namespace tarvo::core {

std::string_view identity_assurance_text(IdentityAssurance assurance) {
  switch (assurance) {
    case IdentityAssurance::self_asserted: return "self_asserted";
    case IdentityAssurance::domain_verified: return "domain_verified";
    case IdentityAssurance::attested: return "attested";
  }
  return "self_asserted";
}

namespace {
TrustedIssuers& program_issuers() {
  static TrustedIssuers issuers = [] {
    TrustedIssuers out;
    for (std::string_view piece : split(TARVO_TRUSTED_ISSUER_KEYS, '\n')) {
      if (!piece.empty()) out.key_texts.emplace_back(piece);
    }
    return out;
  }();
  return issuers;
}
}  // namespace

const TrustedIssuers& built_in_trusted_issuers() { return program_issuers(); }

void add_trusted_issuer_for_tests(std::string key_text) { program_issuers().key_texts.push_back(std::move(key_text)); }

std::optional<IssuerKey> decode_issuer_key(std::string_view text) {
  auto bytes = base64url_decode(trim_unicode_whitespace(text), /*require_padding=*/false);
  if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  IssuerKey key{};
  std::copy(bytes->begin(), bytes->end(), reinterpret_cast<char*>(key.data()));
  ensure_sodium_initialised();
  // Refuses non-canonical encodings, small-order points and points outside the main subgroup.
  if (crypto_core_ed25519_is_valid_point(key.data()) != 1) return std::nullopt;
  return key;
}

std::vector<IssuerKey> collect_trusted_issuer_keys(const TrustedIssuers& issuers) {
  std::vector<IssuerKey> keys;
  keys.reserve(issuers.key_texts.size());
  for (const std::string& text : issuers.key_texts) {
    if (auto key = decode_issuer_key(text)) keys.push_back(*key);
  }
  return keys;
}

std::optional<AttestationClaims> parse_attestation_claims(std::string_view payload) {
  JsonReadOptions options;
  options.error = CoreErrorCode::attestation_invalid;
  auto value = parse_json_strict(payload, options);
  if (!value) return std::nullopt;
  auto reader = JsonObjectReader::from(*value, options.error);
  if (!reader) return std::nullopt;
  auto schema = reader->required_u32("schema");
  auto company = reader->required_string("company");
  auto email = reader->required_string("email");
  auto public_key = reader->required_string("public_key");
  if (!schema || !company || !email || !public_key) return std::nullopt;
  return AttestationClaims{*schema, std::move(*company), std::move(*email), std::move(*public_key)};
}

namespace {

// The first trusted issuer whose key verifies the signature decides; later ones are not tried.
bool signed_by_trusted_issuer(const IdentityAttestation& attestation, const TrustedIssuers& issuers) {
  auto signature = base64url_decode(attestation.signature, /*require_padding=*/false);
  if (!signature || signature->size() != crypto_sign_BYTES) return false;
  const auto* sig = reinterpret_cast<const unsigned char*>(signature->data());
  const auto* message = reinterpret_cast<const unsigned char*>(attestation.payload.data());
  ensure_sodium_initialised();
  // libsodium's verification is the strict one: canonical S, no small-order R or key.
  for (const IssuerKey& key : collect_trusted_issuer_keys(issuers)) {
    if (crypto_sign_verify_detached(sig, message, attestation.payload.size(), key.data()) == 0) return true;
  }
  return false;
}

// Same length, and equal when only A to Z are folded.
bool same_address_ascii_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && equals_ascii_ci(a, b);
}

}  // namespace

bool attestation_is_valid(const Signer& signer, const CompanySettings& settings, const TrustedIssuers& issuers) {
  if (!signer.email || !signer.attestation || !settings.accounts) return false;
  if (!signed_by_trusted_issuer(*signer.attestation, issuers)) return false;
  auto claims = parse_attestation_claims(signer.attestation->payload);
  if (!claims) return false;
  return claims->schema == 1 && claims->company == settings.accounts->company_id &&
         same_address_ascii_ci(claims->email, *signer.email) &&
         same_public_key(std::string_view(claims->public_key), std::string_view(signer.public_key));
}

IdentityAssurance assess_identity_assurance(const Signer& signer, const CompanySettings& settings,
                                            const TrustedIssuers& issuers) {
  if (attestation_is_valid(signer, settings, issuers)) return IdentityAssurance::attested;
  if (signer.email) {
    const std::string_view email = *signer.email;
    const auto at = email.find('@');
    if (at != std::string_view::npos) {
      const std::string_view domain = email.substr(at + 1);  // a second "@" stays in the domain
      for (const Domain& entry : settings.domains) {
        if (entry.verified_at && same_address_ascii_ci(entry.domain, domain)) return IdentityAssurance::domain_verified;
      }
    }
  }
  return IdentityAssurance::self_asserted;
}

std::string signer_identity_key(const Signer& signer) {
  if (signer.email) return "email:" + to_lower_unicode(*signer.email);
  return "key:" + normalize_public_key(signer.public_key);
}

}  // namespace tarvo::core
