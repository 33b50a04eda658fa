#pragma once
// The release tags of the company remote, fetched without writing `refs/tags/`: the tag objects
// are downloaded into the object database, and only the tags that the accepted main branch
// vouches for (trust/chain/fetched_tags.hpp) are then written, never over a local tag. Each
// tag left out gets one "[tarvo] " line on standard error. Run after `main` was brought in
// step, so that a release is judged on the main branch it landed on.

#include <git2.h>

#include <string>
#include <unordered_map>

#include "base/error.hpp"
#include "features/remote/credential.hpp"
#include "trust/chain/fetched_tags.hpp"

namespace tarvo::core {

// Lists `origin`'s release tags, downloads what is missing of them, and takes the admitted
// ones into `refs/tags/`. Answers the admission. `git_failed` without `origin` or when a tag
// cannot be written; network failures through map_remote_error("fetch").
Result<TagAdmission> fetch_release_tags(git_repository* repo, const Credential& credential);

// The same for release tags listed on a connection that already downloaded their objects
// (company_fetch.hpp): `advertised` is that listing. `git_failed` when a tag cannot be written.
Result<TagAdmission> take_listed_release_tags(git_repository* repo,
                                              const std::unordered_map<std::string, git_oid>& advertised);

// For a fresh clone, which libgit2 gives every tag of the remote: takes its release tags out
// of `refs/tags/` and puts back only the admitted ones. `git_failed` when a tag cannot be
// removed or written.
Result<TagAdmission> admit_cloned_release_tags(git_repository* repo);

}  // namespace tarvo::core
