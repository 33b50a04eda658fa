// The team access token: a GitLab project access token minted (or rotated) with the
// administrator's own GitLab connection, then stored as the company's shared repository
// credential at the account service, from which every member's device takes it, and as this
// device's own remote credential. The token's secret is held only until it is stored; it reaches
// no log, file or answer.

#include <string>

#include "accounts/http_client.hpp"
#include "base/dates.hpp"
#include "base/text.hpp"
#include "commands/repo_args.hpp"
#include "device_config.hpp"
#include "dispatcher.hpp"
#include "error_codes.hpp"
#include "features/accounts/account_records.hpp"
#include "features/accounts/account_service.hpp"
#include "features/accounts/session_store.hpp"
#include "features/provider/gitlab_records.hpp"
#include "features/remote/credential.hpp"
#include "features/remote/origin.hpp"
#include "identity.hpp"
#include "provider/gitlab_api.hpp"
#include "provider/gitlab_settings.hpp"
#include "repository_guard.hpp"
#include "trust/signing/secret.hpp"

namespace tarvo::app {
namespace {

constexpr std::string_view kTeamUser = "tarvo-team";
constexpr std::string_view kTeamTokenName = "tarvo team token";
constexpr std::string_view kProviderName = "gitlab";
constexpr std::int64_t kTeamTokenLifetime = 365 * 86'400;

CommandOutcome failed(std::string text) { return std::unexpected(std::move(text)); }

// The services of the process (through app.services), else ones over the context's store for
// this call.
template <typename T, typename Work>
auto with_service(const AppContext& app, Work work) -> std::invoke_result_t<Work&, T&> {
  if (T* shared = app.services.find<T>()) return work(*shared);
  if (app.credentials == nullptr) {
    return std::unexpected(std::string(core::error_code_text(core::CoreErrorCode::key_storage_failed)));
  }
  T own(*app.credentials);
  return work(own);
}

struct Session {
  std::string base;
  core::SecretString bearer;  // "Authorization: Bearer <session token>"
};

// The account-service address of the repository and the stored session: `backend_not_allowed`,
// `unauthorized`.
ProviderOutcome<Session> account_session(const AppContext& app, const std::string& repo_path) {
  auto base = core::account_base_url(repo_path);
  if (!base) return std::unexpected(std::move(base).error());
  auto session = on_blocking_pool(app, [&app]() -> ProviderOutcome<std::optional<core::AccountSession>> {
    return with_service<core::AccountRecords>(app, [](core::AccountRecords& records)
                                                       -> ProviderOutcome<std::optional<core::AccountSession>> {
      auto loaded = records.load_account_session();
      if (!loaded) return std::unexpected(core::error_code(loaded.error()));
      return std::move(*loaded);
    });
  });
  if (!session) return std::unexpected(std::move(session).error());
  if (!*session) return std::unexpected(std::string(codes::kUnauthorized));
  return Session{base->base, core::SecretString("Authorization: Bearer " + (*session)->token)};
}

ProviderOutcome<HttpResponse> send_to_account_service(const Session& session, std::string method, std::string path,
                                                      std::string body = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = session.base + path;
  request.headers.push_back(session.bearer.str());
  if (!body.empty()) request.headers.push_back("Content-Type: application/json");
  request.body = std::move(body);
  auto answer = account_http_client().send(request);
  core::wipe_string(request.headers.front());
  core::wipe_string(request.body);
  if (!answer) return std::unexpected(std::string(codes::kBackendUnreachable));
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(core::account_service_error(answer->status, answer->body));
  }
  return std::move(*answer);
}

ProviderOutcome<core::SharedCredentialStatus> fetch_shared_credential_status(const AppContext& app,
                                                                             const std::string& repo_path) {
  auto session = account_session(app, repo_path);
  if (!session) return std::unexpected(std::move(session).error());
  auto answer = send_to_account_service(*session, "GET", "/v1/companies/repo-credential/status");
  if (!answer) return std::unexpected(std::move(answer).error());
  auto status = core::read_shared_credential_status(answer->body);
  if (!status) return std::unexpected(std::string(kUndecodableBody));
  return std::move(*status);
}

struct ProviderToken {
  std::int64_t id = 0;
  std::string expires_at;
};

// This device's `origin` and stored credential, then config.json (a failed write is ignored).
ProviderOutcome<void> connect_this_device(const AppContext& app, const std::string& repo_path, const std::string& url,
                                          const std::string& secret) {
  auto connected = on_blocking_pool(app, [&]() -> ProviderOutcome<void> {
    auto hold = hold_repository(repo_path);
    if (!hold) return std::unexpected(std::move(hold).error());
    return with_service<core::RemoteCredentials>(app, [&](core::RemoteCredentials& credentials) -> ProviderOutcome<void> {
      auto done = core::connect_company_remote(repo_path, url, kTeamUser, secret, credentials);
      if (!done) return std::unexpected(core::error_code(done.error()));
      return {};
    });
  });
  if (!connected) return connected;
  (void)update_config(app.config_folder, [](AppConfig& config) {
    config.remote_credential_set = true;
    config.remote_username = std::string(kTeamUser);
    return true;
  });
  return {};
}

// The credential at the account service: PUT, the members sorted by key.
ProviderOutcome<void> share_with_company(const AppContext& app, const std::string& repo_path,
                                         const std::string& trimmed_url, const std::string& secret,
                                         const ProviderToken& token) {
  auto session = account_session(app, repo_path);
  if (!session) return std::unexpected(std::move(session).error());
  core::OrderedJson body = {{"provider", kProviderName},
                            {"providerExpiresAt", token.expires_at},
                            {"providerTokenId", token.id},
                            {"secret", secret},
                            {"url", trimmed_url},
                            {"username", kTeamUser}};
  core::SecretString text(core::json_compact(body));
  body.clear();
  auto answer = send_to_account_service(*session, "PUT", "/v1/companies/repo-credential", text.str());
  if (!answer) return std::unexpected(std::move(answer).error());
  return {};
}

// The shared credential at the account service, then on this device.
ProviderOutcome<void> put_shared_credential(const AppContext& app, const std::string& repo_path, const std::string& url,
                                            const std::string& secret, const ProviderToken& token) {
  const std::string trimmed_url(core::trim_unicode_whitespace(url));
  if (auto shared = share_with_company(app, repo_path, trimmed_url, secret, token); !shared) return shared;
  return connect_this_device(app, repo_path, trimmed_url, secret);
}

// What GitLab is asked for: one year of 86,400-second days from now, as a UTC date.
std::string team_token_expiry() { return core::date_from_unix_seconds(unix_now_seconds() + kTeamTokenLifetime); }

// GitLab's answer to a creation or rotation: the minted token, or the code of the refusal.
ProviderOutcome<core::GitLabMintedToken> minted_token(ProviderOutcome<HttpResponse> answer, bool rotation) {
  if (!answer) return std::unexpected(std::move(answer).error());
  if (rotation && answer->status == 404) return std::unexpected(std::string(codes::kProviderTokenGone));
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(map_provider_http_error(answer->status, answer->body));
  }
  auto minted = core::read_gitlab_minted_token(answer->body);
  core::wipe_string(answer->body);
  if (!minted) return std::unexpected(std::string(kUndecodableBody));
  return std::move(*minted);
}

