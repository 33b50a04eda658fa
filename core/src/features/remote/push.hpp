#pragma once
// Sends to the company remote what exists only here: `main` when ahead, draft branches that
// are new or ahead, release tags the remote lacks. Never forced: a draft that moved on
// remotely is reported, and refusals by the server are collected.

#include <git2.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "features/remote/credential.hpp"

namespace tarvo::core {

struct PushReport {
  std::vector<std::string> pushed;    // short names, in push order
  std::vector<std::string> rejected;  // short names: moved on remotely, then refused by the server
  std::vector<std::string> removed;      // of the branches asked to be deleted: those the remote removed
  std::vector<std::string> not_removed;  // and those it refused to delete, or all when that push failed
};

// `released_heads`: hexadecimal ids of released draft heads; a draft whose tip is one is not
// pushed. Draft branches and release tags whose document id is not in the id form are left
// alone. `git_failed`; connection and listing through map_remote_error("connect" / "list"),
// the push through map_remote_error("push"). `listed`: the remote's references as a fetch of
// this sync listed them (company_fetch.hpp); when by them nothing is to be sent, no connection
// is opened. Whatever is sent is judged again on the push connection's own listing.
// `deletions`: draft branch names to remove on the remote in the same push; `also_send`: refspecs
// that go with those deletions (the released heads the remote keeps before the drafts go).
// `deletions`: short branch names ("wip/POL-001") to delete on the remote in the same push. A
// push that carries only deletions and fails is logged, not an error: removing a branch there is
// tidying. The tracking branches of removed ones are deleted here too.
Result<PushReport> push_local_refs(git_repository* repo, const Credential& credential,
                                   const std::unordered_set<std::string>& released_heads,
                                   const std::unordered_map<std::string, git_oid>* listed = nullptr,
                                   const std::vector<std::string>& deletions = {},
                                   const std::vector<std::string>& also_send = {});

}  // namespace tarvo::core
