#pragma once
// The single network operations on the company remote: fetch, clone, and the deletion of one
// remote draft branch. Each is bounded in time by the transport's limits (transport.hpp) and
// maps libgit2's failures with map_remote_error.

#include <git2.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "features/remote/callbacks.hpp"
#include "features/remote/credential.hpp"
#include "features/remote/transport.hpp"
#include "git/repository.hpp"
#include "git/session.hpp"

namespace tarvo::core {

enum class FetchPrune : bool { off = false, on = true };

// Fetches `refspecs` (they replace the configured ones for this fetch) from `origin`; no tag
// is followed along.
// `git_failed` without `origin`; network failures through map_remote_error("fetch").
Result<void> fetch_origin(git_repository* repo, const Credential& credential,
                          const std::vector<std::string>& refspecs, FetchPrune prune);

// Clones `url` into `destination` (missing or empty), keeps only the release tags the cloned
// main branch vouches for (release_tags.hpp), then stores the credential. A failed
// clone or tag fetch removes the destination when this call created it. Checks the URL and
// the credential fields first.
Result<void> clone_company_repository(std::string_view url, std::string_view username, std::string_view token,
                                      const std::filesystem::path& destination, RemoteCredentials& credentials);

// Deletes `refs/heads/wip/<doc_id>` on `origin` with the stored credential, then the local
// `refs/remotes/origin/wip/<doc_id>`. `no_remote` without a stored credential or `origin`;
// `invalid_path` for an id outside the id form; a refusal by the server `remote_push_failed`.
Result<void> delete_remote_draft_branch(RepoSession& session, std::string_view doc_id,
                                        RemoteCredentials& credentials);

// Whether the company remote holds this device's draft of the document as this device last
// saw it, and nothing more: `refs/remotes/origin/wip/<doc_id>` exists and the local draft
// branch holds its tip. False without either branch, or when the remote one went on without
// this device (a teammate's work on it). `invalid_path` for an id outside the id form.
Result<bool> remote_holds_own_draft(RepoSession& session, std::string_view doc_id);

// Tries the credential against `url` (one connection that reads the advertised references)
// before connect_company_remote stores it: a credential the remote refuses (`remote_auth`) is
// not stored, the present one (or none) stays. A remote that cannot be reached proves nothing
// against the credential: it is stored as before. The URL and the fields are checked first.
Result<void> connect_company_remote_tried(RepoSession& session, std::string_view url, std::string_view username,
                                          std::string_view token, RemoteCredentials& credentials);

namespace detail {
// The endpoint that `origin` of an open remote names; none for a non-http(s) address.
std::optional<RemoteEndpoint> endpoint_of(git_remote* remote);
// The failure of a libgit2 call made under `operation`, with the transport's own time-out
// message in place of what the TLS layer made of it.
GitFailure network_failure(int code, const NetworkOperation& operation);
}  // namespace detail

}  // namespace tarvo::core
