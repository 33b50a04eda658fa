#pragma once
// What a join checks before it registers the device key at the account service, and what it
// puts back on this device when it fails after that. The service offers no way to take a
// registered key back, so every check that can refuse runs before the registration.

#include <filesystem>
#include <optional>

#include "accounts/device_services.hpp"
#include "frame/dispatcher.hpp"
#include "features/remote/credential.hpp"

namespace tarvo::app {

// Whether an attestation of the company's account service can stand on this device, judged
// from the folder's roster before anything is registered: false when entries carry attestations
// and none of them verifies with the issuers this program trusts (the service signs with a key
// that is not one of them); true when one does, and when no entry carries one yet (then only
// the issued attestation can tell).
bool company_attestations_can_stand(const std::filesystem::path& folder);

// The company credential the device holds now, read before a join stores the delivered one;
// none when nothing (or nothing readable) is stored.
std::optional<core::Credential> credential_before_join(const AppContext& app, DeviceServices& services);

// Puts the device's stored credential back as it was before the join stored the delivered one
// (`before`), or removes it when there was none. Best effort: the join's own refusal is what
// the caller answers.
void restore_credential_after_failed_join(const AppContext& app, DeviceServices& services,
                                          const std::optional<core::Credential>& before);

}  // namespace tarvo::app
