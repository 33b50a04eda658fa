#pragma once
// What the program reads from GitLab's answers: the token answers of the OAuth endpoint, the
// error body of a refused request, the user, the protected branch `main`, a minted project
// access token. Every reader takes the whole body: exactly one JSON object (or the record's
// fields by position in an array), surrounded by nothing but JSON white space; listed keys are
// taken byte for byte and once; other keys are skipped with their values, however deep; a value
// that is read may nest at most 127 levels, the body counting as the first. Any fault is
// `release_invalid` with a detail for diagnostics that never holds a value of the body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tarvo::core {

// The answer of the code exchange and of the refresh grant. The tokens are secrets: wiped when
// the record goes away.
struct GitLabTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
  GitLabTokens() = default;
  GitLabTokens(const GitLabTokens&) = default;
  GitLabTokens& operator=(const GitLabTokens&) = default;
  GitLabTokens(GitLabTokens&&) = default;
  GitLabTokens& operator=(GitLabTokens&&) = default;
  ~GitLabTokens();
};

// The body of an answer outside 200..299: OAuth errors carry `error` and `error_description`,
// REST errors `message` (any JSON value).
struct GitLabErrorBody {
  std::optional<Json> message;
  std::optional<std::string> error_description;
  std::optional<std::string> error;
};

struct GitLabUser {
  std::string username;
};

struct GitLabProtectedBranch {
  std::vector<std::int64_t> push_access_levels;  // the `access_level` of each element
  bool allow_force_push = false;
};

struct GitLabMintedToken {
  std::int64_t id = 0;
  std::string token;  // secret: wiped with the record
  std::optional<std::string> expires_at;
  GitLabMintedToken() = default;
  GitLabMintedToken(const GitLabMintedToken&) = default;
  GitLabMintedToken& operator=(const GitLabMintedToken&) = default;
  GitLabMintedToken(GitLabMintedToken&&) = default;
  GitLabMintedToken& operator=(GitLabMintedToken&&) = default;
  ~GitLabMintedToken();
};

// The code exchange's and the refresh grant's answer have the same form.
Result<GitLabTokens> read_gitlab_tokens(std::string_view body);
Result<GitLabErrorBody> read_gitlab_error_body(std::string_view body);
Result<GitLabUser> read_gitlab_user(std::string_view body);
Result<GitLabProtectedBranch> read_gitlab_protected_branch(std::string_view body);
Result<GitLabMintedToken> read_gitlab_minted_token(std::string_view body);

// The provider's message of a refused answer: `error_description`, else `message` (its text, or
// its compact JSON with members in ascending key order and non-ASCII written as it is), else
// `error`, else empty; empty too when the body does not read.
std::string gitlab_error_message(std::string_view body);

}  // namespace tarvo::core
