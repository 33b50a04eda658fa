#pragma once
// Small helpers of the sign-in and provider flows: the PKCE pair (RFC 7636, method S256) and the
// GitLab API base of a repository's HTTPS remote.

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::core {

struct PkcePair {
  std::string verifier;   // 43 characters of unpadded base64url
  std::string challenge;  // unpadded base64url of SHA-256 of the verifier
};

// A fresh pair from 32 random bytes; nothing is stored.
PkcePair new_pkce_pair();

struct GitLabRemote {
  std::string host;          // as written, port included
  std::string api_base;      // "https://<host>/api/v4"
  std::string project_path;  // "group/…/project", unescaped
  bool operator==(const GitLabRemote&) const = default;
};

// None unless the URL (white space trimmed) is "https://" [user-info "@"] host "/" group path
// with at least two segments, without "?" or "#"; one trailing ".git" and trailing "/" are
// dropped from the path.
std::optional<GitLabRemote> gitlab_api_base(std::string_view remote_url);

}  // namespace tarvo::core
