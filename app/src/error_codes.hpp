#pragma once
// Codes that the command layer answers itself, beside the core's own (core/src/base/error.hpp).
// They are keys of the front end's message table: spelled exactly as it expects.

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::app::codes {

// identity and rights
inline constexpr std::string_view kNoIdentity = "no_identity";
inline constexpr std::string_view kCannotManage = "cannot_manage";
inline constexpr std::string_view kCannotRelease = "cannot_release";

// hosting provider
inline constexpr std::string_view kProviderNotConnected = "provider_not_connected";
inline constexpr std::string_view kProviderHostMismatch = "provider_host_mismatch";
inline constexpr std::string_view kProviderNotFound = "provider_not_found";
inline constexpr std::string_view kProviderUnreachable = "provider_unreachable";
inline constexpr std::string_view kProviderReconnect = "provider_reconnect";
inline constexpr std::string_view kProviderUnsupportedRemote = "provider_unsupported_remote";
inline constexpr std::string_view kProviderTokenGone = "provider_token_gone";
inline constexpr std::string_view kRotateManual = "rotate_manual";
inline constexpr std::string_view kProviderDenied = "provider_denied";  // + ":" and the provider's message
inline constexpr std::string_view kProviderError = "provider_error";    // + ":" and the provider's message
inline constexpr std::string_view kOauthAccessDenied = "oauth_access_denied";
inline constexpr std::string_view kOauthPortBusy = "oauth_port_busy";
inline constexpr std::string_view kOauthUnconfigured = "oauth_unconfigured";
inline constexpr std::string_view kOauthPublicGitlabOnly = "oauth_public_gitlab_only";

// account service
inline constexpr std::string_view kUnauthorized = "unauthorized";
inline constexpr std::string_view kBackendUnreachable = "backend_unreachable";
inline constexpr std::string_view kBackendNotAllowed = "backend_not_allowed";
inline constexpr std::string_view kBackendStatusPrefix = "backend_status_";  // + the HTTP status
inline constexpr std::string_view kAccountDeactivated = "account_deactivated";
inline constexpr std::string_view kAccountsAlreadyBound = "accounts_already_bound";
inline constexpr std::string_view kCompanyNameMissing = "company_name_missing";
inline constexpr std::string_view kPasskeyExists = "passkey_exists";
inline constexpr std::string_view kPasskeyFailed = "passkey_failed";
inline constexpr std::string_view kBrowserTimeout = "browser_timeout";
inline constexpr std::string_view kBrowserLoginInvalid = "browser_login_invalid";

// team administration
inline constexpr std::string_view kInviteDomainNotAllowed = "invite_domain_not_allowed";
inline constexpr std::string_view kJoinFolderExists = "join_folder_exists";
inline constexpr std::string_view kNoCredential = "no_credential";
inline constexpr std::string_view kNoToken = "no_token";
inline constexpr std::string_view kDnsFailed = "dns_failed";

// A code with a detail, in the wire form the front end splits at the first colon.
inline std::string with_detail(std::string_view code, std::string_view detail) {
  std::string text(code);
  text += ':';
  text += detail;
  return text;
}

inline std::string backend_status(int http_status) {
  return std::string(kBackendStatusPrefix) + std::to_string(http_status);
}

// Whether an existing folder's remote is the one a join expects: only a stored URL that
// equals the expected one byte for byte counts.
inline bool remote_url_matches(const std::optional<std::string>& stored, std::string_view expected) {
  return stored.has_value() && *stored == expected;
}

}  // namespace tarvo::app::codes
