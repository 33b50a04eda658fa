#pragma once
// The device's signing key at the account service: registered under the device's label with
// the session's token, answered by an identity attestation; and that attestation put on the
// device's own roster entry with a signed commit "Attach account identity", but only after it
// verifies against the build's issuer keys and speaks of this key, this e-mail and the
// repository's bound company (else `attestation_invalid`, nothing written).

#include <filesystem>
#include <string_view>

#include "accounts/account_client.hpp"
#include "frame/dispatcher.hpp"
#include "trust/roster/roster.hpp"

namespace tarvo::app {

// POST /v1/devices/keys {label, publicKey}; the device key is made first when there is none.
AccountResult<core::IdentityAttestation> register_device_key(const AppContext& app, std::string_view base,
                                                             std::string_view token, std::string_view name);

// register_device_key, then the roster commit on the blocking pool: true when the entry changed
// and was committed, false when nothing needed to change or the device has no entry.
AccountResult<bool> attest_device_identity(const AppContext& app, const std::filesystem::path& repo,
                                           std::string_view base, std::string_view token, std::string_view email,
                                           std::string_view name);

}  // namespace tarvo::app
