#pragma once
// Release verification: whether a document file on disk is exactly what its latest release
// signed, and who released it with what authority.
//
// A failed check is a verdict in the report, never an error; errors are kept for files,
// repositories and records that cannot be read. Trust and validity are judged against the
// current roster of the main branch, the releaser's role against the roster as it stood at
// the release, the review policy as it stood before the release commit, and the identity
// assurance against the current roster entry and settings. A key that the roster at the release
// revokes counts for nothing, whatever its signing date says; a record names the one document
// and version of its tag. The files "at the release" are believed only when the tagged commit
// lies on the main branch; a tag on any other commit could carry a roster of its signer's
// own making, so the current files stand in for them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "base/error.hpp"
#include "git/repository.hpp"
#include "git/session.hpp"
#include "trust/chain/chain.hpp"
#include "trust/chain/refused_view.hpp"
#include "trust/chain/approval.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/roster/roster.hpp"

namespace tarvo::core {

// In declaration order; written as the snake_case name.
enum class VerificationStatus : std::uint8_t {
  verified,
  no_release,
  content_changed,
  bad_signature,
  untrusted_signer,
  unauthorized_role,
  signed_outside_validity,
  signed_after_revocation,
  missing_approvals,
};

std::string_view verification_status_text(VerificationStatus status);

// The verdict of a signer-validity check; `valid` has none.
std::optional<VerificationStatus> validity_verdict(SignerValidity validity);

// Answer of the command verify_document; JSON keys in field order, absent values as null.
struct VerificationReport {
  VerificationStatus status = VerificationStatus::no_release;
  std::optional<std::string> signer_name;  // the current roster entry holding the signing key
  std::optional<std::string> role;          // see verify_release for which role
  std::optional<std::string> version;       // of the release record
  std::optional<std::int64_t> signed_at;    // of the release record
  std::optional<IdentityAssurance> identity_assurance;
  std::vector<std::string> approver_names;  // counted approvers, in record order
  // Why a verdict was reached where the status alone does not say it: the first commit of the
  // main branch that breaks its signed chain, and why.
  std::optional<std::string> detail = std::nullopt;
  // The e-mail of the roster entry named as `signer_name`, when it has one: a name alone does not
  // tell two people apart.
  std::optional<std::string> signer_email = std::nullopt;
  // The refused commit behind the verdict: the one whose change of the document (or of an
  // attachment it shows) still stands, for `content_changed`; the release commit itself, when
  // the chain refused it.
  std::optional<RefusedCommitView> refused_commit = std::nullopt;

  bool operator==(const VerificationReport&) const = default;
};

// The document's latest release tag that the signed chain of main lets count: tags on commits the
// chain refused are passed over, so the last release the trusted history supports is the latest.
// Only when every tag of the document stands on a refused commit is the latest of them answered
// (verification then names that commit). The errors of latest_release_with_files.
Result<std::optional<LatestRelease>> latest_counting_release(git_repository* repo, std::string_view doc_id,
                                                             const std::vector<std::string>& files,
                                                             const ChainVerdict& chain);

// Checks the document at `document_path` against its latest release tag that counts
// (latest_counting_release; a refused commit behind a failed verdict is named as
// `refused_commit`): the record's
// signature (tarvo.release.v1) and its doc id and version against the tag's (else
// `bad_signature`), the signed chain of the main branch that carries the roster (else
// `untrusted_signer` with the first commit that breaks it as `detail`), the signer in the current roster, the signer's validity on the signing date
// and any revocation in the roster at the release (`signed_after_revocation`), the role at the
// release, the file's bytes and its content-addressed
// attachments, and the embedded approvals against the policy at the release. The first failed
// check is the verdict. Errors: `read_failed` and `frontmatter_invalid` for the document,
// `not_in_git_repo` and `git_failed` for the repository, `release_invalid` for a payload that
// is no record, `signing_failed` for text after it that is no armoured signature, and the
// errors of reading the current roster and company settings. The session is the one made from
// the document's path.
Result<VerificationReport> verify_release(RepoSession& session, const std::filesystem::path& document_path);

// The review policy in force at a release. From the settings text before the release commit
// (its first parent's) when the tag's commit lies on the main branch and the text reads;
// the defaults when it lies there and no settings file stood there; in every other case (a tag off the main branch, a text
// that does not read) the current policy, so an unreadable file never lowers the requirement.
ReviewPolicy review_policy_at_release(const std::optional<std::string>& settings_text_at_tag,
                                      bool tag_on_main_branch, const ReviewPolicy& current_policy);

// Whether the document's release tag carrying exactly `message` points to a commit on the
// main branch (its tip or an ancestor of it). When several of its tags carry that message,
// all of them must. False when there is none, or the repository or a tag cannot be read.
bool release_tag_on_main_branch(const std::filesystem::path& repo_path, std::string_view doc_id,
                                   std::string_view message);

struct CountedApprovals {
  std::vector<std::string> names;  // current roster names of the counted approvers
  bool enough = false;

  bool operator==(const CountedApprovals&) const = default;
};

// The embedded approvals that count: made for this document id and this body, verified in
// tarvo.approval.v1, by a key of the current roster valid on the approval's date, with a role
// (at the release when the roster then knew the key, else now) reaching the policy's required
// role, not revoked in the roster at the release (else the current one), one per person, never
// the releaser. Enough when at least the policy's count less one
// (the releaser) are counted.
CountedApprovals count_release_approvals(std::string_view body, std::string_view doc_id,
                                         const std::vector<ApprovalRecord>& approvals, const Signer& releaser,
                                         const Roster& roster, const Roster* roster_at_release,
                                         const ReviewPolicy& policy_at_release);

}  // namespace tarvo::core
