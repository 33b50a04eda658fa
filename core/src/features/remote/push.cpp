#include "features/remote/push.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "content/document/document.hpp"
#include "features/remote/callbacks.hpp"
#include "features/remote/operations.hpp"
#include "features/remote/remote_errors.hpp"
#include "features/remote/transport.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "lifecycle/drafts_list.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

std::string oid_hex(const git_oid& oid) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &oid);
  return text;
}

// "release/<doc id>/<version>" with the id in the id form.
bool is_release_tag_name(std::string_view name) {
  if (!name.starts_with("release/")) return false;
  std::string_view rest = name.substr(8);
  const std::size_t slash = rest.find('/');
  return slash != std::string_view::npos && slash + 1 < rest.size() && is_document_id(rest.substr(0, slash));
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : names[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

Result<std::vector<std::string>> candidate_refs(git_repository* repo) {
  std::vector<std::string> out;
  if (git_find(git_reference_lookup, repo, "refs/heads/main")) out.emplace_back("refs/heads/main");
  for (const DraftBranch& draft : TRY(list_local_draft_branches(repo))) {
    if (!is_document_id(draft.doc_id)) continue;  // only ids of the id form become refspecs
    out.push_back("refs/heads/" + draft.branch);
  }
  return out;
}

}  // namespace

Result<PushReport> push_local_refs(git_repository* repo, const Credential& credential,
                                   const std::unordered_set<std::string>& released_heads) {
  auto remote = TRY(git_out("origin", git_remote_lookup, repo, "origin"));

  NetworkOperation operation;
  std::vector<std::string> refused;
  RemoteCallbacks callbacks(credential, detail::endpoint_of(remote.get()), &refused);

  // One connection in the push direction serves the listing and the push, as git's own push
  // does: the receive side advertises the same references.
  if (const int rc = git_remote_connect(remote.get(), GIT_DIRECTION_PUSH, &callbacks.set(), nullptr, nullptr); rc != 0) {
    return fail(map_remote_error("connect", detail::network_failure(rc, operation)));
  }
  auto listed = advertised_refs(remote.get());
  if (!listed) {
    Error error = map_remote_error("list", detail::network_failure(listed.error(), operation));
    git_remote_disconnect(remote.get());
    return fail(std::move(error));
  }
  const std::unordered_map<std::string, git_oid> remote_refs = std::move(*listed);

  PushReport report;
  std::vector<std::string> push_list;
  auto candidates = candidate_refs(repo);
  if (!candidates) {
    git_remote_disconnect(remote.get());
    return fail(std::move(candidates).error());
  }
  for (const std::string& name : *candidates) {
    auto ref = git_find(git_reference_lookup, repo, name.c_str());
    if (!ref) continue;
    const git_oid* target = git_reference_target(ref.get());
    if (target == nullptr) continue;
    const bool is_main = name == "refs/heads/main";
    if (!is_main && !released_heads.empty() && released_heads.contains(oid_hex(*target))) continue;
    auto there = remote_refs.find(name);
    if (there == remote_refs.end()) {
      push_list.push_back(name);
      continue;
    }
    if (git_oid_equal(&there->second, target)) continue;
    if (git_graph_descendant_of(repo, target, &there->second) == 1) {
      push_list.push_back(name);
    } else if (!is_main) {
      report.rejected.push_back(short_ref_name(name));
    }
  }

  auto tags = tag_names_matching(repo, "release/*");
  if (!tags) {
    git_remote_disconnect(remote.get());
    return fail(CoreErrorCode::git_failed, "release " + tags.error().detail);
  }
  // What the remote's `main` will be after this push. A release tag goes out only once its
  // release commit lies on it: a tag naming a commit off the company's main would verify
  // nowhere, and a tag once pushed is never moved again.
  std::optional<git_oid> main_after;
  if (auto local_main = git_find(git_reference_lookup, repo, "refs/heads/main");
      local_main && git_reference_target(local_main.get()) != nullptr) {
    const git_oid local_id = *git_reference_target(local_main.get());
    const auto there = remote_refs.find("refs/heads/main");
    const bool sent = std::ranges::find(push_list, std::string("refs/heads/main")) != push_list.end();
    if (sent || (there != remote_refs.end() && git_oid_equal(&there->second, &local_id))) {
      main_after = local_id;
    } else if (there != remote_refs.end()) {
      main_after = there->second;
    }
  } else if (const auto there = remote_refs.find("refs/heads/main"); there != remote_refs.end()) {
    main_after = there->second;
  }
  for (const std::string& tag : *tags) {
    if (!is_release_tag_name(tag)) continue;
    std::string name = "refs/tags/" + tag;
    if (remote_refs.contains(name)) continue;
    const git_ptr<git_object> commit = git_find(git_revparse_single, repo, (name + "^{commit}").c_str());
    bool on_main = false;
    if (commit && main_after) {
      const git_oid* id = git_object_id(commit.get());
      on_main = git_oid_equal(id, &*main_after) || git_graph_descendant_of(repo, &*main_after, id) == 1;
    }
    if (!on_main) {
      const std::string held = "[tarvo] sync: the release tag " + tag + " waits until its release is on the company remote's main\n";
      std::fputs(held.c_str(), stderr);
      continue;
    }
    push_list.push_back(std::move(name));
  }

  if (push_list.empty()) {
    git_remote_disconnect(remote.get());
    return report;
  }
  const std::string line = "[tarvo] sync: pushing " + std::to_string(push_list.size()) + " ref(s): " + quoted_list(push_list) + "\n";
  std::fputs(line.c_str(), stderr);

  std::vector<std::string> refspecs;
  refspecs.reserve(push_list.size());
  for (const auto& name : push_list) refspecs.push_back(name + ":" + name);
  git_push_options options = GIT_PUSH_OPTIONS_INIT;
  options.callbacks = callbacks.set();
  if (auto pushed = push_refspecs(remote.get(), refspecs, &options); !pushed) {
    GitFailure failure = pushed.error();
    if (auto timeout = operation.timeout_message()) failure = GitFailure{-37, GIT_ERROR_NET, *timeout};
    return fail(map_remote_error("push", failure));
  }
  report.rejected.insert(report.rejected.end(), refused.begin(), refused.end());
  for (const auto& name : push_list) {
    std::string short_name = short_ref_name(name);
    if (std::ranges::find(report.rejected, short_name) == report.rejected.end()) report.pushed.push_back(std::move(short_name));
  }
  return report;
}

}  // namespace tarvo::core
