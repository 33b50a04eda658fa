#pragma once
// The updates of the working folder's roster: adding a releaser, changing a role, enrolling
// this device, ending or revoking a person's keys, and detecting that this device's key was
// revoked. Each reads the file, changes it in memory and writes the whole file back only when
// something changed; none of them commits. Each works in the command's repository.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/roster/roster.hpp"
#include "trust/roster/roster_views.hpp"
#include "trust/signing/ssh_key.hpp"

namespace tarvo::core {

// Appends {name, role, key text} unless an entry's key text equals the key's text byte for byte.
Result<void> add_signer(RepoSession& session, std::string_view name, std::string_view role, const PublicKey& key);

// Gives every entry holding the key the role text, unchecked. A key text that does not parse or
// an unlisted key changes nothing and succeeds.
Result<void> update_signer_role(RepoSession& session, std::string_view public_key_text, std::string_view role);

// The view of the key's existing entry (the given name ignored), else a new entry: "admin" in an
// empty roster, "reader" otherwise.
Result<SignerView> enroll_device_signer(RepoSession& session, std::string_view name, const PublicKey& key,
                                        const TrustedIssuers& issuers = built_in_trusted_issuers());

// Sets `revoked_at` (for cause) or `valid_until` (offboarding) to the date on every entry whose
// e-mail equals the given one up to ASCII case; answers how many entries changed. A revocation
// never moves an earlier `revoked_at` later: that would make the compromised key's signatures of
// the days in between count again.
Result<std::uint32_t> revoke_signer_keys(RepoSession& session, std::string_view email, std::string_view date,
                                         bool for_cause);

// Whether an entry of the working folder's roster holds this device's key and is revoked.
// The keyring's errors unchanged.
Result<bool> device_key_revoked(RepoSession& session, DeviceKeyring& keyring);

}  // namespace tarvo::core
