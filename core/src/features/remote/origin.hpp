#pragma once
// The company remote `origin` in the repository's own git configuration, and its credential.
// Each operation works in the command's repository.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "features/remote/credential.hpp"
#include "git/git_ptr.hpp"
#include "git/session.hpp"

namespace tarvo::core {

inline constexpr std::string_view kOriginName = "origin";

// Discovers the repository at or above `path` (across file systems) and opens it; any
// failure is `git_failed` with libgit2's message.
Result<git_ptr<git_repository>> open_repository_for_remote(const std::filesystem::path& path);
// The command's repository for the same work; its failure to open is `git_failed` as well.
Result<git_repository*> repository_for_remote(RepoSession& session);

// Creates `origin` with the URL or changes its URL. The URL is stored as given.
Result<void> set_origin_url(RepoSession& session, std::string_view url);

// The URL of `origin`; none without the remote or with a URL that is not UTF-8.
Result<std::optional<std::string>> read_origin_url(RepoSession& session);

// Removes `origin` when present, then forgets and deletes the stored credential.
Result<void> delete_origin_remote(RepoSession& session, RemoteCredentials& credentials);

// Checks the URL (check_remote_url) and the credential (check_credential_fields) before
// anything is stored, sets `origin`, then saves the credential. A failed save leaves the URL.
Result<void> connect_company_remote(RepoSession& session, std::string_view url, std::string_view username,
                                    std::string_view token, RemoteCredentials& credentials);

// Sets `origin` without a new credential. Since the stored credential then goes to the new
// address, the address must keep the scheme, host and port of the present `origin`; without
// one, no credential may be stored. Refusal `invalid_path`, nothing changed.
Result<void> change_origin_url(RepoSession& session, std::string_view url, RemoteCredentials& credentials);

}  // namespace tarvo::core
