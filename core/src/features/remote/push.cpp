#include "features/remote/push.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "content/document/document.hpp"
#include "features/remote/callbacks.hpp"
#include "features/remote/operations.hpp"
#include "features/remote/remote_errors.hpp"
#include "features/remote/transport.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/reference_folder.hpp"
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

// What a push would send, judged against the remote's references `remote_refs`; a draft that
// moved on remotely is reported, never sent. `report_held` writes a line for each release tag
// held back.
struct PushPlan {
  std::vector<std::string> push_list;  // full names, in push order
  std::vector<std::string> rejected;   // short names
  std::unordered_set<std::string> forced;  // release tags sent over the remote's stranded one
};

bool same_signature(const git_signature* a, const git_signature* b) {
  return a != nullptr && b != nullptr && std::string_view(a->name) == b->name && std::string_view(a->email) == b->email &&
         a->when.time == b->when.time && a->when.offset == b->when.offset;
}

// Whether the local release tag `local` may go over the remote's tag `theirs` of that name: the
// very release, the same signed record by the same tagger, made again on a main that lost the
// commit the remote's tag names (a rollback), so the remote's tag verifies nowhere any more.
bool follows_stranded_tag(git_repository* repo, const git_oid& local, const git_oid& theirs, const git_oid& main_after) {
  const auto mine = git_find(git_tag_lookup, repo, &local);
  const auto stranded = git_find(git_tag_lookup, repo, &theirs);
  if (!mine || !stranded || git_tag_target_type(stranded.get()) != GIT_OBJECT_COMMIT) return false;
  const char* mine_text = git_tag_message(mine.get());
  const char* their_text = git_tag_message(stranded.get());
  if (mine_text == nullptr || their_text == nullptr || std::string_view(mine_text) != their_text) return false;
  if (!same_signature(git_tag_tagger(mine.get()), git_tag_tagger(stranded.get()))) return false;
  const git_oid* commit = git_tag_target_id(stranded.get());
  return !git_oid_equal(commit, &main_after) && git_graph_descendant_of(repo, &main_after, commit) == 0;
}

Result<PushPlan> plan_push(git_repository* repo, const std::unordered_map<std::string, git_oid>& remote_refs,
                           const std::unordered_set<std::string>& released_heads, bool report_held) {
  PushPlan plan;
  for (const std::string& name : TRY(candidate_refs(repo))) {
    auto ref = git_find(git_reference_lookup, repo, name.c_str());
    if (!ref) continue;
    const git_oid* target = git_reference_target(ref.get());
    if (target == nullptr) continue;
    const bool is_main = name == "refs/heads/main";
    if (!is_main && !released_heads.empty() && released_heads.contains(oid_hex(*target))) continue;
    auto there = remote_refs.find(name);
    if (there == remote_refs.end()) {
      plan.push_list.push_back(name);
      continue;
    }
    if (git_oid_equal(&there->second, target)) continue;
    if (git_graph_descendant_of(repo, target, &there->second) == 1) {
      plan.push_list.push_back(name);
    } else if (!is_main) {
      plan.rejected.push_back(short_ref_name(name));
    }
  }

  // What the remote's `main` will be after this push. A release tag goes out only once its
  // release commit lies on it: a tag naming a commit off the company's main would verify
  // nowhere, and a tag once pushed is never moved again.
  std::optional<git_oid> main_after;
  if (auto local_main = git_find(git_reference_lookup, repo, "refs/heads/main");
      local_main && git_reference_target(local_main.get()) != nullptr) {
    const git_oid local_id = *git_reference_target(local_main.get());
    const auto there = remote_refs.find("refs/heads/main");
    const bool sent = std::ranges::find(plan.push_list, std::string("refs/heads/main")) != plan.push_list.end();
    if (sent || (there != remote_refs.end() && git_oid_equal(&there->second, &local_id))) {
      main_after = local_id;
    } else if (there != remote_refs.end()) {
      main_after = there->second;
    }
  } else if (const auto there = remote_refs.find("refs/heads/main"); there != remote_refs.end()) {
    main_after = there->second;
  }
  // The release tags as git stores them: libgit2's tag listing would parse all of packed-refs
  // into its own list first.
  auto tags = references_in_folder(repo, "refs/tags/release/");
  if (!tags) return fail(CoreErrorCode::git_failed, "release " + tags.error().detail);
  for (FolderReference& tag : *tags) {
    if (!is_valid_utf8(tag.name) || !is_release_tag_name(std::string_view(tag.name).substr(10))) continue;
    bool forced = false;
    if (const auto there = remote_refs.find(tag.name); there != remote_refs.end()) {
      if (git_oid_equal(&there->second, &tag.target) || !main_after ||
          !follows_stranded_tag(repo, tag.target, there->second, *main_after)) {
        continue;
      }
      forced = true;
    }
    const git_ptr<git_object> commit = git_find(git_revparse_single, repo, (tag.name + "^{commit}").c_str());
    bool on_main = false;
    if (commit && main_after) {
      const git_oid* id = git_object_id(commit.get());
      on_main = git_oid_equal(id, &*main_after) || git_graph_descendant_of(repo, &*main_after, id) == 1;
    }
    if (!on_main) {
      if (report_held) {
        const std::string held = "[tarvo] sync: the release tag " + tag.name.substr(10) +
                                 " waits until its release is on the company remote's main\n";
        std::fputs(held.c_str(), stderr);
      }
      continue;
    }
    if (forced) plan.forced.insert(tag.name);
    plan.push_list.push_back(std::move(tag.name));
  }
  return plan;
}

}  // namespace

