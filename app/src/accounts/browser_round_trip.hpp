#pragma once
// The hand-off to the system browser shared by the passkey sign-in and the passkey
// registration: a loopback port, a fresh PKCE pair, the service's start request, its page opened
// in the browser, and the wait for the browser's return to the port.

#include <optional>
#include <string>
#include <string_view>

#include "accounts/account_client.hpp"
#include "frame/dispatcher.hpp"

namespace tarvo::app {

struct BrowserReturn {
  std::string started_id;
  std::string verifier;  // exists only in memory, for this one command
  std::optional<std::string> code;
  std::optional<std::string> outcome;
};

// `purpose` "signin" (no bearer) or "register" (with the session's token). Failures: the
// system's message for the port, the start request's codes, the opener's message,
// `browser_timeout`, or the blocking pool's message.
AccountResult<BrowserReturn> browser_round_trip(const AppContext& app, std::string_view base,
                                                std::optional<std::string_view> bearer, std::string_view purpose,
                                                std::string_view locale);

}  // namespace tarvo::app
