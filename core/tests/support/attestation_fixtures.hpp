#pragma once
// An account-service issuer of our own for the attestation and roster tests: an Ed25519 pair
// that signs claims, and helpers that build repositories holding a company file and a roster.

#include <array>
#include <filesystem>
#include <string>

#include "trust/roster/attestation.hpp"
#include "trust/roster/roster.hpp"

namespace tarvo::test {

class TestIssuer {
 public:
  TestIssuer();  // a fresh random pair

  // The public key as the trusted list holds it: unpadded base64url, 43 characters.
  std::string key_text() const;
  core::TrustedIssuers trusted() const { return core::TrustedIssuers{{key_text()}}; }

  // The 64-byte signature over the payload's bytes.
  std::string sign_raw(const std::string& payload) const;
  // An envelope with the payload and its signature as unpadded base64url.
  core::IdentityAttestation attest(const std::string& payload) const;

  const std::array<unsigned char, 32>& public_key() const { return public_; }
  const std::array<unsigned char, 64>& secret_key() const { return secret_; }

 private:
  std::array<unsigned char, 32> public_{};
  std::array<unsigned char, 64> secret_{};
};

// Compact claims JSON in the account service's key order.
std::string claims_json(const std::string& company, const std::string& email, const std::string& public_key,
                        unsigned schema = 1);

// A new Ed25519 key's OpenSSH public-key text, without comment.
std::string new_public_key_text();

// A settings file bound to `company_id` (none when empty) written into the working folder.
void write_bound_company_file(const std::filesystem::path& root, const std::string& company_id);

}  // namespace tarvo::test
