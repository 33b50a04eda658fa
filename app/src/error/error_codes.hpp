#pragma once
// Codes that the command layer answers itself, beside the core's own (core/src/base/error.hpp).
// They are keys of the front end's message table: spelled exactly as it expects.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::app::codes {

// The one list of the codes the command layer answers itself: identity and rights, hosting
// provider, account service, team administration. ui/src/generated/error_codes.ts is generated
// from it. kProviderDenied and kProviderError are sent as the code, ":" and the provider's
// message; kProviderRateLimited with ":" and the seconds to wait when GitLab names them;
// kReleaseTagInWay as the code, ":" and the tag's name.
#define TARVO_COMMAND_ERROR_CODES(X) \
  X(kNoIdentity, "no_identity") \
  X(kCannotManage, "cannot_manage") \
  X(kCannotRelease, "cannot_release") \
  X(kReleaseTagInWay, "release_tag_in_way") \
  X(kProviderNotConnected, "provider_not_connected") \
  X(kProviderHostMismatch, "provider_host_mismatch") \
  X(kProviderNotFound, "provider_not_found") \
  X(kProviderUnreachable, "provider_unreachable") \
  X(kProviderReconnect, "provider_reconnect") \
  X(kProviderUnsupportedRemote, "provider_unsupported_remote") \
  X(kProviderTokenGone, "provider_token_gone") \
  X(kRotateManual, "rotate_manual") \
  X(kTeamTokenNotShared, "team_token_not_shared") \
  X(kTeamTokenOtherProject, "team_token_other_project") \
  X(kMainUnprotected, "main_unprotected") \
  X(kMainProtectionUnknown, "main_protection_unknown") \
  X(kProviderRateLimited, "provider_rate_limited") \
  X(kProviderDenied, "provider_denied") \
  X(kProviderError, "provider_error") \
  X(kOauthAccessDenied, "oauth_access_denied") \
  X(kOauthPortBusy, "oauth_port_busy") \
  X(kOauthUnconfigured, "oauth_unconfigured") \
  X(kOauthPublicGitlabOnly, "oauth_public_gitlab_only") \
  X(kUnauthorized, "unauthorized") \
  X(kBackendUnreachable, "backend_unreachable") \
  X(kBackendNotAllowed, "backend_not_allowed") \
  X(kAccountDeactivated, "account_deactivated") \
  X(kAccountsAlreadyBound, "accounts_already_bound") \
  X(kCompanyNameMissing, "company_name_missing") \
  X(kPasskeyExists, "passkey_exists") \
  X(kPasskeyFailed, "passkey_failed") \
  X(kBrowserTimeout, "browser_timeout") \
  X(kBrowserLoginInvalid, "browser_login_invalid") \
  X(kSigninOtherAccount, "signin_other_account") \
  X(kInviteDomainNotAllowed, "invite_domain_not_allowed") \
  X(kJoinFolderExists, "join_folder_exists") \
  X(kNoCredential, "no_credential") \
  X(kRenewalOtherRemote, "renewal_other_remote") \
  X(kJoinCompanyMismatch, "join_company_mismatch") \
  X(kJoinNameHeld, "join_name_held") \
  X(kJoinNeedsReadmission, "join_needs_readmission") \
  X(kReadmissionCodeInvalid, "readmission_code_invalid") \
  X(kRefusedListingChanged, "refused_listing_changed") \
  X(kEffectiveDateInvalid, "effective_date_invalid") \
  X(kWipeNotManaged, "wipe_not_managed") \
  X(kOffboardNoSigner, "offboard_no_signer") \
  X(kRoleNoSigner, "role_no_signer") \
  X(kOffboardNotSent, "offboard_not_sent") \
  X(kAccountNotDeactivated, "account_not_deactivated") \
  X(kNoToken, "no_token") \
  X(kDnsFailed, "dns_failed") \
  X(kNameTaken, "name_taken") \
  X(kInviteIdInvalid, "invite_id_invalid") \
  X(kCredentialIdInvalid, "credential_id_invalid")

// A code of the list, as the core has its CoreErrorCode; `codes::kNoIdentity` names one.
enum class Code : std::uint8_t {
#define TARVO_COMMAND_ERROR_ENUM(constant, text) constant,
  TARVO_COMMAND_ERROR_CODES(TARVO_COMMAND_ERROR_ENUM)
#undef TARVO_COMMAND_ERROR_ENUM
};
using enum Code;

#define TARVO_COMMAND_ERROR_TEXT(constant, text) text,
inline constexpr std::string_view kCommandErrorCodes[] = {TARVO_COMMAND_ERROR_CODES(TARVO_COMMAND_ERROR_TEXT)};
#undef TARVO_COMMAND_ERROR_TEXT

// The code's text, exactly as the front end's message table spells it.
constexpr std::string_view code_text(Code code) { return kCommandErrorCodes[static_cast<std::size_t>(code)]; }

// Not a code of its own: "backend_status_" and the HTTP status.
inline constexpr std::string_view kBackendStatusPrefix = "backend_status_";

inline std::string backend_status(int http_status) {
  return std::string(kBackendStatusPrefix) + std::to_string(http_status);
}

// Whether an existing folder's remote is the one a join expects: only a stored URL that
// equals the expected one byte for byte counts.
inline bool remote_url_matches(const std::optional<std::string>& stored, std::string_view expected) {
  return stored.has_value() && *stored == expected;
}

}  // namespace tarvo::app::codes
