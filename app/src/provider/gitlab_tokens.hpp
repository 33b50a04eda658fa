#pragma once
// GitLab's project access tokens as the team-token commands read them back: the list of the
// program's tokens, one token's state, and its revocation. GitLab takes no idempotency key,
// so after an answer that was lost these reads are the only way to learn what GitLab did.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/accounts/pkce.hpp"
#include "provider/gitlab_api.hpp"

namespace tarvo::app {

inline constexpr std::string_view kTeamTokenName = "tarvo team token";

struct ProjectToken {
  std::int64_t id = 0;
  std::string name;
  bool active = false;  // neither revoked nor expired
  std::optional<std::string> expires_at;
};

// "<API base>/projects/<project id>/access_tokens".
std::string access_tokens_url(const core::GitLabRemote& project);

// The project's active tokens named kTeamTokenName, in GitLab's order, every page read.
ProviderOutcome<std::vector<ProjectToken>> list_team_tokens(const core::GitLabRemote& project, std::string_view bearer);

// One token of the project; none when GitLab does not know it (404).
ProviderOutcome<std::optional<ProjectToken>> read_project_token(const core::GitLabRemote& project, std::int64_t id,
                                                                std::string_view bearer);

// Revokes a token; one that is gone already (404) counts as revoked.
ProviderOutcome<void> revoke_project_token(const core::GitLabRemote& project, std::int64_t id, std::string_view bearer);

// The ids in `after` that `before` does not hold: what a request whose answer was lost added.
// (GitLab may shorten the expiry it was asked for, so the expiry tells nothing.)
std::vector<std::int64_t> tokens_added(const std::vector<ProjectToken>& before, const std::vector<ProjectToken>& after);

// Reads a list answer (a JSON array of token objects; other members skipped). None when the
// body is no such array.
std::optional<std::vector<ProjectToken>> read_project_tokens(std::string_view body);
std::optional<ProjectToken> read_project_token_body(std::string_view body);

}  // namespace tarvo::app