Result<PushReport> push_local_refs(git_repository* repo, const Credential& credential,
                                   const std::unordered_set<std::string>& released_heads,
                                   const std::unordered_map<std::string, git_oid>* listed,
                                   const std::vector<std::string>& deletions,
                                   const std::vector<std::string>& also_send) {
  // Nothing to send by what a fetch of this sync saw: no connection at all.
  if (listed != nullptr && deletions.empty()) {
    PushPlan plan = TRY(plan_push(repo, *listed, released_heads, true));
    if (plan.push_list.empty()) {
      PushReport report;
      report.rejected = std::move(plan.rejected);
      return report;
    }
  }

  auto remote = TRY(git_out("origin", git_remote_lookup, repo, "origin"));
  NetworkOperation operation;
  std::vector<std::string> refused;
  RemoteCallbacks callbacks(credential, detail::endpoint_of(remote.get()), &refused);

  // One connection in the push direction serves the listing and the push, as git's own push
  // does: the receive side advertises the same references. What is sent is judged again on its
  // listing, the one the push's own old values come from.
  if (const int rc = git_remote_connect(remote.get(), GIT_DIRECTION_PUSH, &callbacks.set(), nullptr, nullptr); rc != 0) {
    return fail(map_remote_error("connect", detail::network_failure(rc, operation)));
  }
  auto advertised = advertised_refs(remote.get());
  if (!advertised) {
    Error error = map_remote_error("list", detail::network_failure(advertised.error(), operation));
    git_remote_disconnect(remote.get());
    return fail(std::move(error));
  }
  // The held tags were named already when the fetch's listing was planned on.
  auto planned = plan_push(repo, *advertised, released_heads, listed == nullptr || !deletions.empty());
  if (!planned) {
    git_remote_disconnect(remote.get());
    return fail(std::move(planned).error());
  }
  PushPlan plan = std::move(*planned);
  PushReport report;
  report.rejected = std::move(plan.rejected);
  const std::vector<std::string>& push_list = plan.push_list;
  // A branch this push sends anew is not deleted first: the remote ends with it either way.
  std::vector<std::string> deleting;
  for (const auto& name : deletions) {
    if (std::ranges::find(push_list, "refs/heads/" + name) == push_list.end()) deleting.push_back(name);
  }
  if (push_list.empty() && deleting.empty()) {
    git_remote_disconnect(remote.get());
    return report;
  }
  if (!push_list.empty()) {
    const std::string line = "[tarvo] sync: pushing " + std::to_string(push_list.size()) + " ref(s): " + quoted_list(push_list) + "\n";
    std::fputs(line.c_str(), stderr);
  }

  std::vector<std::string> refspecs;
  refspecs.reserve(push_list.size() + also_send.size() + deleting.size());
  for (const auto& name : push_list) refspecs.push_back((plan.forced.contains(name) ? "+" : "") + name + ":" + name);
  if (!deleting.empty()) refspecs.insert(refspecs.end(), also_send.begin(), also_send.end());
  for (const auto& name : deleting) refspecs.push_back(":refs/heads/" + name);
  git_push_options options = GIT_PUSH_OPTIONS_INIT;
  options.callbacks = callbacks.set();
  if (auto pushed = push_refspecs(remote.get(), refspecs, &options); !pushed) {
    GitFailure failure = pushed.error();
    if (auto timeout = operation.timeout_message()) failure = GitFailure{-37, GIT_ERROR_NET, *timeout};
    if (push_list.empty()) {
      const std::string line = "[tarvo] sync: released-draft cleanup push failed: " + failure.message + "\n";
      std::fputs(line.c_str(), stderr);
      report.not_removed = deleting;
      return report;
    }
    return fail(map_remote_error("push", failure));
  }
  for (const auto& name : deleting) {
    if (std::ranges::find(refused, name) != refused.end()) {
      report.not_removed.push_back(name);
      continue;
    }
    if (const auto tracking = git_find(git_reference_lookup, repo, ("refs/remotes/origin/" + name).c_str())) {
      (void)git_reference_delete(tracking.get());
    }
    report.removed.push_back(name);
  }
  for (const auto& name : refused) {
    if (std::ranges::find(deleting, name) != deleting.end()) continue;
    // A kept released head is only tidying: the sync goes on without it.
    if (std::ranges::any_of(also_send, [&](const std::string& spec) { return spec.ends_with(":" + name); })) {
      const std::string line = "[tarvo] sync: the company remote refused to keep the released draft head " + name + "\n";
      std::fputs(line.c_str(), stderr);
      continue;
    }
    report.rejected.push_back(name);
  }
  for (const auto& name : push_list) {
    std::string short_name = short_ref_name(name);
    if (std::ranges::find(report.rejected, short_name) == report.rejected.end()) report.pushed.push_back(std::move(short_name));
  }
  return report;
}

}  // namespace tarvo::core
