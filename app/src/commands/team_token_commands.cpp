// The team access token: a GitLab project access token minted (or rotated) with the
// administrator's own GitLab connection, then stored as the company's shared repository
// credential at the account service, from which every member's device takes it, and as this
// device's own remote credential. The token's secret is held only until it is stored; it reaches
// no log, file or answer.

#include <string>

#include "accounts/account_client.hpp"
#include "accounts/http_client.hpp"
#include "accounts/shared_credential.hpp"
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

ProviderTokenInfo provider_token(const core::GitLabMintedToken& minted, const std::string& expiry) {
  return ProviderTokenInfo{std::string(kProviderName), minted.id, minted.expires_at.value_or(expiry)};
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
  if (auto stored = put_shared_credential(app, repo_path, core::trim_unicode_whitespace(*url), kTeamUser,
                                          minted->token, provider_token(*minted, expiry));
      !stored) {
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
  const std::string url(core::trim_unicode_whitespace(*status->url));
  auto shared = [&]() -> AccountResult<void> {
    auto session = require_account_session(app);
    if (!session) return std::unexpected(std::move(session).error());
    return send_shared_credential(repo_path, *session, url, kTeamUser, minted->token, provider_token(*minted, expiry));
  }();
  if (!shared) {
    // GitLab has revoked the old token already. The successor is kept on this device at least,
    // and the answer says that the company's record still names the revoked one.
    (void)connect_this_device(app, repo_path, url, kTeamUser, minted->token);
    return failed(codes::with_detail(codes::kTeamTokenNotShared, shared.error()));
  }
  if (auto connected = connect_this_device(app, repo_path, url, kTeamUser, minted->token); !connected) {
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
