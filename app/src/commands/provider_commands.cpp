// The GitLab connection of this device and the protection of `main`: connect by OAuth in the
// browser or by a pasted personal access token, show and forget the connection (every one of
// these answers the connection panel's ProviderStatus), read and set the protection of `main`.
// The connection lives in the credential store only; nothing of it reaches config.json.

#include <cstdio>
#include <string>

#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "error/error_codes.hpp"
#include "features/accounts/pkce.hpp"
#include "base/text.hpp"
#include "frame/identity.hpp"
#include "provider/gitlab_api.hpp"
#include "provider/oauth_flow.hpp"
#include "trust/signing/secret.hpp"

namespace tarvo::app {
namespace {

CommandOutcome failed(const AppError& error) { return app_fail(error); }

// The GitLab project of the repository's `origin`: `no_remote`, `provider_unsupported_remote`.
ProviderOutcome<core::GitLabRemote> remote_project(const AppContext& app, const std::string& repo_path) {
  auto url = repo_remote_url_blocking(app, repo_path);
  if (!url) return std::unexpected(std::move(url).error());
  auto project = core::gitlab_api_base(*url);
  if (!project) return app_fail(codes::kProviderUnsupportedRemote);
  return std::move(*project);
}

// The steps every connect command starts with: an administrator of this repository, its remote
// on a GitLab project. The repository is not locked: the work is GitLab's and the browser's.
ProviderOutcome<core::GitLabRemote> admin_and_project(const AppContext& app, const std::string& repo_path) {
  return as_admin(app, std::filesystem::path(repo_path), RepoLock::none,
                  [&](const core::SignerView&, core::DeviceKeyring&, core::RepoSession&) {
                    return remote_project(app, repo_path);
                  });
}

CommandOutcome store_and_answer(const AppContext& app, const std::string& repo_path,
                                const core::ProviderConnection& connection) {
  if (auto stored = store_provider_connection_blocking(app, connection); !stored) return failed(std::move(stored).error());
  auto status = build_provider_status(app, repo_path);
  if (!status) return failed(std::move(status).error());
  return to_json(*status);
}

struct ProjectAccess {
  core::GitLabRemote project;
  std::string project_id;
  core::SecretString token;
};

// The project of `origin` and a fresh token of the connection for its host.
ProviderOutcome<ProjectAccess> project_access(const AppContext& app, const std::string& repo_path) {
  auto project = remote_project(app, repo_path);
  if (!project) return std::unexpected(std::move(project).error());
  auto token = fresh_provider_token(app, project->host);
  if (!token) return std::unexpected(std::move(token).error());
  std::string id = escape_path_slashes(*project);
  return ProjectAccess{std::move(*project), std::move(id), core::SecretString(std::move(*token))};
}

// The fixed protection: pushing and merging from Developer up, no force pushes. Members sorted by key.
constexpr std::string_view kProtectionBody =
    R"({"allow_force_push":false,"merge_access_level":30,"name":"main","push_access_level":30})";

// After a request whose answer was lost, what GitLab holds now decides the answer: the
// protection as it stands when there is one; when there is none and this call removed the old
// one, `main_unprotected`; when GitLab cannot say, `main_protection_unknown` if the old one may
// be gone, else the request's own failure.
CommandOutcome protection_after_lost_answer(const ProjectAccess& access, bool removal_sent, const AppError& lost) {
  auto now = fetch_main_protection(access.project.api_base, access.project_id, access.token.view());
  if (!now) {
    std::fprintf(stderr, "[tarvo] protect main: GitLab's answer was lost and the protection could not be read back\n");
    return failed(removal_sent ? AppError(codes::kMainProtectionUnknown) : lost);
  }
  if (*now) return to_json(**now);
  if (removal_sent) return failed(codes::kMainUnprotected);
  return failed(lost);
}

CommandOutcome protect_main_as_admin(const AppContext& app, const std::string& repo_path) {
  auto access = project_access(app, repo_path);
  if (!access) return failed(std::move(access).error());
  const std::string base = access->project.api_base + "/projects/" + access->project_id + "/protected_branches";
  const std::string_view token = access->token.view();

  auto current = fetch_main_protection(access->project.api_base, access->project_id, token);
  if (!current) return failed(std::move(current).error());
  const bool removal_sent = current->has_value();
  if (removal_sent) {
    auto removed = send_to_gitlab(GitLabRequest{"DELETE", base + "/main", {}, {}}, token);
    if (!removed) {
      // The removal may have gone through: then `main` is set again, as if it had been answered.
      auto now = fetch_main_protection(access->project.api_base, access->project_id, token);
      if (!now) {
        std::fprintf(stderr, "[tarvo] protect main: GitLab's answer to the removal was lost and the protection could "
                             "not be read back\n");
        return failed(codes::kMainProtectionUnknown);
      }
      if (*now) return failed(std::move(removed).error());  // still protected as before: nothing changed
    } else {
      const bool gone = removed->status == 404 || (removed->status >= 200 && removed->status <= 299);
      if (!gone) return failed(map_provider_http_error(*removed));
    }
  }
  auto created = send_to_gitlab(GitLabRequest{"POST", base, std::string(kProtectionBody), "application/json"}, token);
  if (!created) return protection_after_lost_answer(*access, removal_sent, created.error());
  if (created->status < 200 || created->status > 299) return failed(map_provider_http_error(*created));

  auto now = fetch_main_protection(access->project.api_base, access->project_id, token);
  if (!now) return failed(std::move(now).error());
  if (!*now) return failed(codes::kProviderNotFound);
  return to_json(**now);
}

// The protection is GitLab's: the repository is not locked.
CommandOutcome protect_main(const AppContext& app, const std::string& repo_path) {
  return as_admin(app, std::filesystem::path(repo_path), RepoLock::none,
                  [&](const core::SignerView&, core::DeviceKeyring&, core::RepoSession&) {
                    return protect_main_as_admin(app, repo_path);
                  });
}

CommandOutcome protection_status(const AppContext& app, const std::string& repo_path) {
  auto access = project_access(app, repo_path);
  if (!access) return failed(std::move(access).error());
  auto current = fetch_main_protection(access->project.api_base, access->project_id, access->token.view());
  if (!current) return failed(std::move(current).error());
  return to_json(*current);
}

}  // namespace

void register_provider_commands(CommandRegistry& registry) {
  registry.add<RepoLocaleArgs>("connect_gitlab", [](const AppContext& app, const RepoLocaleArgs& args) -> CommandOutcome {
    auto project = admin_and_project(app, args.repo_path);
    if (!project) return failed(std::move(project).error());
    auto connection = run_gitlab_oauth(app, *project, args.locale);
    if (!connection) return failed(std::move(connection).error());
    return store_and_answer(app, args.repo_path, *connection);
  });

  registry.add<ConnectGitlabPatArgs>("connect_gitlab_pat", [](const AppContext& app,
                                                              const ConnectGitlabPatArgs& args) -> CommandOutcome {
    auto project = admin_and_project(app, args.repo_path);
    if (!project) return failed(std::move(project).error());
    core::ProviderConnection connection;
    connection.access_token = std::string(core::trim_unicode_whitespace(args.token));
    // The look-up of the token's owner is the check of the token.
    auto username = fetch_gitlab_user(project->api_base, connection.access_token);
    if (!username) return failed(std::move(username).error());
    connection.host = project->host;
    connection.username = std::move(*username);
    connection.method = "pat";
    return store_and_answer(app, args.repo_path, connection);
  });

  registry.add<RepoArgs>("provider_status", [](const AppContext& app, const RepoArgs& args) -> CommandOutcome {
    auto status = build_provider_status(app, args.repo_path);
    if (!status) return failed(std::move(status).error());
    return to_json(*status);
  });

  registry.add<RepoArgs>("disconnect_provider", [](const AppContext& app, const RepoArgs& args) -> CommandOutcome {
    if (auto deleted = delete_provider_connection_blocking(app); !deleted) return failed(std::move(deleted).error());
    auto status = build_provider_status(app, args.repo_path);
    if (!status) return failed(std::move(status).error());
    return to_json(*status);
  });

  registry.add<RepoArgs>("protect_main", [](const AppContext& app, const RepoArgs& args) {
    return protect_main(app, args.repo_path);
  });
  registry.add<RepoArgs>("protection_status", [](const AppContext& app, const RepoArgs& args) {
    return protection_status(app, args.repo_path);
  });
}

}  // namespace tarvo::app
