#pragma once
// One document's release tags, read by reference glob: what a command about one document (or
// a few) needs, without reading the repository's whole tag list.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <git2.h>

#include "base/error.hpp"
#include "git/repository.hpp"

namespace tarvo::core {

// The entries of the document's release tags ("release/<doc_id>/..."), in the reference
// database's order, passed over by the same rules as list_release_tags (a name or message that
// is not UTF-8, a reference that leads to no annotated tag). `git_failed`.
Result<std::vector<ReleaseTagEntry>> document_release_tag_entries(git_repository* repo, std::string_view doc_id);

// The entries of the release tags of any of `doc_ids`, by the same rules, in no promised order
// (duplicates among the ids give their entries once). With packed references a glob reads the
// whole packed list each time, so for several documents one pass over the release tags serves
// them all; with loose references each document's own folder is read instead.
Result<std::vector<ReleaseTagEntry>> release_tag_entries_of(git_repository* repo, std::span<const std::string> doc_ids);

// Which of the document's tags may be chosen as its latest release: a caller that knows what a
// release record is passes over a tag that is none (a stray tag must not hide a real release);
// only when no tag passes is the latest of all chosen.
using ReleaseTagCheck = bool (*)(std::string_view version, std::string_view message);

// latest_release_with_files, choosing among the tags that pass `is_release` (null: all).
Result<std::optional<LatestRelease>> latest_release_with_files(git_repository* repo, std::string_view doc_id,
                                                               const std::vector<std::string>& files,
                                                               ReleaseTagCheck is_release);
// The same, with the tags on any of the commits `passed_over` left out as if they did not exist.
Result<std::optional<LatestRelease>> latest_release_with_files(git_repository* repo, std::string_view doc_id,
                                                               const std::vector<std::string>& files,
                                                               ReleaseTagCheck is_release,
                                                               std::span<const git_oid> passed_over);

// The tree id of the commit the object `id` peels to (an annotated tag, a commit); none when it
// leads to no commit. Never fails.
std::optional<git_oid> commit_tree_id_at(git_repository* repo, const git_oid& id);

}  // namespace tarvo::core
