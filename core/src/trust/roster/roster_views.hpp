#pragma once
// The rows the front end sees for roster entries, and the look-ups of one key's entry. Views
// read the roster and the company settings as released.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "base/error.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/roster/roster.hpp"

namespace tarvo::core {

// JSON keys in field order; every key is written, unset values as null.
struct SignerView {
  std::string name;
  std::string role;
  std::string fingerprint;  // "SHA256:…" as ssh-keygen -l prints it; empty when the key does not parse
  std::string public_key;   // the entry's text, unchanged
  std::optional<std::string> email;
  IdentityAssurance assurance = IdentityAssurance::self_asserted;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_until;
  std::optional<std::string> revoked_at;

  bool operator==(const SignerView&) const = default;
};

SignerView make_signer_view(const Signer& signer, const CompanySettings& settings,
                            const TrustedIssuers& issuers = built_in_trusted_issuers());

// The view of the first released entry that holds the key; none for an unlisted key or a text
// that does not parse. The errors of `load_company_settings` and `main_branch_signers`.
Result<std::optional<SignerView>> signer_view_for_key(const std::filesystem::path& repo_path,
                                                      std::string_view public_key_text,
                                                      const TrustedIssuers& issuers = built_in_trusted_issuers());
Result<std::optional<SignerView>> signer_view_for_key(RepoSession& session, std::string_view public_key_text,
                                                      const TrustedIssuers& issuers = built_in_trusted_issuers());

// One view per entry of the released roster, in roster order.
Result<std::vector<SignerView>> list_signer_views(const std::filesystem::path& repo_path,
                                                  const TrustedIssuers& issuers = built_in_trusted_issuers());
Result<std::vector<SignerView>> list_signer_views(RepoSession& session,
                                                  const TrustedIssuers& issuers = built_in_trusted_issuers());

// This device's key and the name its released roster entry carries.
struct DeviceSigner {
  DeviceKey key;
  std::string name;
};

// None on any failure on the way (no key, settings, roster) and for an unlisted key.
std::optional<DeviceSigner> device_signer_view(const std::filesystem::path& repo_path, DeviceKeyring& keyring,
                                               const TrustedIssuers& issuers = built_in_trusted_issuers());
std::optional<DeviceSigner> device_signer_view(RepoSession& session, DeviceKeyring& keyring,
                                               const TrustedIssuers& issuers = built_in_trusted_issuers());

// The name of the released roster entry that holds this device's public key, else the product
// word "tarvo". The errors of the keyring and of the roster look-up pass through.
Result<std::string> comment_author_name(const std::filesystem::path& repo_path, DeviceKeyring& keyring);
// The same within the command's session: the roster read there for the identity check serves.
Result<std::string> comment_author_name(RepoSession& session, DeviceKeyring& keyring);

}  // namespace tarvo::core
