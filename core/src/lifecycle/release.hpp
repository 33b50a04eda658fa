#pragma once
// Releasing a draft onto the main branch, and retiring a document the
// same way: the checks, the head as released, the signed release record, one signed commit
// with the document, the signer roster and the attachments, the annotated tag
// "release/<doc id>/<version>" carrying the record, and the draft branch removed.
//
// A release changes several references. The commit and the tag are written as objects first
// and the references move afterwards, tag first, so that the main branch never holds a
// release commit without its tag; a step that fails undoes the earlier ones. When undoing
// fails too (or the process stops half-way), a later release of the same draft finds the tag
// of its own draft head and completes the remaining steps instead of starting over. The draft
// branch goes last, and only while it still points at the released draft head. Released while
// another document's draft is checked out, the record names no draft head (that draft stays
// live), so such a release is never completed later, only replaced while main lacks it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "base/error.hpp"
#include "content/frontmatter/meta.hpp"
#include "git/commits.hpp"
#include "git/session.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

// JSON keys doc_id, version, path.
struct ReleaseRef {
  std::string doc_id;
  std::string version;
  std::string path;  // the released document file's full path in the working folder

  bool operator==(const ReleaseRef&) const = default;
};

struct DraftRelease {
  std::filesystem::path doc_path{};   // the draft's document file, in the working folder
  std::string_view signer_name{};     // the releasing signer as the roster names it
  std::string_view signer_role{};
  std::string_view released_on{};  // "YYYY-MM-DD", from the front end
  std::int64_t signed_at = 0;      // Unix seconds, from the front end
  std::optional<std::string_view> change_note{};
};

// The git steps of a release, in order, then the steps that undo them.
enum class ReleaseStep : std::uint8_t {
  write_objects,  // the release commit and the tag object (no reference moves)
  create_tag,     // refs/tags/release/<doc id>/<version>
  move_main,      // the main branch to the release commit
  checkout,       // the working folder to the released tree
  set_head,       // HEAD to the main branch
  delete_draft,   // the local branch wip/<doc id>
  undo_checkout,
  undo_main,
  undo_tag,
};

// A test seam: each listed step fails as if git had refused it.
struct ReleaseFaults {
  std::uint32_t steps = 0;

  ReleaseFaults& fail(ReleaseStep step) {
    steps |= 1u << static_cast<unsigned>(step);
    return *this;
  }
  bool fails(ReleaseStep step) const { return ((steps >> static_cast<unsigned>(step)) & 1u) != 0; }
};

// Releases (or, when the head carries retired_reason, retires) the draft at `doc_path`.
// Checked in this order, nothing changed by any of them: the device key's errors;
// `not_in_git_repo`; `not_a_draft` (HEAD not on a "wip/" branch, or no doc_id; but when HEAD
// is on the main branch and the same request, by this device, released the document there
// while its draft branch stayed at the released head (the process ended before deleting it),
// the branch is deleted and the release answered);
// `read_failed` / `frontmatter_invalid`; `invalid_path` (a doc_id not of the id form);
// `guidance_remains`; `closure_without_effectiveness`; the errors of `load_company_settings`;
// `key_revoked` (the released roster revokes the device key, or its validity does not cover
// `released_on` and `signed_at`); the errors of `check_release_approvals` (`approvals_missing`;
// an approval by a key the roster revokes never counts); `asset_missing`; `git_failed`;
// the signing errors; `not_in_git_repo` (bare); `invalid_path` (the document lies outside the
// working folder, or at the path of the roster or of an attachment); `release_invalid` (the
// released roster does not read); `version_released` (this version was released already from
// another draft: rebase_draft_on_release moves the draft on);
// `draft_exists` (the document's own draft branch is not the draft being released and holds
// other commits, or the draft moved during the release); `git_failed` (a safe checkout would
// overwrite local changes, an attachment not committed on the draft included). Then the git
// steps: a failure there answers `git_failed` and leaves the references as they were, or (when
// undoing failed) in a state that the next release of the same draft completes. A failure to
// delete the draft branch after a complete release answers `git_failed` too.
// A tag of the version to release that this release may not replace (one made by hand on a
// commit of the main branch, a record there that the signed chain does not accept, another
// device's record beside it, one naming no commit) answers
// `release_invalid` or `git_failed` as listed, naming the tag: see `tag_in_the_way`.
Result<ReleaseRef> release_draft(DeviceKeyring& keyring, RepoSession& session, const DraftRelease& request,
                                 const ReleaseFaults& faults = {});

// The name of the tag ("release/<doc id>/<version>") that stood in the way of a failed
// release, or none when the failure had another cause.
std::optional<std::string> tag_in_the_way(const Error& error);

// The head changes of a release: version, status (released, or retired for a head with
// retired_reason), approved_by, approved_at, also_approved_by, next_review (released_on plus
// the policy's cadence; none for a retirement or a date that does not read), retired_on (a
// retirement), change_note (trimmed; none when blank or not given).
void apply_release_changes(DocumentMeta& meta, const DraftRelease& request, const ReviewPolicy& policy,
                           std::vector<std::string> also_approved_by);

// The attachments that travel with a release: the body's asset references, then the head's
// imported original when the body does not name it, each read from the working folder. The
// first that is no asset path, is missing, is a symbolic link or cannot be read ends the call
// with `asset_missing`. `not_in_git_repo`.
Result<std::vector<AssetFile>> collect_release_assets(RepoSession& session, std::string_view body,
                                                      const std::optional<std::string>& imported_original);

}  // namespace tarvo::core
