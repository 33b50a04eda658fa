/*
 * Shares one remote credential with the company through the account service and connects this
 * device with it. put_shared_credential runs the whole path: check locally, send to the service,
 * then connect here; the order matters because the service hands the credential on to other
 * members. The URL and the username are trimmed at each step, while the secret is passed on
 * unchanged. The rest serves renewal: comparing a delivered address with this repository's origin,
 * and asking the service for the credential's status.
 */
#include "accounts/shared_credential.hpp"

#include <exception>

#include "base/text.hpp"
#include "frame/device_config.hpp"
#include "error/error_codes.hpp"
#include "features/remote/credential.hpp"
#include "features/remote/origin.hpp"
#include "features/remote/remote_url.hpp"
#include "frame/repository_guard.hpp"
#include "trust/signing/secret.hpp"

namespace tarvo::app {

// Talks to the service alone and changes nothing on this device. It does not check the fields
// either, so a caller that has not done so should go through put_shared_credential.
AccountResult<void> send_shared_credential(const std::filesystem::path& repo, const core::AccountSession& session,
                                           std::string_view url, std::string_view username, std::string_view secret,
                                           const std::optional<ProviderTokenInfo>& provider) {
  auto base = account_base(repo);
  if (!base) return std::unexpected(std::move(base).error());
  nlohmann::json body = {{"url", std::string(core::trim_unicode_whitespace(url))},
                         {"username", std::string(core::trim_unicode_whitespace(username))},
                         {"secret", secret}};
  // Without provider details the three fields are left out of the body, not sent as null.
  if (provider) {
    body["provider"] = provider->provider;
    body["providerTokenId"] = provider->token_id;
    body["providerExpiresAt"] = provider->expires_at;
  }
  auto stored = account_call(AccountRequest{base->base, "PUT", "/v1/companies/repo-credential", std::move(body),
                                            std::string_view(session.token)});
  if (!stored) return std::unexpected(std::move(stored).error());
  return {};
}

// The work runs on the blocking pool, so the lambda owns copies of the path and the texts, with
// the secret inside a SecretString. The string views of the caller are not used there.
AccountResult<void> connect_this_device(const AppContext& app, const std::filesystem::path& repo, std::string_view url,
                                        std::string_view username, std::string_view secret) {
  const std::string trimmed_url(core::trim_unicode_whitespace(url));
  const std::string trimmed_user(core::trim_unicode_whitespace(username));
  try {
    auto connected = app.pools->run_blocking(
        [&app, repo, trimmed_url, trimmed_user, token = core::SecretString(std::string(secret))]() -> AccountResult<void> {
          auto hold = hold_repository(repo);
          if (!hold) return std::unexpected(std::move(hold).error());
          // A credential store registered among the services is preferred; otherwise one is built
          // over app.credentials. It is kept in this optional because the pointer below must stay
          // valid until the connection is made.
          std::optional<core::RemoteCredentials> own;
          core::RemoteCredentials* credentials = app.services.find<core::RemoteCredentials>();
          if (credentials == nullptr && app.credentials != nullptr) credentials = &own.emplace(*app.credentials);
          if (credentials == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
          core::RepoSession session(repo);
          if (auto done = core::connect_company_remote(session, trimmed_url, trimmed_user, token.view(), *credentials); !done) {
            return app_fail(done.error());
          }
          return {};
        });
    if (!connected) return std::unexpected(std::move(connected).error());
  } catch (const std::exception& e) {
    return app_fail(AppError::described(core::CoreErrorCode::read_failed, e.what()));
  }
  // The device is connected; a config.json that cannot be written does not undo that.
  (void)update_config(app.config_folder, [&](AppConfig& config) {
    // Reached only after the connection succeeded, so the config does not claim a credential that
    // was refused. The name recorded is the trimmed one the connection was made with.
    config.remote_credential_set = true;
    config.remote_username = trimmed_user;
    return true;
  });
  return {};
}

namespace {

// What connect_company_remote would refuse on this device, checked before the company stores
// it: else every member is handed an address or a name that no device takes.
AccountResult<void> check_device_takes(const std::filesystem::path& repo, std::string_view url,
                                       std::string_view username, std::string_view secret) {
  // Checks run from the address to the fields to the repository, and the first refusal is the one
  // answered.
  if (auto usable = core::check_remote_url(core::trim_unicode_whitespace(url)); !usable) {
    return app_fail(usable.error());
  }
  if (auto fields = core::check_credential_fields(core::trim_unicode_whitespace(username), secret); !fields) {
    return app_fail(fields.error());
  }
  core::RepoSession session(repo);
  if (auto opened = core::repository_for_remote(session); !opened) return app_fail(opened.error());
  return {};
}

}  // namespace

// Each step returns on failure before the next begins. When the last one fails, the service has
// already stored the credential, although the caller receives an error.
AccountResult<void> put_shared_credential(const AppContext& app, const std::filesystem::path& repo, std::string_view url,
                                          std::string_view username, std::string_view secret,
                                          const std::optional<ProviderTokenInfo>& provider) {
  // The address is checked before the session is read, so that a foreign binding is named first.
  if (auto base = account_base(repo); !base) return std::unexpected(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return std::unexpected(std::move(session).error());
  if (auto takes = check_device_takes(repo, url, username, secret); !takes) return takes;
  if (auto sent = send_shared_credential(repo, *session, url, username, secret, provider); !sent) return sent;
  return connect_this_device(app, repo, url, username, secret);
}

namespace {

struct RemoteAddress {
  std::string host;  // lower-case, port included
  std::string path;
};

std::optional<RemoteAddress> read_remote_address(std::string_view url) {
  url = core::trim_unicode_whitespace(url);
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size() || core::to_lower_unicode(url.substr(0, kScheme.size())) != kScheme) return std::nullopt;
  url.remove_prefix(kScheme.size());
  if (url.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  const std::size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  // User information ends at the last "@", so a name that itself contains one is removed whole.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return std::nullopt;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Slashes are trimmed before this so that "app.git/" is recognised, and again after it, so that
  // "app/.git" also ends as "app".
  if (path.ends_with(".git")) path.remove_suffix(4);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // The host is lowered because host names ignore case; the path keeps its case, so "/Team/app"
  // and "/team/app" stay different. The port is compared as text, and a written ":443" differs
  // from none.
  return RemoteAddress{core::to_lower_unicode(authority), std::string(path)};
}

}  // namespace

// Both addresses must be readable: two that cannot be parsed do not match, even when their texts
// are identical.
bool names_same_remote(std::string_view a, std::string_view b) {
  const auto first = read_remote_address(a);
  const auto second = read_remote_address(b);
  return first && second && first->host == second->host && first->path == second->path;
}

// None means the renewal may go on; a string is the error code to answer. A repository without an
// origin gets the same code as one whose origin is elsewhere.
std::optional<std::string> check_renewal_remote(const std::filesystem::path& repo, std::string_view delivered_url) {
  core::RepoSession session(repo);
  auto origin = core::read_origin_url(session);
  if (!origin) return core::error_code(origin.error());
  if (*origin && names_same_remote(**origin, delivered_url)) return std::nullopt;
  return std::string(codes::code_text(codes::kRenewalOtherRemote));
}

// As in put_shared_credential, the repository's binding is checked before the session, so a
// problem with the binding is the one reported when both fail.
AccountResult<core::SharedCredentialStatus> fetch_shared_credential_status(const AppContext& app,
                                                                         const std::filesystem::path& repo) {
  auto base = account_base(repo);
  if (!base) return std::unexpected(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return std::unexpected(std::move(session).error());
  return account_call(AccountRequest{base->base, "GET", "/v1/companies/repo-credential/status", std::nullopt,
                                     std::string_view(session->token)},
                      core::read_shared_credential_status);
}

}  // namespace tarvo::app
