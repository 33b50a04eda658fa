#include "features/remote/remote_url.hpp"

#include <algorithm>
#include <cctype>

#include "features/remote/transport.hpp"

namespace tarvo::core {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

std::optional<RemoteEndpoint> remote_endpoint(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  RemoteEndpoint endpoint;
  endpoint.scheme = lower(url.substr(0, colon));
  if (endpoint.scheme != "https" && endpoint.scheme != "http") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty() || host == "[]") return std::nullopt;
  if (!port.empty() && !all_digits(port)) return std::nullopt;
  endpoint.host = lower(host);
  endpoint.port = port.empty() ? (endpoint.scheme == "https" ? "443" : "80") : std::string(port);
  return endpoint;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    std::string_view piece = host.substr(start, dot - start);
    if (!all_digits(piece) || piece.size() > 3 || std::stoi(std::string(piece)) > 255) return false;
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

Result<RemoteEndpoint> check_remote_url(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return fail(CoreErrorCode::invalid_path, "the remote address holds white space or a control character");
  }
  auto endpoint = remote_endpoint(url);
  if (!endpoint) return fail(CoreErrorCode::invalid_path, "the remote address must be an https address without user information");
  if (endpoint->scheme == "http" && !(is_loopback_host(endpoint->host) && loopback_http_allowed())) {
    return fail(CoreErrorCode::invalid_path, "the remote address must use https");
  }
  return std::move(*endpoint);
}

}  // namespace tarvo::core
