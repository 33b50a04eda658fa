#pragma once
// Which release tags offered by the company remote may be taken into `refs/tags/`. Anyone who
// can push can push a tag; a tag is believed only as far as the signed chain of the accepted
// main branch reaches it. A tag is taken when
//
// - its name is "refs/tags/release/<doc id>/<version>" and no local tag of that name exists (a
//   tag this device already has is never moved, whatever the remote now says) — unless it is the
//   same release made again (the same signed record by the same tagger) and the local tag names
//   a commit the trusted main does not reach: a rollback dropped it, the releaser's device made it
//   again, and the tag follows its release;
// - it is an annotated tag of a commit, and its message is a release record of that document
//   and version whose signature verifies;
// - that commit is the release (or retirement) commit of that document and version, signed by
//   the key that signed the record, and the main branch reaches it as far as its chain holds.
//
// Offered tags equal to the local ones are neither taken nor refused: nothing changes for them.

#include <git2.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "trust/roster/attestation.hpp"

namespace tarvo::core {

// A tag as the remote advertises it: its full name and the object it names.
struct OfferedTag {
  std::string name;  // "refs/tags/release/POL-001/1.0"
  git_oid target{};
  // Admitted over the local tag of that name: the same release, whose local tag names a commit
  // the trusted main no longer reaches.
  bool replaces = false;
};

struct RefusedTag {
  std::string name;    // the full name
  std::string reason;  // a short English sentence
};

struct TagAdmission {
  std::vector<OfferedTag> accepted;
  std::vector<RefusedTag> refused;
};

// Judges `offered` against the local tags and the trusted main branch (trust/chain/chain.hpp);
// the objects must already be in the object database (a missing one is refused). Writes no
// reference. Runs the main branch's chain check when a tag gets that far. `git_failed` when the
// local tags or the history cannot be read.
Result<TagAdmission> admit_release_tags(git_repository* repo, const std::vector<OfferedTag>& offered,
                                        const TrustedIssuers& issuers = built_in_trusted_issuers());

// Whether one local release tag is a release this repository's chain accepts: the same rules
// as for an offered tag, except that a local tag of that name is the tag judged. `git_failed`
// when the history cannot be read.
Result<bool> release_tag_accepted(git_repository* repo, const OfferedTag& tag,
                                  const TrustedIssuers& issuers = built_in_trusted_issuers());

}  // namespace tarvo::core
