#pragma once
// Which draft branches hold work that has been released: a branch whose tip is the draft head
// named by a release record that verifies. Only such a branch may be removed by a sync, and
// only the release tags of the documents that have a draft branch (here or on the remote) are
// read, so the cost follows the number of drafts, not the size of the repository.

#include <git2.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "git/repository.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/roster/roster.hpp"

namespace tarvo::core {

// Whether the release tag `tag_name` ("release/<doc id>/<version>") carrying `message` is a
// genuine release of that document and version: the record reads, its signature in the release
// namespace verifies, it names the tag's document and version, and its key belongs to a signer
// of `roster` who may release, is not revoked and was valid when the record was signed.
bool release_record_verifies(std::string_view tag_name, std::string_view message, const Roster& roster);

// Whether the release holds as verification would judge it, on the objects rather than the
// working folder: `release_record_verifies`, the tag's commit on the main branch, the document
// `<doc id>.md` of that commit hashing to the record's content hash, the key neither revoked by
// nor (when it lists the key) below the release right in the roster of that commit, and the
// embedded approvals enough for the review policy before that commit, whatever the record's
// schema.
bool release_verifies_on_main(git_repository* repo, const ReleaseTagEntry& tag, const Roster& roster,
                              const ReviewPolicy& current_policy);

// The draft heads (lower-case hexadecimal commit ids) of the release records that
// `release_verifies_on_main` accepts, of every document that has a local branch `wip/<doc id>`
// or a remote-tracking branch `origin/wip/<doc id>`, while the main branch's signed chain
// holds. Empty without such branches (no tag and no roster is read then) or with a broken
// chain. `git_failed` when the branches or tags cannot be listed; the roster's and settings'
// errors.
Result<std::unordered_set<std::string>> verified_released_draft_heads(git_repository* repo,
                                                                      const std::filesystem::path& repo_path);

// The same heads, and by document: a draft of a document whose tip is one of its heads, or an
// ancestor of one, holds only released work.
struct ReleasedHeads {
  std::unordered_set<std::string> tips;  // every head; the sync adds the tips it finds released
  std::unordered_map<std::string, std::vector<std::string>> by_document;
  std::unordered_map<std::string, std::string> tag_of;  // head -> its release tag's name
};
Result<ReleasedHeads> verified_released_draft_heads_by_document(git_repository* repo,
                                                               const std::filesystem::path& repo_path);

}  // namespace tarvo::core
