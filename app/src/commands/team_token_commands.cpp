// The team access token: a GitLab project access token minted (or rotated) with the
// administrator's own GitLab connection, then stored as the company's shared repository
// credential at the account service, from which every member's device takes it, and as this
// device's own remote credential. The token's secret is held only until it is stored; it reaches
// no log, file or answer.

#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "accounts/account_client.hpp"
#include "accounts/shared_credential.hpp"
#include "base/dates.hpp"
#include "base/text.hpp"
#include "frame/command_args.hpp"
#include "frame/device_config.hpp"
#include "frame/dispatcher.hpp"
#include "error/error_codes.hpp"
#include "features/accounts/account_records.hpp"
#include "features/accounts/account_service.hpp"
#include "features/accounts/session_store.hpp"
#include "features/provider/gitlab_records.hpp"
#include "features/remote/credential.hpp"
#include "features/remote/origin.hpp"
#include "features/remote/remote_url.hpp"
#include "frame/identity.hpp"
#include "net/http_client.hpp"
#include "provider/gitlab_api.hpp"
#include "provider/gitlab_settings.hpp"
#include "provider/gitlab_tokens.hpp"
#include "frame/repository_guard.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/signing/secret.hpp"

namespace tarvo::app {
namespace {

constexpr std::string_view kTeamUser = "tarvo-team";
constexpr std::string_view kProviderName = "gitlab";
constexpr std::int64_t kTeamTokenLifetime = 365 * 86'400;

CommandOutcome failed(const AppError& error) { return app_fail(error); }

ProviderTokenInfo provider_token(const core::GitLabMintedToken& minted, const std::string& expiry) {
  return ProviderTokenInfo{std::string(kProviderName), minted.id, minted.expires_at.value_or(expiry)};
}

// What GitLab is asked for: one year of 86,400-second days from now, as a UTC date.
std::string team_token_expiry() { return core::date_from_unix_seconds(unix_now_seconds() + kTeamTokenLifetime); }

// A success's body as the minted token.
ProviderOutcome<core::GitLabMintedToken> minted_token(HttpResponse answer) {
  auto minted = core::read_gitlab_minted_token(answer.body);
  core::wipe_string(answer.body);
  if (!minted) return undecodable_body();
  return std::move(*minted);
}

// A successor that GitLab has answered but the account service has not taken yet. GitLab has
// revoked its predecessor already, and rotating that one again would count as reuse of a leaked
// token and revoke the successor too; so it is kept here (beside the device's other secrets)
// and shared by the next rotation instead.
struct UnsharedToken {
  std::string url;              // the origin it was minted for
  std::int64_t replaces = 0;    // the id the company's record still names
  std::int64_t id = 0;
  std::string expires_at;
  core::SecretString secret;
};

constexpr std::string_view kUnsharedTokenAccount = "tarvo-team-token-unshared";

ProviderOutcome<std::optional<UnsharedToken>> load_unshared_token(const AppContext& app) {
  return on_blocking_pool(app, [&app]() -> ProviderOutcome<std::optional<UnsharedToken>> {
    if (app.credentials == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
    auto stored = app.credentials->read(core::kCredentialService, kUnsharedTokenAccount);
    if (!stored) return app_fail(stored.error());
    if (!*stored) return std::optional<UnsharedToken>();
    core::SecretString text(std::move(**stored));
    const nlohmann::json record = nlohmann::json::parse(text.view(), nullptr, false);
    if (!record.is_object() || !record.contains("url") || !record["url"].is_string() || !record.contains("replaces") ||
        !record["replaces"].is_number_integer() || !record.contains("id") || !record["id"].is_number_integer() ||
        !record.contains("expiresAt") || !record["expiresAt"].is_string() || !record.contains("secret") ||
        !record["secret"].is_string()) {
      return std::optional<UnsharedToken>();  // not ours to read: ignored, overwritten by the next one
    }
    UnsharedToken token{record["url"].get<std::string>(), record["replaces"].get<std::int64_t>(),
                        record["id"].get<std::int64_t>(), record["expiresAt"].get<std::string>(),
                        core::SecretString(record["secret"].get<std::string>())};
    return std::optional<UnsharedToken>(std::move(token));
  });
}

ProviderOutcome<void> save_unshared_token(const AppContext& app, const UnsharedToken& token) {
  return on_blocking_pool(app, [&app, &token]() -> ProviderOutcome<void> {
    if (app.credentials == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
    nlohmann::json record = {{"url", token.url}, {"replaces", token.replaces}, {"id", token.id},
                             {"expiresAt", token.expires_at}, {"secret", std::string(token.secret.view())}};
    core::SecretString text(record.dump());
    core::wipe_string(record["secret"].get_ref<std::string&>());
    if (auto written = app.credentials->write(core::kCredentialService, kUnsharedTokenAccount, text.view()); !written) {
      return app_fail(written.error());
    }
    return {};
  });
}

void forget_unshared_token(const AppContext& app) {
  (void)on_blocking_pool(app, [&app]() -> ProviderOutcome<void> {
    if (app.credentials != nullptr) (void)app.credentials->remove(core::kCredentialService, kUnsharedTokenAccount);
    return {};
  });
}

bool same_project(const core::GitLabRemote& a, const core::GitLabRemote& b) {
  return a.host == b.host && a.project_path == b.project_path;
}

// What every team-token command checks before GitLab is asked for anything: the caller is an
// administrator, the account service that will keep the token is an allowed address with a
// session to store it under, and this repository's origin is a GitLab project that this device
// could take as its remote (else the token would be minted and shared, and then refused here).
struct TeamTokenStart {
  std::string origin;  // trimmed
  core::GitLabRemote project;
  core::AccountSession session;
};

ProviderOutcome<core::AccountSession> account_ready(const AppContext& app, const std::string& repo_path) {
  if (auto base = account_base(repo_path); !base) return std::unexpected(std::move(base).error());
  return require_account_session(app);
}

ProviderOutcome<TeamTokenStart> origin_project(const AppContext& app, const std::string& repo_path,
                                               core::AccountSession session) {
  auto url = repo_remote_url_blocking(app, repo_path);
  if (!url) return std::unexpected(std::move(url).error());
  auto project = core::gitlab_api_base(*url);
  if (!project) return app_fail(codes::kProviderUnsupportedRemote);
  std::string origin(core::trim_unicode_whitespace(*url));
  if (auto usable = core::check_remote_url(origin); !usable) return app_fail(usable.error());
  return TeamTokenStart{std::move(origin), std::move(*project), std::move(session)};
}

// The repository is not locked: the work is GitLab's and the account service's.
template <typename Work>
CommandOutcome as_team_admin(const AppContext& app, const std::string& repo_path, Work&& work) {
  return as_admin(app, std::filesystem::path(repo_path), RepoLock::none,
                  [&](const core::SignerView&, core::DeviceKeyring&, core::RepoSession&) -> CommandOutcome {
                    return work();
                  });
}

// A 401 from the rotation is GitLab's answer to a non-administrator both for a bearer it does not
// take and for a token id that is gone (revoked, expired, never there). The bearer is asked
// about once more: when it still works, the token is what is gone.
AppError rotation_refused(const core::GitLabRemote& project, std::string_view bearer, const HttpResponse& answer) {
  if (answer.status == 404) return codes::kProviderTokenGone;
  if (answer.status == 401) {
    auto user = fetch_gitlab_user(project.api_base, bearer);
    if (user) return codes::kProviderTokenGone;
    if (user.error() == codes::kProviderUnreachable) return user.error();
  }
  return map_provider_http_error(answer);
}

// Shares a successor and points this device at it; the kept record goes once the company's
// record names it.
CommandOutcome share_successor(const AppContext& app, const std::string& repo_path, const TeamTokenStart& start,
                               const UnsharedToken& token) {
  const ProviderTokenInfo info{std::string(kProviderName), token.id, token.expires_at};
  auto shared = send_shared_credential(repo_path, start.session, start.origin, kTeamUser, token.secret.view(), info);
  if (!shared) {
    // The company's record still names the revoked one; this device at least works with the
    // successor, and the next rotation shares it.
    (void)connect_this_device(app, repo_path, start.origin, kTeamUser, token.secret.view());
    return failed(AppError::with_shown_detail(codes::kTeamTokenNotShared, shared.error().answer_text()));
  }
  forget_unshared_token(app);
  if (auto connected = connect_this_device(app, repo_path, start.origin, kTeamUser, token.secret.view()); !connected) {
    return failed(std::move(connected).error());
  }
  return std::string(kJsonNull);
}

// GitLab may have minted the token and lost only its answer: a write token for a year that
// nobody holds. What the list shows now that it did not show before the request is revoked.
// Nothing is revoked when more than one appeared (another administrator's at the same moment).
void revoke_lost_creation(const core::GitLabRemote& project, std::string_view bearer,
                          const std::vector<ProjectToken>& before) {
  auto after = list_team_tokens(project, bearer);
  if (!after) {
    std::fprintf(stderr, "[tarvo] team token: GitLab's answer to the creation was lost and the project's tokens "
                         "could not be read back; a token it made may be listed as \"%s\"\n",
                 std::string(kTeamTokenName).c_str());
    return;
  }
  const std::vector<std::int64_t> added = tokens_added(before, *after);
  if (added.size() > 1) {
    std::fprintf(stderr, "[tarvo] team token: GitLab's answer to the creation was lost and %zu new tokens are "
                         "listed; none was revoked\n", added.size());
    return;
  }
  for (std::int64_t id : added) {
    if (auto revoked = revoke_project_token(project, id, bearer); !revoked) {
      std::fprintf(stderr, "[tarvo] team token: the token GitLab made without an answer (id %lld) could not be "
                           "revoked (%s)\n", static_cast<long long>(id), revoked.error().answer_text().c_str());
    }
  }
}

ProviderOutcome<HttpResponse> rotate_at_gitlab(const core::GitLabRemote& project, std::string_view bearer,
                                               std::int64_t id, const std::string& expiry) {
  const core::OrderedJson body = {{"expires_at", expiry}};
  return send_to_gitlab(GitLabRequest{"POST", access_tokens_url(project) + "/" + std::to_string(id) + "/rotate",
                                      core::json_compact(body), "application/json"},
                        bearer);
}

// GitLab may have rotated the token and lost only its answer: the stored one is revoked then,
// and its successor, whose secret nobody received, is the one new token of the list. That
// successor is rotated in turn (it never was, so GitLab sees no reuse), which answers a secret
// to share. Anything else answers what it found: the stored token still active means nothing
// happened; gone without a successor, the token is gone.
ProviderOutcome<core::GitLabMintedToken> recover_lost_rotation(const core::GitLabRemote& project,
                                                                std::string_view bearer, std::int64_t stored_id,
                                                                const std::vector<ProjectToken>& before,
                                                                const std::string& expiry) {
  const auto lost = [](std::string_view what) {
    std::fprintf(stderr, "[tarvo] team token: GitLab's answer to the rotation was lost; %.*s\n",
                 static_cast<int>(what.size()), what.data());
    return app_fail(codes::kProviderUnreachable);
  };
  auto stored = read_project_token(project, stored_id, bearer);
  if (!stored) return lost("the stored token could not be read back");
  if (*stored && (*stored)->active) return lost("the stored token is still active, nothing was rotated");
  auto after = list_team_tokens(project, bearer);
  if (!after) return lost("the project's tokens could not be read back");
  const std::vector<std::int64_t> added = tokens_added(before, *after);
  if (added.empty()) return app_fail(codes::kProviderTokenGone);
  if (added.size() > 1) return lost("more than one new token is listed, none was taken");
  auto answer = rotate_at_gitlab(project, bearer, added.front(), expiry);
  if (!answer) return lost("the successor could not be rotated to learn its secret");
  if (answer->status < 200 || answer->status > 299) return std::unexpected(map_provider_http_error(*answer));
  return minted_token(std::move(*answer));
}

CommandOutcome create_team_token(const AppContext& app, const std::string& repo_path) {
  auto session = account_ready(app, repo_path);
  if (!session) return failed(std::move(session).error());
  auto start = origin_project(app, repo_path, std::move(*session));
  if (!start) return failed(std::move(start).error());
  auto token = fresh_provider_token(app, start->project.host);
  if (!token) return failed(std::move(token).error());
  core::SecretString bearer(std::move(*token));

  // What there is before: after a lost answer, the difference is what GitLab made.
  auto before = list_team_tokens(start->project, bearer.view());
  if (!before) return failed(std::move(before).error());
  const std::string expiry = team_token_expiry();
  const core::OrderedJson body = {{"access_level", kDeveloperAccessLevel},
                                  {"expires_at", expiry},
                                  {"name", kTeamTokenName},
                                  {"scopes", {"read_repository", "write_repository"}}};
  auto answer = send_to_gitlab(
      GitLabRequest{"POST", access_tokens_url(start->project), core::json_compact(body), "application/json"},
      bearer.view());
  if (!answer) {
    revoke_lost_creation(start->project, bearer.view(), *before);
    return failed(std::move(answer).error());
  }
  if (answer->status < 200 || answer->status > 299) return failed(map_provider_http_error(*answer));
  auto minted = minted_token(std::move(*answer));
  if (!minted) return failed(std::move(minted).error());
  if (auto stored = put_shared_credential(app, repo_path, start->origin, kTeamUser, minted->token,
                                          provider_token(*minted, expiry));
      !stored) {
    return failed(std::move(stored).error());
  }
  forget_unshared_token(app);  // a record of an older family is of no use any more
  return std::string(kJsonNull);
}

CommandOutcome rotate_team_token(const AppContext& app, const std::string& repo_path) {
  auto session = account_ready(app, repo_path);
  if (!session) return failed(std::move(session).error());
  // What the company stores decides first: a credential entered by hand is rotated by hand,
  // whatever this repository's remote is.
  auto status = fetch_shared_credential_status(app, repo_path);
  if (!status) return failed(std::move(status).error());
  if (!status->provider_token_id || !status->url || status->provider != kProviderName) {
    return failed(codes::kRotateManual);
  }
  auto stored_project = core::gitlab_api_base(*status->url);
  if (!stored_project) return failed(codes::kProviderUnsupportedRemote);
  auto start = origin_project(app, repo_path, std::move(*session));
  if (!start) return failed(std::move(start).error());
  // The administrator's GitLab connection acts only for the project this repository works with;
  // a record that names another one is not followed, whoever wrote it.
  if (!same_project(*stored_project, start->project)) {
    std::fprintf(stderr,
                 "[tarvo] team token: the company's stored credential names another project than this "
                 "repository's origin; nothing was rotated\n");
    return failed(codes::kTeamTokenOtherProject);
  }

  auto kept = load_unshared_token(app);
  if (!kept) return failed(std::move(kept).error());
  if (*kept && (*kept)->replaces == *status->provider_token_id) {
    if (auto kept_project = core::gitlab_api_base((*kept)->url); kept_project && same_project(*kept_project, start->project)) {
      return share_successor(app, repo_path, *start, **kept);
    }
  }

  auto token = fresh_provider_token(app, start->project.host);
  if (!token) return failed(std::move(token).error());
  core::SecretString bearer(std::move(*token));

  auto before = list_team_tokens(start->project, bearer.view());
  if (!before) return failed(std::move(before).error());
  const std::string expiry = team_token_expiry();
  auto answer = rotate_at_gitlab(start->project, bearer.view(), *status->provider_token_id, expiry);
  ProviderOutcome<core::GitLabMintedToken> minted = app_fail(codes::kProviderUnreachable);
  if (!answer) {
    minted = recover_lost_rotation(start->project, bearer.view(), *status->provider_token_id, *before, expiry);
  } else if (answer->status < 200 || answer->status > 299) {
    return failed(rotation_refused(start->project, bearer.view(), *answer));
  } else {
    minted = minted_token(std::move(*answer));
  }
  if (!minted) return failed(std::move(minted).error());

  UnsharedToken successor{start->origin, *status->provider_token_id, minted->id, minted->expires_at.value_or(expiry),
                          core::SecretString(minted->token)};
  core::wipe_string(minted->token);
  if (auto saved = save_unshared_token(app, successor); !saved) {
    std::fprintf(stderr, "[tarvo] team token: the new token could not be kept on this device before sharing it (%s)\n",
                 saved.error().answer_text().c_str());
  }
  return share_successor(app, repo_path, *start, successor);
}

}  // namespace

void register_team_token_commands(CommandRegistry& registry) {
  registry.add<RepoArgs>("create_team_token", [](const AppContext& app, const RepoArgs& args) {
    return as_team_admin(app, args.repo_path, [&] { return create_team_token(app, args.repo_path); });
  });
  registry.add<RepoArgs>("rotate_team_token", [](const AppContext& app, const RepoArgs& args) {
    return as_team_admin(app, args.repo_path, [&] { return rotate_team_token(app, args.repo_path); });
  });
}

}  // namespace tarvo::app
