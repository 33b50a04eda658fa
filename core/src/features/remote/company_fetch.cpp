#include "features/remote/company_fetch.hpp"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/utf8.hpp"
#include "features/remote/callbacks.hpp"
#include "features/remote/operations.hpp"
#include "features/remote/remote_errors.hpp"
#include "features/remote/transport.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/negotiation_view.hpp"
#include "git/reference_folder.hpp"
#include "git/repository.hpp"

namespace tarvo::core {
namespace {

constexpr std::string_view kHeads = "refs/heads/";
constexpr std::string_view kTracking = "refs/remotes/origin/";
constexpr const char* kReflogMessage = "fetch: from origin";

// The branches and the release tags in one download. The tags' refspec points where nothing is
// written (only their objects come in); it only keeps the download from naming `refs/tags/`.
constexpr const char* kBranchRefspec = "+refs/heads/*:refs/remotes/origin/*";
constexpr const char* kReleaseTagRefspec = "refs/tags/release/*:refs/tarvo/fetched-tags/release/*";

bool is_valid_reference_name(const std::string& name) {
  int valid = 0;
  return git_reference_name_is_valid(&valid, name.c_str()) == 0 && valid != 0;
}

Result<void> download(git_remote* remote, RemoteCallbacks& callbacks, const NetworkOperation& operation) {
  git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
  options.callbacks = callbacks.set();
  options.prune = GIT_FETCH_NO_PRUNE;
  options.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
  char* refspecs[] = {const_cast<char*>(kBranchRefspec), const_cast<char*>(kReleaseTagRefspec)};
  const git_strarray array{refspecs, 2};
  if (const int rc = git_remote_download(remote, &array, &options); rc != 0) {
    return fail(map_remote_error("fetch", detail::network_failure(rc, operation)));
  }
  return {};
}

Result<RemoteListing> list_and_download(git_repository* repo, const Credential& credential) {
  NetworkOperation operation;
  // The negotiation offers the branches only, not thousands of release tags; the pack still
  // lands in this repository's objects.
  auto view = TRY(negotiation_view(repo));
  auto remote = TRY(git_out("origin", git_remote_lookup, view.get(), "origin"));
  RemoteCallbacks callbacks(credential, detail::endpoint_of(remote.get()));
  if (const int rc = git_remote_connect(remote.get(), GIT_DIRECTION_FETCH, &callbacks.set(), nullptr, nullptr); rc != 0) {
    return fail(map_remote_error("fetch", detail::network_failure(rc, operation)));
  }
  auto listed = advertised_refs(remote.get());
  if (!listed) {
    Error error = map_remote_error("fetch", detail::network_failure(listed.error(), operation));
    git_remote_disconnect(remote.get());
    return fail(std::move(error));
  }
  RemoteListing listing{std::move(*listed)};
  auto downloaded = download(remote.get(), callbacks, operation);
  git_remote_disconnect(remote.get());
  if (!downloaded) return fail(std::move(downloaded).error());
  return listing;
}

// Sets `refs/remotes/origin/<name>` to every advertised branch and removes the direct ones whose
// branch is gone from the remote, as a forced, pruning fetch of the branches does. Only what
// differs is written.
Result<void> update_tracking_refs(git_repository* repo, const RemoteListing& listing) {
  std::unordered_map<std::string, git_oid> tracked;
  for (FolderReference& ref : TRY(references_in_folder(repo, kTracking))) tracked.emplace(std::move(ref.name), ref.target);

  std::unordered_set<std::string> kept;
  for (const auto& [name, id] : listing.refs) {
    if (!name.starts_with(kHeads) || !is_valid_reference_name(name)) continue;
    std::string tracking = std::string(kTracking) + name.substr(kHeads.size());
    if (!is_valid_reference_name(tracking)) continue;
    const auto there = tracked.find(tracking);
    if (there == tracked.end() || !git_oid_equal(&there->second, &id)) {
      const git_oid* current = there == tracked.end() ? nullptr : &there->second;
      if (set_reference_matching(repo, tracking.c_str(), id, true, current, kReflogMessage) != 0) {
        return git_failure("update " + utf8_lossy(tracking));
      }
    }
    kept.insert(std::move(tracking));
  }
  for (const auto& [name, id] : tracked) {
    if (kept.contains(name)) continue;
    // A symbolic one (origin/HEAD) follows its target and stays, as git leaves it.
    auto ref = git_find(git_reference_lookup, repo, name.c_str());
    if (!ref || git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) continue;
    if (const int rc = delete_reference_at(repo, name.c_str(), id); rc != 0 && rc != GIT_ENOTFOUND) {
      return git_failure("prune " + utf8_lossy(name));
    }
  }
  return {};
}

}  // namespace

Result<RemoteListing> fetch_company_remote(git_repository* repo, const Credential& credential) {
  RemoteListing listing = TRY(list_and_download(repo, credential));
  TRY(update_tracking_refs(repo, listing));
  return listing;
}

}  // namespace tarvo::core
