#pragma once
// GitLab's OAuth authorisation-code grant with PKCE for a public client: the user consents in
// the system browser, GitLab sends the browser to a short-lived listener on 127.0.0.1, and the
// code is exchanged for tokens. The state, the verifier and the code live only for the run.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frame/dispatcher.hpp"
#include "features/accounts/pkce.hpp"
#include "features/accounts/session_store.hpp"
#include "provider/gitlab_api.hpp"

namespace tarvo::app {

inline constexpr std::uint16_t kOAuthPorts[] = {43117, 43119};

// A TCP listener on 127.0.0.1, closed with the object.
class LoopbackListener {
 public:
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  LoopbackListener(LoopbackListener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
  LoopbackListener& operator=(LoopbackListener&&) = delete;
  LoopbackListener(const LoopbackListener&) = delete;
  ~LoopbackListener();
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
};

// The first of `ports` that binds on 127.0.0.1; none when every one is taken.
std::optional<LoopbackListener> bind_loopback_listener(std::span<const std::uint16_t> ports);

struct CallbackOutcome {
  enum class Kind { code, error, none };
  Kind kind = Kind::none;
  std::string value;  // the code, or the error code
};

// Serves the listener until a browser brings the expected state, or until `limit` has passed
// (none). Only a GET-style request for /callback whose Host is 127.0.0.1:<port> and whose
// `state` equals `state` byte for byte ends the wait: it gets the done page in `locale`; any
// other path gets 404, a wrong Host or state 400, a connection that says nothing within 2
// seconds is closed; the wait goes on after each of them.
CallbackOutcome gitlab_oauth_flow(LoopbackListener listener, std::string_view state, std::string_view locale,
                                  std::chrono::milliseconds limit);

// The page shown after the redirect: "All set" and that the tab may be closed, in English,
// German, French, Italian or Spanish ("de", "fr", "it", "es"; anything else English).
std::string oauth_done_page(std::string_view locale);

// https://<host>/oauth/authorize?client_id=…&redirect_uri=…&response_type=code&state=…&scope=api
// &code_challenge=…&code_challenge_method=S256, the variable values percent-encoded.
std::string gitlab_authorize_url(std::string_view host, std::string_view client_id, std::string_view redirect_uri,
                                 std::string_view state, std::string_view challenge);

// The whole run for a remote on the public instance, up to the connection record (not stored).
ProviderOutcome<core::ProviderConnection> run_gitlab_oauth(const AppContext& app, const core::GitLabRemote& project,
                                                           const std::string& locale);

}  // namespace tarvo::app
