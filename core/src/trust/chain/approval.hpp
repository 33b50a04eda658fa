#pragma once
// Approvals: a signer's signed statement that one exact body of one document may be released.
//
// Approvals are made on a draft, stored as one file per document and signing key under
// .tarvo/approvals/<doc id>/<key digest>.json, counted against the review policy before a
// release, and embedded in the release record so a release can be checked again later. They
// hash the body only: an edit of the front matter alone keeps them fresh.
//
// Trust is the roster's: the payload's approver name and role are carried but never believed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/session.hpp"
#include "trust/signing/release_record.hpp"
#include "trust/roster/roster.hpp"
#include "trust/roster/signer_validity.hpp"
#include "trust/signing/ssh_key.hpp"

namespace tarvo::core {

// The folder below the working-folder root that holds the approval files.
inline constexpr std::string_view kApprovalsFolder = ".tarvo/approvals";

// What an approval states; the payload is a ReleaseRecord of schema 1 without draft head or
// approvals.
struct ApprovalStatement {
  std::string doc_id;
  std::optional<std::string> version;  // the draft's front-matter version, when it has one
  std::string content_sha256;          // sha256_hex of the body only
  std::string approver_name;
  std::string approver_role;
  std::int64_t signed_at = 0;          // Unix seconds, supplied by the caller
};

// The accepted approval of one person.
struct VerifiedApproval {
  std::string identity;  // signer_identity_key of the roster entry
  std::string name;      // the roster entry's name (not the payload's)
  std::string date;      // UTC date of signed_at, YYYY-MM-DD

  bool operator==(const VerifiedApproval&) const = default;
};

// One row of a draft's approval list.
struct ApprovalEntry {
  std::string name;                  // the roster name of the signing key, else the payload's
  std::optional<std::string> email;  // that roster entry's e-mail
  std::int64_t signed_at = 0;
  bool fresh = false;       // made for the current body
  bool authorized = false;  // verify_approval accepts it, freshness aside
  bool mine = false;        // made with this device's key

  bool operator==(const ApprovalEntry&) const = default;
};

// Answer of the command approval_status.
struct ApprovalStatus {
  std::uint32_t required = 1;  // the policy's count, at least 1 (the releaser is one of them)
  bool satisfied = false;      // enough approvals of people other than this device's user
  std::vector<ApprovalEntry> approvals;  // newest first

  bool operator==(const ApprovalStatus&) const = default;
};

// Builds the payload and signs it in the namespace tarvo.approval.v1. `release_invalid` when
// the payload cannot be written, `signing_failed` when signing fails. Checks nothing itself.
Result<ApprovalRecord> sign_approval(const ApprovalStatement& statement, const DeviceKey& key);

// <root>/.tarvo/approvals/<doc id>/<key digest>.json. Only an id of the documented form
// (is_document_id) becomes a path component; any other id, and a key digest that is not 64
// lower-case hexadecimal digits, is `invalid_path`. The error of repository_root.
Result<std::filesystem::path> approval_file_path(RepoSession& session, std::string_view doc_id,
                                                 std::string_view key_digest);

// Writes the record (pretty, two spaces, no final line feed) over the key's approval file,
// creating the folders; the caller commits it. The errors of approval_file_path; `read_failed`
// when the file cannot be written.
Result<std::filesystem::path> write_approval_file(RepoSession& session, std::string_view doc_id,
                                                  std::string_view key_digest, const ApprovalRecord& record);

// The readable approval files of the document in the working folder (whatever branch is
// checked out), sorted by payload text. A missing folder gives none; files not named *.json
// and files that are no approval record are skipped. `not_in_git_repo`; `invalid_path` for a
// document id not of the id form; `read_failed` when the folder cannot be listed.
Result<std::vector<ApprovalRecord>> read_approval_records(RepoSession& session, std::string_view doc_id);

// The approval when its payload names the document and the expected body hash, its signature
// verifies with the key it carries, the first roster entry holding that key was valid on the
// signing date, and the role that counts ranks at least as high as the required role. The role
// that counts is the role roster's for the key when it has one (null: none), else the matched
// entry's. A key that `revocation_roster` (when given) revokes gives none whatever the signing
// date. Never fails: every defect gives none.
std::optional<VerifiedApproval> verify_approval(const ApprovalRecord& record, std::string_view doc_id,
                                                std::string_view expected_content_sha256, const Roster& roster,
                                                const Roster* role_roster, std::string_view required_role,
                                                const Roster* revocation_roster = nullptr);

// The approval status of the draft at `document_path`. The device key (the settings file's,
// when it records one) marks this device's approvals; they, and approvals of the same person
// from other devices, are listed but never counted: the releaser supplies the last approval.
// An approval by a key the roster revokes is listed as not authorised, whatever its date.
// Errors, first failure wins: those of load_company_settings, reading the document
// (`read_failed`, `frontmatter_invalid`), main_branch_signers, read_approval_records.
Result<ApprovalStatus> draft_approval_status(RepoSession& session, const std::filesystem::path& document_path,
                                             const std::optional<std::string>& device_public_key);

// The approvals a release embeds: verified against the body hash and the required role, none
// by a key the roster revokes (whatever its date), one per person other than the releaser, in
// payload-text order.
struct GatheredApprovals {
  std::vector<ApprovalRecord> records;
  std::vector<VerifiedApproval> verified;  // same length and order as records
};

// The errors of main_branch_signers and read_approval_records, in that order.
Result<GatheredApprovals> gather_release_approvals(RepoSession& session, std::string_view doc_id,
                                                   std::string_view body_sha256, const PublicKey& releaser_key,
                                                   std::string_view required_role);

}  // namespace tarvo::core
