#pragma once
// Where the GitLab provider commands reach GitLab and what they present there: the public
// instance (the only host offered OAuth), this build's OAuth client identifier, the clock the
// token expiries are measured on, and how long the browser may take.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::app {

// The host name of the public GitLab instance.
inline constexpr std::string_view kPublicGitLabHost = "gitlab.com";
inline constexpr std::string_view kGitLabClientIdVariable = "TARVO_GITLAB_CLIENT_ID";
inline constexpr std::chrono::seconds kOAuthWaitLimit{300};

// kPublicGitLabHost, unless a test named another.
std::string public_gitlab_host();

// TARVO_GITLAB_CLIENT_ID trimmed when set, valid UTF-8 and not blank; else the identifier this
// build was configured with; none when the build has none. Read anew at every call.
std::optional<std::string> gitlab_client_id();

// Whole seconds since 1970 by the system clock; 0 before 1970.
std::int64_t unix_now_seconds();

// unix_now_seconds() + `lifetime`, held within the signed 64-bit range (a hostile lifetime must
// not overflow).
std::int64_t expiry_after(std::int64_t lifetime);

// How long the OAuth wait lasts: kOAuthWaitLimit unless a test shortened it.
std::chrono::milliseconds oauth_wait_limit();

// ---- test settings --------------------------------------------------------------------------
// Called only by tests and the testing driver; nothing the shipped program reads can set them.
void set_public_gitlab_host_for_tests(std::string host);
void set_oauth_wait_limit_for_tests(std::chrono::milliseconds limit);

}  // namespace tarvo::app
