/*
 * Talks to GitLab's REST API for a connected repository and keeps the stored connection usable. A
 * caller normally gets a token from fresh_provider_token, which loads the connection, renews it
 * when due and saves it, and passes that token to the fetch functions. HTTP requests go through
 * send_to_gitlab, which fails only when no answer came; the status is judged by its callers,
 * mostly through map_provider_http_error. Repository and credential access is handed to
 * on_blocking_pool by the functions ending in _blocking.
 */
#include "provider/gitlab_api.hpp"

#include "base/text.hpp"
#include "error/error_codes.hpp"
#include "features/accounts/account_service.hpp"
#include "features/provider/gitlab_records.hpp"
#include "features/remote/origin.hpp"
#include "provider/gitlab_settings.hpp"
#include "trust/signing/secret.hpp"

namespace tarvo::app {
namespace {

using codes::kProviderUnreachable;

// Runs `work` with the process's account records, else with records over the context's store.
template <typename Work>
auto with_account_records(const AppContext& app, Work work) -> std::invoke_result_t<Work&, core::AccountRecords&> {
  if (auto* shared = app.services.find<core::AccountRecords>()) return work(*shared);
  // Reached only when no shared records are registered; without a credential store either, there
  // is nothing to read from or write to.
  if (app.credentials == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
  // These records live only for this call, so `work` must not return anything that refers to them.
  core::AccountRecords own(*app.credentials);
  return work(own);
}

// Refuses control characters, since a CR or LF in the token would end the header line and begin
// another. The bytes are read as unsigned char because with a signed char a byte such as 0xC3
// would be negative and fall under the 0x20 test. An empty token passes.
bool forms_header(std::string_view token) {
  for (unsigned char c : token) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

void write_json(JsonWriter& w, const ProviderStatus& status) {
  w.begin_object();
  w.field("remote_host", status.remote_host);
  w.field("oauth_available", status.oauth_available);
  w.field("connected", status.connected);
  w.field("username", status.username);
  w.field("method", status.method);
  w.field("host_matches", status.host_matches);
  w.end_object();
}

void write_json(JsonWriter& w, const ProtectionStatus& status) {
  w.begin_object();
  // The JSON key differs from the member's name because `protected` is a C++ keyword.
  w.field("protected", status.is_protected);
  w.field("developers_can_push", status.developers_can_push);
  w.field("force_push_blocked", status.force_push_blocked);
  w.end_object();
}

ProviderOutcome<std::string> repo_remote_url_blocking(const AppContext& app, const std::string& repo_path) {
  return on_blocking_pool(app, [repo_path]() -> ProviderOutcome<std::string> {
    core::RepoSession session(repo_path);
    auto url = core::read_origin_url(session);
    if (!url) return app_fail(url.error());
    // Two layers: the outer result says whether reading worked, the inner optional whether an
    // origin is set. A repository without one becomes the error no_remote here.
    if (!*url) return app_fail(core::CoreErrorCode::no_remote);
    return std::move(**url);
  });
}

ProviderOutcome<std::optional<core::ProviderConnection>> load_provider_connection_blocking(const AppContext& app) {
  return on_blocking_pool(app, [&app]() -> ProviderOutcome<std::optional<core::ProviderConnection>> {
    return with_account_records(app, [](core::AccountRecords& records) -> ProviderOutcome<std::optional<core::ProviderConnection>> {
      auto loaded = records.load_provider_connection();
      if (!loaded) return app_fail(loaded.error());
      // No stored connection is a success holding an empty optional; callers must test both layers
      // before using the value.
      return std::move(*loaded);
    });
  });
}

ProviderOutcome<void> store_provider_connection_blocking(const AppContext& app, const core::ProviderConnection& connection) {
  // Captures by reference, so the job must have finished before this function returns.
  return on_blocking_pool(app, [&app, &connection]() -> ProviderOutcome<void> {
    return with_account_records(app, [&](core::AccountRecords& records) -> ProviderOutcome<void> {
      auto saved = records.save_provider_connection(connection);
      if (!saved) return app_fail(saved.error());
      return {};
    });
  });
}

ProviderOutcome<void> delete_provider_connection_blocking(const AppContext& app) {
  return on_blocking_pool(app, [&app]() -> ProviderOutcome<void> {
    return with_account_records(app, [](core::AccountRecords& records) -> ProviderOutcome<void> {
      auto deleted = records.delete_provider_connection();
      if (!deleted) return app_fail(deleted.error());
      return {};
    });
  });
}

std::string escape_path_slashes(const core::GitLabRemote& project) {
  // GitLab takes a project path as a single URL segment: "group/sub/app" becomes
  // "group%2Fsub%2Fapp". Only slashes are changed.
  return core::replace_all(project.project_path, "/", "%2F");
}

AppError map_provider_http_error(const HttpResponse& answer) {
  const long status = answer.status;
  const std::string message = core::gitlab_error_message(answer.body);
  // The cases run from specific to general, and the last return takes whatever status is left.
  if (status == 404) return codes::kProviderNotFound;
  // GitLab's rate limit: how long to wait is the one thing the user can act on, and GitLab's
  // message ("Retry later") does not say it.
  if (status == 429) {
    if (!answer.retry_after_s) return codes::kProviderRateLimited;
    // The detail is the bare number of seconds: "Retry-After: 30" gives "30".
    return AppError::with_shown_detail(codes::kProviderRateLimited, std::to_string(*answer.retry_after_s));
  }
  if (status == 401 || status == 403) return AppError::with_shown_detail(codes::kProviderDenied, message);
  // A 400 counts as a denial only if its message mentions permission in any letter case; any other
  // 400 ends as kProviderError with the same message.
  if (status == 400 && core::to_lower_unicode(message).find("permission") != std::string::npos) {
    return AppError::with_shown_detail(codes::kProviderDenied, message);
  }
  return AppError::with_shown_detail(codes::kProviderError, message);
}

// Sends one request, with an Authorization header only when `bearer` is given. An answer with an
// error status is returned as a success, so callers must check `status` themselves; the
// transport's own description is replaced by kProviderUnreachable.
ProviderOutcome<HttpResponse> send_to_gitlab(const GitLabRequest& request, std::optional<std::string_view> bearer) {
  HttpRequest http;
  http.method = request.method;
  http.url = request.url;
  http.body = request.body;
  if (!request.body.empty() && !request.content_type.empty()) {
    http.headers.push_back("Content-Type: " + std::string(request.content_type));
  }
  if (bearer) {
    if (!forms_header(*bearer)) return app_fail(kProviderUnreachable);
    http.headers.push_back("Authorization: Bearer " + std::string(*bearer));
  }
  auto answer = account_http_client().send(http);
  // The headers may hold the bearer token and the body a refresh token. They are wiped after send
  // has used them and before the result is tested, so both outcomes are covered.
  for (std::string& header : http.headers) core::wipe_string(header);
  core::wipe_string(http.body);
  if (!answer) return app_fail(kProviderUnreachable);
  return std::move(*answer);
}

ProviderOutcome<std::string> fresh_provider_token(const AppContext& app, std::string_view host) {
  auto loaded = load_provider_connection_blocking(app);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  if (!*loaded) return app_fail(codes::kProviderNotConnected);
  core::ProviderConnection& stored = **loaded;
  // Checked before any token is returned or sent, so a token stored for one host is not used for
  // another.
  if (stored.host != host) return app_fail(codes::kProviderHostMismatch);
  // Only OAuth tokens with a known expiry can be due. They are renewed once the expiry is no later
  // than now plus the margin, so that the token does not run out while the caller is using it.
  const bool due = stored.method == "oauth" && stored.expires_at_s &&
                   *stored.expires_at_s <= unix_now_seconds() + kRefreshMargin;
  if (!due) return stored.access_token;

  const std::optional<std::string> client_id = gitlab_client_id();
  // Renewal needs both the client id and a refresh token; if either is absent, the user has to
  // connect again.
  if (!client_id || !stored.refresh_token) return app_fail(codes::kProviderReconnect);
  // Both values are percent-encoded because a "&" or "=" inside them would otherwise split the
  // form field.
  core::SecretString form("client_id=" + core::percent_encode(*client_id) +
                          "&grant_type=refresh_token&refresh_token=" + core::percent_encode(*stored.refresh_token));
  GitLabRequest request{"POST", "https://" + stored.host + "/oauth/token", form.str(),
                        "application/x-www-form-urlencoded"};
  auto answer = send_to_gitlab(request, std::nullopt);
  // The request holds its own copy of the form, apart from `form`, and that copy is wiped here
  // whether or not the call succeeded.
  core::wipe_string(request.body);
  if (!answer) return std::unexpected(std::move(answer).error());
  if (!success(answer->status)) return app_fail(codes::kProviderReconnect);
  auto refreshed = core::read_gitlab_tokens(answer->body);
  // Wiped once the tokens have been parsed out and before the parse result is tested, so an
  // unreadable answer does not stay in memory either.
  core::wipe_string(answer->body);
  if (!refreshed) return undecodable_body();

  core::ProviderConnection renewed;
  renewed.host = stored.host;
  renewed.username = stored.username;
  renewed.method = stored.method;
  renewed.access_token = refreshed->access_token;
  // An answer without a new refresh token keeps the old one; otherwise the next renewal would end
  // in kProviderReconnect.
  renewed.refresh_token = refreshed->refresh_token ? refreshed->refresh_token : stored.refresh_token;
  // Without expires_in the expiry stays unset, and the token is then not treated as due by later
  // calls.
  if (refreshed->expires_in) renewed.expires_at_s = expiry_after(*refreshed->expires_in);
  // Saved before the token is handed out: GitLab replaces the refresh token at each renewal, so
  // the stored one may no longer work. If saving fails, the caller gets that error and no token.
  if (auto saved = store_provider_connection_blocking(app, renewed); !saved) return std::unexpected(std::move(saved).error());
  return renewed.access_token;
}

ProviderOutcome<std::string> fetch_gitlab_user(std::string_view api_base, std::string_view token) {
  auto answer = send_to_gitlab(GitLabRequest{"GET", std::string(api_base) + "/user", {}, {}}, token);
  if (!answer) return std::unexpected(std::move(answer).error());
  if (!success(answer->status)) return std::unexpected(map_provider_http_error(*answer));
  auto user = core::read_gitlab_user(answer->body);
  if (!user) return undecodable_body();
  return std::move(user->username);
}

ProviderOutcome<std::optional<ProtectionStatus>> fetch_main_protection(std::string_view api_base,
                                                                       std::string_view project_id,
                                                                       std::string_view token) {
  // `project_id` goes into the path as given, so it must be a numeric id or a path already passed
  // through escape_path_slashes.
  const std::string url = std::string(api_base) + "/projects/" + std::string(project_id) + "/protected_branches/main";
  auto answer = send_to_gitlab(GitLabRequest{"GET", url, {}, {}}, token);
  if (!answer) return std::unexpected(std::move(answer).error());
  // GitLab answers 404 when the branch has no protection rule, which is a valid result here. The
  // test must precede the general one, which would turn it into kProviderNotFound.
  if (answer->status == 404) return std::optional<ProtectionStatus>();
  if (!success(answer->status)) return std::unexpected(map_provider_http_error(*answer));
  auto branch = core::read_gitlab_protected_branch(answer->body);
  if (!branch) return undecodable_body();
  ProtectionStatus status;
  status.is_protected = true;
  // True as soon as one push entry equals the developer level, whatever other levels are listed.
  status.developers_can_push = std::ranges::find(branch->push_access_levels, kDeveloperAccessLevel) !=
                               branch->push_access_levels.end();
  status.force_push_blocked = !branch->allow_force_push;
  return std::optional<ProtectionStatus>(status);
}

ProviderOutcome<ProviderStatus> build_provider_status(const AppContext& app, const std::string& repo_path) {
  ProviderStatus status;
  // A repository without a readable origin is no failure of the status: `remote_host` stays empty
  // and the connection is still reported.
  if (auto url = repo_remote_url_blocking(app, repo_path)) {
    if (auto project = core::gitlab_api_base(*url)) status.remote_host = project->host;
  }
  auto loaded = load_provider_connection_blocking(app);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  status.oauth_available = status.remote_host == public_gitlab_host() && gitlab_client_id().has_value();
  if (const auto& connection = *loaded) {
    status.connected = true;
    status.username = connection->username;
    status.method = connection->method;
    // The has_value test must come first, as it guards the dereference; without a remote host
    // nothing matches.
    status.host_matches = status.remote_host.has_value() && connection->host == *status.remote_host;
  }
  return status;
}

}  // namespace tarvo::app
