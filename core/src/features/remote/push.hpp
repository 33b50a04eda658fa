#pragma once
// Sends to the company remote what exists only here: `main` when ahead, draft branches that
// are new or ahead, release tags the remote lacks. Never forced: a draft that moved on
// remotely is reported, and refusals by the server are collected.

#include <git2.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "features/remote/credential.hpp"

namespace tarvo::core {

struct PushReport {
  std::vector<std::string> pushed;    // short names, in push order
  std::vector<std::string> rejected;  // short names: moved on remotely, then refused by the server
};

// `released_heads`: hexadecimal ids of released draft heads; a draft whose tip is one is not
// pushed. Draft branches and release tags whose document id is not in the id form are left
// alone. `git_failed`; connection and listing through map_remote_error("connect" / "list"),
// the push through map_remote_error("push").
Result<PushReport> push_local_refs(git_repository* repo, const Credential& credential,
                                   const std::unordered_set<std::string>& released_heads);

}  // namespace tarvo::core
