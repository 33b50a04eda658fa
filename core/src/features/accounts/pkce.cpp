/*
 * Makes the verifier and challenge of a PKCE sign-in from random bytes, and splits a GitLab HTTPS
 * remote into host, API base and project path. The two functions share no state.
 */
#include "features/accounts/pkce.hpp"

#include <array>

#include <sodium.h>

#include "base/base64.hpp"
#include "base/sha.hpp"
#include "base/text.hpp"

namespace tarvo::core {

PkcePair new_pkce_pair() {
  ensure_sodium_initialised();
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  PkcePair pair;
  pair.verifier = base64url_encode_unpadded(std::span<const unsigned char>(bytes));
  // The raw bytes are wiped once encoded; the verifier text itself lives on in the returned pair.
  sodium_memzero(bytes.data(), bytes.size());
  // The hash covers the 43 characters of the verifier text, not the 32 bytes behind it, as S256
  // demands.
  const auto digest = sha256(pair.verifier);
  pair.challenge = base64url_encode_unpadded(std::span<const unsigned char>(digest));
  return pair;
}

std::optional<GitLabRemote> gitlab_api_base(std::string_view remote_url) {
  std::string_view text = trim_unicode_whitespace(remote_url);
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme)) return std::nullopt;
  text.remove_prefix(kScheme.size());
  if (const auto at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, slash);
  std::string_view path = text.substr(slash + 1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  // Slashes go before this suffix, so "group/app.git/" becomes "group/app"; in the other order
  // ".git" would not be at the end.
  if (path.size() >= 4 && path.ends_with(".git")) path.remove_suffix(4);
  auto clean = [](std::string_view part) { return part.find_first_of("#?") == std::string_view::npos; };
  if (host.empty() || path.empty() || path.find('/') == std::string_view::npos || !clean(host) || !clean(path)) {
    return std::nullopt;
  }
  return GitLabRemote{std::string(host), "https://" + std::string(host) + "/api/v4", std::string(path)};
}

}  // namespace tarvo::core
