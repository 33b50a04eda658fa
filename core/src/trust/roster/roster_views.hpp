#pragma once
// The row the front end sees for a roster entry. The look-ups that read the roster and the
// company settings in force are in trust/chain/trusted_people.hpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "trust/roster/attestation.hpp"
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
  // The role the entry wrote for itself (an invitation's) while it counts as "reader" until an
  // administrator confirms it; none for an entry whose role counts.
  std::optional<std::string> waiting_role;

  bool operator==(const SignerView&) const = default;
};

SignerView make_signer_view(const Signer& signer, const CompanySettings& settings,
                            const TrustedIssuers& issuers = built_in_trusted_issuers());

}  // namespace tarvo::core
