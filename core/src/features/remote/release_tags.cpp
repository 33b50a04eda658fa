#include "features/remote/release_tags.hpp"

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/utf8.hpp"
#include "features/remote/callbacks.hpp"
#include "features/remote/operations.hpp"
#include "features/remote/remote_errors.hpp"
#include "features/remote/transport.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/reference_folder.hpp"
#include "git/repository.hpp"

namespace tarvo::core {
namespace {

constexpr std::string_view kReleaseRefs = "refs/tags/release/";
// Where the download's refspec points. Nothing is written there (only objects are fetched); it
// only keeps the refspec from naming `refs/tags/` itself.
constexpr const char* kDownloadRefspec = "refs/tags/release/*:refs/tarvo/fetched-tags/release/*";
// A remote full of stray tags must not flood standard error on every sync.
constexpr std::size_t kRefusalLines = 20;

bool is_valid_reference_name(const std::string& name) {
  int valid = 0;
  return git_reference_name_is_valid(&valid, name.c_str()) == 0 && valid != 0;
}

std::vector<OfferedTag> offered_release_tags(const std::unordered_map<std::string, git_oid>& advertised) {
  std::vector<OfferedTag> offered;
  for (const auto& [name, id] : advertised) {
    // "…^{}" lines are the server's peeled values, not references.
    if (!name.starts_with(kReleaseRefs) || !is_valid_reference_name(name)) continue;
    offered.push_back({name, id});
  }
  return offered;
}

// Downloads the objects of the remote's release tags that are missing here, on the connection
// that listed them; no reference is updated.
Result<void> download_tag_objects(git_remote* remote, RemoteCallbacks& callbacks, const NetworkOperation& operation) {
  git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
  options.callbacks = callbacks.set();
  options.prune = GIT_FETCH_NO_PRUNE;
  options.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
  char* refspec = const_cast<char*>(kDownloadRefspec);
  const git_strarray refspecs{&refspec, 1};
  if (const int rc = git_remote_download(remote, &refspecs, &options); rc != 0) {
    return fail(map_remote_error("fetch", detail::network_failure(rc, operation)));
  }
  return {};
}

Result<std::vector<OfferedTag>> list_and_download(git_repository* repo, const Credential& credential) {
  NetworkOperation operation;
  auto remote = TRY(git_out("origin", git_remote_lookup, repo, "origin"));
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
  std::vector<OfferedTag> offered = offered_release_tags(*listed);
  if (!offered.empty()) {
    if (auto downloaded = download_tag_objects(remote.get(), callbacks, operation); !downloaded) {
      git_remote_disconnect(remote.get());
      return fail(std::move(downloaded).error());
    }
  }
  git_remote_disconnect(remote.get());
  return offered;
}

void report_refused(const std::vector<RefusedTag>& refused) {
  for (std::size_t i = 0; i < refused.size() && i < kRefusalLines; ++i) {
    const std::string line = "[tarvo] tags: the company remote's tag " + utf8_lossy(short_ref_name(refused[i].name)) +
                             " was not taken: " + refused[i].reason + "\n";
    std::fputs(line.c_str(), stderr);
  }
  if (refused.size() > kRefusalLines) {
    const std::string line = "[tarvo] tags: " + std::to_string(refused.size() - kRefusalLines) +
                             " more tags of the company remote were not taken\n";
    std::fputs(line.c_str(), stderr);
  }
}

}  // namespace

namespace {

// Admits `offered`, writes the admitted tags (never over a local tag) and reports the rest.
Result<TagAdmission> take_release_tags(git_repository* repo, const std::vector<OfferedTag>& offered) {
  TagAdmission admission = TRY(admit_release_tags(repo, offered));
  std::vector<OfferedTag> taken;
  for (OfferedTag& tag : admission.accepted) {
    // A tag of that name made meanwhile stays, and this one is left out.
    const int rc = set_reference_matching(repo, tag.name.c_str(), tag.target, tag.replaces, nullptr, nullptr);
    if (rc == GIT_EEXISTS) {
      admission.refused.push_back({tag.name, "it would replace the local tag of that name"});
      continue;
    }
    if (rc != 0) return git_failure("write the release tag " + utf8_lossy(tag.name));
    taken.push_back(std::move(tag));
  }
  admission.accepted = std::move(taken);
  report_refused(admission.refused);
  return admission;
}

}  // namespace

Result<TagAdmission> fetch_release_tags(git_repository* repo, const Credential& credential) {
  const std::vector<OfferedTag> offered = TRY(list_and_download(repo, credential));
  return take_release_tags(repo, offered);
}

Result<TagAdmission> take_listed_release_tags(git_repository* repo,
                                              const std::unordered_map<std::string, git_oid>& advertised) {
  return take_release_tags(repo, offered_release_tags(advertised));
}

Result<TagAdmission> admit_cloned_release_tags(git_repository* repo) {
  std::vector<OfferedTag> offered;
  for (FolderReference& ref : TRY(references_in_folder(repo, kReleaseRefs))) {
    if (delete_reference_at(repo, ref.name.c_str(), ref.target) != 0) {
      return git_failure("remove the cloned tag " + utf8_lossy(ref.name));
    }
    offered.push_back({std::move(ref.name), ref.target});
  }
  return take_release_tags(repo, offered);
}

}  // namespace tarvo::core
