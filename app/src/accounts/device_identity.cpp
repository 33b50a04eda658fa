/*
 * Registers the device's public key with the account service and puts the attestation it answers
 * onto the roster through a commit. attest_device_identity drives the whole path: identity check,
 * registration over the network, then the commit under a repository hold. Key work goes through
 * with_keyring_blocking to the blocking pool, while the network request in between runs on the
 * calling thread.
 */
#include "accounts/device_identity.hpp"

#include <exception>

#include "error/error_codes.hpp"
#include "frame/identity.hpp"
#include "frame/repository_guard.hpp"
#include "trust/chain/roster_commits.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::app {
namespace {

// Runs `work(keyring)` on the blocking pool with the process's device keyring (or one over the
// context's store for this call); a failed step gives the pool's message.
template <typename Work>
auto with_keyring_blocking(const AppContext& app, Work work) -> AccountResult<std::invoke_result_t<Work&, core::DeviceKeyring&>> {
  using R = std::invoke_result_t<Work&, core::DeviceKeyring&>;
  // When work returns an expected of its own, the result has two layers: the outer one fails when
  // there is no store or the task throws, the inner one carries the failure of work itself.
  // Callers must check both.
  try {
    return app.pools->run_blocking([&app, work = std::move(work)]() mutable -> AccountResult<R> {
      if (core::DeviceKeyring* shared = app.services.find<core::DeviceKeyring>()) return work(*shared);
      if (app.credentials == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
      // This keyring ends with the task, so work must not return a reference into it.
      core::DeviceKeyring own(*app.credentials);
      return work(own);
    });
  } catch (const std::exception& e) {
    return app_fail(AppError::described(core::CoreErrorCode::read_failed, e.what()));
  }
}

}  // namespace

AccountResult<core::IdentityAttestation> register_device_key(const AppContext& app, std::string_view base,
                                                             std::string_view token, std::string_view name) {
  auto key = with_keyring_blocking(app, [](core::DeviceKeyring& keyring) { return keyring.load_device_public_key(); });
  if (!key) return std::unexpected(std::move(key).error());
  if (!*key) return app_fail(key->error());
  nlohmann::json body = {{"label", device_label(name)}, {"publicKey", **key}};
  auto attested = account_call(AccountRequest{base, "POST", "/v1/devices/keys", std::move(body), token},
                               core::read_attested);
  if (!attested) return std::unexpected(std::move(attested).error());
  return std::move(attested->attestation);
}

AccountResult<bool> attest_device_identity(const AppContext& app, const std::filesystem::path& repo,
                                           std::string_view base, std::string_view token, std::string_view email,
                                           std::string_view name) {
  // Another account's e-mail never goes onto an entry that already names one.
  if (auto signer = require_identity(app, repo); signer && signer->email && !signer->email->empty() &&
                                                 normalize_account_email(*signer->email) != normalize_account_email(email)) {
    return app_fail(codes::kSigninOtherAccount);
  }
  auto attestation = register_device_key(app, base, token, name);
  if (!attestation) return std::unexpected(std::move(attestation).error());
  auto committed = with_keyring_blocking(
      app, [&repo, email = std::string(email), a = std::move(*attestation)](core::DeviceKeyring& keyring) -> AccountResult<bool> {
        // Taken before the session is opened and kept until the lambda returns, so reading the
        // roster and committing fall under one hold. Registration has already finished, so the
        // hold does not span that request.
        auto hold = hold_repository(repo);
        if (!hold) return std::unexpected(std::move(hold).error());
        core::RepoSession session(repo);
        auto changed = core::commit_account_attestation(session, email, a, keyring);
        if (!changed) return app_fail(changed.error());
        return *changed;
      });
  if (!committed) return std::unexpected(std::move(committed).error());
  // This unwraps the pool's layer only; the inner result, a bool or an error, becomes the answer.
  return std::move(*committed);
}

}  // namespace tarvo::app
