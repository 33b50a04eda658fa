#pragma once
// The fetch of a sync: one connection to the company remote lists its references once, brings
// in what is missing of its branches and of its release tags in one download, and sets
// `refs/remotes/origin/*` to its branches (pruned). No tag is written: release tags are taken
// afterwards from the listing (release_tags.hpp), once `main` is in step, and the push is
// planned from the same listing (push.hpp), so that a sync with nothing to send opens no
// second connection.

#include <git2.h>

#include <string>
#include <unordered_map>

#include "base/error.hpp"
#include "features/remote/credential.hpp"

namespace tarvo::core {

// What the company remote advertised on that connection: full reference names ("…^{}" lines
// are the peeled values of annotated tags) and the ids they named.
struct RemoteListing {
  std::unordered_map<std::string, git_oid> refs;
};

// `git_failed` without `origin` or when a tracking reference cannot be written; network
// failures through map_remote_error("fetch"); a failed connection or download moves no
// reference.
Result<RemoteListing> fetch_company_remote(git_repository* repo, const Credential& credential);

}  // namespace tarvo::core
