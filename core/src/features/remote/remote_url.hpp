#pragma once
// The address of the company remote: what may be stored as `origin`, and the endpoint
// (scheme, host, port) that decides where the stored credential may be sent.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::core {

struct RemoteEndpoint {
  std::string scheme;  // lower case: "https" or "http"
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  std::string port;    // explicit or the scheme's default ("443", "80")
  bool operator==(const RemoteEndpoint&) const = default;
};

// The endpoint of an http(s) URL; none for anything else or a malformed authority.
std::optional<RemoteEndpoint> remote_endpoint(std::string_view url);

// Whether the host is 127.0.0.0/8, ::1 or localhost.
bool is_loopback_host(std::string_view host);

// A URL that may become `origin`: https; plain http only to a loopback host and only while the
// test setting allows it; no user information (a token must never sit in .git/config), no
// white space or control characters. Refusal: `invalid_path` with a detail free of the URL.
Result<RemoteEndpoint> check_remote_url(std::string_view url);

}  // namespace tarvo::core
