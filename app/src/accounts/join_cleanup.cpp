/*
 * Guards the local state around joining a company: one check on the roster's attestations, and a
 * pair that reads the stored credential beforehand and puts it back if the join fails. The value
 * from credential_before_join has to be taken before the join changes the store and passed
 * unchanged to restore_credential_after_failed_join.
 */
#include "accounts/join_cleanup.hpp"

#include <string>

#include "accounts/account_client.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/roster/roster.hpp"
#include "trust/chain/trusted_people.hpp"

namespace tarvo::app {

bool company_attestations_can_stand(const std::filesystem::path& folder) {
  core::RepoSession session(folder);
  auto settings = core::load_company_settings(session);
  auto roster = core::main_branch_signers(session);
  // The checks after the registration read the same files and refuse then.
  if (!settings || !roster) return true;
  bool attested = false;
  for (const core::Signer& signer : *roster) {
    if (!signer.attestation) continue;
    attested = true;
    if (core::attestation_is_valid(signer, *settings)) return true;
  }
  // Reached when no attestation was valid: two invalid ones give false, while a roster with none
  // at all gives true, as nothing in it contradicts the settings.
  return !attested;
}

std::optional<core::Credential> credential_before_join(const AppContext& app, DeviceServices& services) {
  auto read = run_step_blocking(app, [&]() -> AccountResult<std::optional<core::Credential>> {
    core::RemoteCredentials* credentials = services.credentials();
    if (credentials == nullptr) return std::nullopt;
    auto loaded = credentials->load();
    if (!loaded) return std::nullopt;
    return std::move(*loaded);
  });
  return read ? std::move(*read) : std::nullopt;
}

void restore_credential_after_failed_join(const AppContext& app, DeviceServices& services,
                                          const std::optional<core::Credential>& before) {
  (void)run_step_blocking(app, [&]() -> AccountResult<void> {
    core::RemoteCredentials* credentials = services.credentials();
    if (credentials == nullptr) return {};
    // Without an earlier credential, going back means removing whatever the join stored.
    if (before) (void)credentials->save(*before);
    else (void)credentials->forget();
    return {};
  });
}

}  // namespace tarvo::app
