#pragma once
// The page's content-security policy and the URI schemes it names.

#include <span>
#include <string>
#include <string_view>

namespace tarvo::app::shell {

// The front end is served from memory under this scheme: tarvo://localhost/index.html.
inline constexpr std::string_view kAppScheme = "tarvo";
inline constexpr std::string_view kAppOrigin = "tarvo://localhost";
// Images of the open repository: tarvo-asset://localhost/<absolute file path, percent-encoded>.
inline constexpr std::string_view kRepoAssetScheme = "tarvo-asset";

// The policy of the page, with the front end's script hashes added to script-src. The
// command channel is the web view's script message handler, which is no network request,
// so connect-src names no source at all.
std::string content_security_policy(std::span<const std::string_view> script_hashes);

}  // namespace tarvo::app::shell
