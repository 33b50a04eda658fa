#include "support/attestation_fixtures.hpp"

#include <sodium.h>

#include "trust/company/company_settings.hpp"
#include "trust/signing/ssh_key.hpp"
#include "support/test_env.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/sha.hpp"

namespace tarvo::test {

TestIssuer::TestIssuer() {
  core::ensure_sodium_initialised();
  crypto_sign_keypair(public_.data(), secret_.data());
}

std::string TestIssuer::key_text() const {
  return core::base64url_encode_unpadded(std::span<const unsigned char>(public_.data(), public_.size()));
}

std::string TestIssuer::sign_raw(const std::string& payload) const {
  std::array<unsigned char, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size(), secret_.data());
  return std::string(reinterpret_cast<const char*>(signature.data()), signature.size());
}

core::IdentityAttestation TestIssuer::attest(const std::string& payload) const {
  return core::IdentityAttestation{payload, core::base64url_encode_unpadded(sign_raw(payload))};
}

std::string claims_json(const std::string& company, const std::string& email, const std::string& public_key,
                        unsigned schema) {
  core::OrderedJson claims = core::OrderedJson::object();
  claims["schema"] = schema;
  claims["company"] = company;
  claims["email"] = email;
  claims["public_key"] = public_key;
  return core::json_compact(claims);
}

std::string new_public_key_text() { return core::public_key_text(core::generate_device_key().public_key()); }

void write_bound_company_file(const std::filesystem::path& root, const std::string& company_id) {
  core::CompanySettings settings;
  settings.name = "ACME";
  if (!company_id.empty()) settings.accounts = core::AccountsBinding{company_id, "https://accounts.example"};
  write_file(root / ".tarvo-company.json", core::company_settings_json(settings));
}

}  // namespace tarvo::test