CommandOutcome create_team_token(const AppContext& app, const std::string& repo_path) {
  auto signer = require_admin_identity(app, std::filesystem::path(repo_path));
  if (!signer) return failed(std::move(signer).error());
  auto url = repo_remote_url_blocking(app, repo_path);
  if (!url) return failed(std::move(url).error());
  auto project = core::gitlab_api_base(*url);
  if (!project) return failed(std::string(codes::kProviderUnsupportedRemote));
  auto token = fresh_provider_token(app, project->host);
  if (!token) return failed(std::move(token).error());
  core::SecretString bearer(std::move(*token));

  const std::string expiry = team_token_expiry();
  const core::OrderedJson body = {{"access_level", kDeveloperAccessLevel},
                                  {"expires_at", expiry},
                                  {"name", kTeamTokenName},
                                  {"scopes", {"read_repository", "write_repository"}}};
  auto minted = minted_token(send_to_gitlab(GitLabRequest{"POST",
                                                          project->api_base + "/projects/" + escape_path_slashes(*project) +
                                                              "/access_tokens",
                                                          core::json_compact(body), "application/json"},
                                            bearer.view()),
                             false);
  if (!minted) return failed(std::move(minted).error());
  ProviderToken details{minted->id, minted->expires_at.value_or(expiry)};
  if (auto stored = put_shared_credential(app, repo_path, *url, minted->token, details); !stored) {
    return failed(std::move(stored).error());
  }
  return std::string(kJsonNull);
}

CommandOutcome rotate_team_token(const AppContext& app, const std::string& repo_path) {
  auto signer = require_admin_identity(app, std::filesystem::path(repo_path));
  if (!signer) return failed(std::move(signer).error());
  auto status = fetch_shared_credential_status(app, repo_path);
  if (!status) return failed(std::move(status).error());
  if (!status->provider_token_id || !status->url || status->provider != kProviderName) {
    return failed(std::string(codes::kRotateManual));
  }
  auto project = core::gitlab_api_base(*status->url);
  if (!project) return failed(std::string(codes::kProviderUnsupportedRemote));
  auto token = fresh_provider_token(app, project->host);
  if (!token) return failed(std::move(token).error());
  core::SecretString bearer(std::move(*token));

  const std::string expiry = team_token_expiry();
  const core::OrderedJson body = {{"expires_at", expiry}};
  auto minted = minted_token(
      send_to_gitlab(GitLabRequest{"POST",
                                   project->api_base + "/projects/" + escape_path_slashes(*project) + "/access_tokens/" +
                                       std::to_string(*status->provider_token_id) + "/rotate",
                                   core::json_compact(body), "application/json"},
                     bearer.view()),
      true);
  if (!minted) return failed(std::move(minted).error());
  ProviderToken details{minted->id, minted->expires_at.value_or(expiry)};
  const std::string url(core::trim_unicode_whitespace(*status->url));
  if (auto shared = share_with_company(app, repo_path, url, minted->token, details); !shared) {
    // GitLab has revoked the old token already. The successor is kept on this device at least,
    // and the answer says that the company's record still names the revoked one.
    (void)connect_this_device(app, repo_path, url, minted->token);
    return failed(codes::with_detail(codes::kTeamTokenNotShared, shared.error()));
  }
  if (auto connected = connect_this_device(app, repo_path, url, minted->token); !connected) {
    return failed(std::move(connected).error());
  }
  return std::string(kJsonNull);
}

}  // namespace

void register_team_token_commands(CommandRegistry& registry) {
  registry.add<RepoArgs>("create_team_token", [](const AppContext& app, const RepoArgs& args) {
    return create_team_token(app, args.repo_path);
  });
  registry.add<RepoArgs>("rotate_team_token", [](const AppContext& app, const RepoArgs& args) {
    return rotate_team_token(app, args.repo_path);
  });
}

}  // namespace tarvo::app
