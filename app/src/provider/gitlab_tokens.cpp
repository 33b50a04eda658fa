/*
 * Lists, reads and revokes project access tokens over GitLab's REST interface, and compares two
 * listings to find new ones. Each network function builds its address from access_tokens_url,
 * sends through send_to_gitlab with the caller's bearer token, and passes transport errors on
 * unchanged. Refused statuses become error codes and unreadable bodies become undecodable_body, so
 * a caller can tell a refusal from a malformed answer. No state is kept between calls.
 */
#include "provider/gitlab_tokens.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "error/error_codes.hpp"

namespace tarvo::app {
namespace {

// GitLab pages its lists, at most 100 entries a page. A project holds a handful of tokens; the
// bound only keeps a misbehaving server from holding the command.
constexpr int kPageSize = 100;
constexpr int kMostPages = 20;

bool success(long status) { return status >= 200 && status <= 299; }

// An entry without an integer id and a string name yields none, since later steps match tokens by
// these two. The other members are optional, and one of an unexpected type counts as absent.
std::optional<ProjectToken> token_of(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto id = entry.find("id");
  const auto name = entry.find("name");
  if (id == entry.end() || !id->is_number_integer() || name == entry.end() || !name->is_string()) return std::nullopt;
  ProjectToken token;
  token.id = id->get<std::int64_t>();
  token.name = name->get<std::string>();
  const auto revoked = entry.find("revoked");
  const auto active = entry.find("active");
  const bool is_revoked = revoked != entry.end() && revoked->is_boolean() && revoked->get<bool>();
  // GitLab before 13.x did not send `active`; a token it listed was then one not revoked.
  token.active = active != entry.end() && active->is_boolean() ? active->get<bool>() && !is_revoked : !is_revoked;
  if (const auto expires = entry.find("expires_at"); expires != entry.end() && expires->is_string()) {
    token.expires_at = expires->get<std::string>();
  }
  return token;
}

}  // namespace

std::string access_tokens_url(const core::GitLabRemote& project) {
  return project.api_base + "/projects/" + escape_path_slashes(project) + "/access_tokens";
}

std::optional<std::vector<ProjectToken>> read_project_tokens(std::string_view body) {
  // With exceptions turned off, malformed JSON parses to a discarded value, which is no array and
  // so gives none.
  const nlohmann::json list = nlohmann::json::parse(body, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<ProjectToken> out;
  for (const nlohmann::json& entry : list) {
    auto token = token_of(entry);
    // One unreadable entry rejects the whole list. Skipping it would make a token invisible to
    // tokens_added, which compares complete listings.
    if (!token) return std::nullopt;
    out.push_back(std::move(*token));
  }
  return out;
}

std::optional<ProjectToken> read_project_token_body(std::string_view body) {
  // A discarded parse result is not an object, so token_of turns malformed JSON into none as well.
  return token_of(nlohmann::json::parse(body, nullptr, false));
}

ProviderOutcome<std::vector<ProjectToken>> list_team_tokens(const core::GitLabRemote& project, std::string_view bearer) {
  std::vector<ProjectToken> out;
  for (int page = 1; page <= kMostPages; ++page) {
    const std::string url = access_tokens_url(project) + "?state=active&per_page=" + std::to_string(kPageSize) +
                            "&page=" + std::to_string(page);
    auto answer = send_to_gitlab(GitLabRequest{"GET", url, {}, {}}, bearer);
    if (!answer) return std::unexpected(std::move(answer).error());
    if (!success(answer->status)) return std::unexpected(map_provider_http_error(*answer));
    auto tokens = read_project_tokens(answer->body);
    if (!tokens) return undecodable_body();
    for (ProjectToken& token : *tokens) {
      // The query already asks for active tokens, but the state is checked again here together
      // with the name, so the result does not depend on the server honouring the filter.
      if (token.active && token.name == kTeamTokenName) out.push_back(std::move(token));
    }
    // The page's full entry count decides, not the number of matches. Moving tokens out leaves the
    // vector's size unchanged. A page of 100 leads to another request, one of 37 ends the loop,
    // and exactly 100 tokens in total cost one further, empty page.
    if (tokens->size() < static_cast<std::size_t>(kPageSize)) break;
  }
  return out;
}

ProviderOutcome<std::optional<ProjectToken>> read_project_token(const core::GitLabRemote& project, std::int64_t id,
                                                                std::string_view bearer) {
  auto answer = send_to_gitlab(GitLabRequest{"GET", access_tokens_url(project) + "/" + std::to_string(id), {}, {}}, bearer);
  if (!answer) return std::unexpected(std::move(answer).error());
  // Tested before the general status check, which would turn this expected answer into an error.
  if (answer->status == 404) return std::optional<ProjectToken>();
  if (!success(answer->status)) return std::unexpected(map_provider_http_error(*answer));
  auto token = read_project_token_body(answer->body);
  if (!token) return undecodable_body();
  return std::optional<ProjectToken>(std::move(*token));
}

ProviderOutcome<void> revoke_project_token(const core::GitLabRemote& project, std::int64_t id, std::string_view bearer) {
  auto answer =
      send_to_gitlab(GitLabRequest{"DELETE", access_tokens_url(project) + "/" + std::to_string(id), {}, {}}, bearer);
  if (!answer) return std::unexpected(std::move(answer).error());
  if (answer->status == 404 || success(answer->status)) return {};
  return std::unexpected(map_provider_http_error(*answer));
}

std::vector<std::int64_t> tokens_added(const std::vector<ProjectToken>& before, const std::vector<ProjectToken>& after) {
  std::vector<std::int64_t> out;
  for (const ProjectToken& token : after) {
    // Only ids are compared, because the team's tokens share one name. With 4 and 7 before and 7
    // and 9 after, the result is 9; the vanished 4 is not reported.
    const bool known = std::ranges::any_of(before, [&](const ProjectToken& t) { return t.id == token.id; });
    if (!known) out.push_back(token.id);
  }
  return out;
}

}  // namespace tarvo::app
