#pragma once
// The client layer under every GitLab command: the repository's remote and the stored
// connection read on the blocking pool, a bearer token for the connection's host (refreshed
// shortly before it expires), requests through the process's one HTTP client, and the error
// code of a refused answer.
//
// A token goes only to the host its connection was made for, only in the Authorization header;
// the HTTP client follows no redirect. No request is retried.

#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "frame/dispatcher.hpp"
#include "features/accounts/pkce.hpp"
#include "features/accounts/session_store.hpp"
#include "frame/json_writer.hpp"
#include "net/http_client.hpp"

namespace tarvo::app {

// A failure is an error code (possibly "code:detail") or a component's own description.
template <typename T>
using ProviderOutcome = std::expected<T, AppError>;

inline constexpr std::int64_t kDeveloperAccessLevel = 30;
inline constexpr std::int64_t kRefreshMargin = 60;

struct ProviderStatus {
  std::optional<std::string> remote_host;
  bool oauth_available = false;
  bool connected = false;
  std::optional<std::string> username;
  std::optional<std::string> method;
  bool host_matches = false;
};
// remote_host, oauth_available, connected, username, method, host_matches.
void write_json(JsonWriter& w, const ProviderStatus& status);

struct ProtectionStatus {
  bool is_protected = false;
  bool developers_can_push = false;
  bool force_push_blocked = false;
};
// protected, developers_can_push, force_push_blocked.
void write_json(JsonWriter& w, const ProtectionStatus& status);

// Runs `step` on the blocking pool; a step that never came back is the pool's description.
template <typename Step>
auto on_blocking_pool(const AppContext& app, Step step) -> std::invoke_result_t<Step&> {
  try {
    return app.pools->run_blocking(std::move(step));
  } catch (const std::exception& e) {
    return app_fail(AppError::described(core::CoreErrorCode::read_failed, std::string("the blocking task did not finish: ") + e.what()));
  }
}

// The URL of `origin`, read on the blocking pool: `no_remote` without one, `git_failed` when
// the repository does not open.
ProviderOutcome<std::string> repo_remote_url_blocking(const AppContext& app, const std::string& repo_path);

// The stored connection through the process's account records (else a reader over the
// context's store for this call), on the blocking pool.
ProviderOutcome<std::optional<core::ProviderConnection>> load_provider_connection_blocking(const AppContext& app);
ProviderOutcome<void> store_provider_connection_blocking(const AppContext& app, const core::ProviderConnection& connection);
ProviderOutcome<void> delete_provider_connection_blocking(const AppContext& app);

// The project path with every "/" as "%2F"; nothing else is encoded.
std::string escape_path_slashes(const core::GitLabRemote& project);

// The code of an answer outside 200..299: "provider_denied:<message>" for 401 and 403 (and a
// 400 whose message speaks of permission), `provider_not_found` for 404,
// "provider_rate_limited:<seconds>" for 429 (the seconds of its Retry-After; the bare code
// without one), else "provider_error:<message>".
AppError map_provider_http_error(const HttpResponse& answer);

struct GitLabRequest {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::string_view content_type;  // sent with a body
};

// One request, with "Authorization: Bearer <token>" when a token is given. No answer, or a token
// that cannot form a header (a control character), is `provider_unreachable`; nothing is sent
// then.
ProviderOutcome<HttpResponse> send_to_gitlab(const GitLabRequest& request, std::optional<std::string_view> bearer);

// An access token of the stored connection for `host`, valid for at least another minute as
// far as its expiry tells: an OAuth token that expires within the margin is refreshed and the
// new connection stored first.
ProviderOutcome<std::string> fresh_provider_token(const AppContext& app, std::string_view host);

// The user name of the token's owner.
ProviderOutcome<std::string> fetch_gitlab_user(std::string_view api_base, std::string_view token);

// The protection of `main`; none when it is not protected.
ProviderOutcome<std::optional<ProtectionStatus>> fetch_main_protection(std::string_view api_base,
                                                                       std::string_view project_id,
                                                                       std::string_view token);

// The repository's remote and the stored connection as the connection panel shows them. An
// unreadable remote only leaves remote_host empty; a store failure is reported.
ProviderOutcome<ProviderStatus> build_provider_status(const AppContext& app, const std::string& repo_path);

}  // namespace tarvo::app
