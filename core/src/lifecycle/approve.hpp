#pragma once
// Approving a draft, and counting the approvals a release needs.
//
// An approval signs the draft's body (not its head) for one document; it is stored as the
// signing key's file under .tarvo/approvals/<doc id>/ and committed on the draft branch. A
// release counts the fresh approvals of people other than the releaser against the review
// policy and carries them into its signed record.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "base/error.hpp"
#include "git/session.hpp"
#include "trust/chain/approval.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

struct DraftApproval {
  std::filesystem::path doc_path{};   // the draft's document file
  std::string_view signer_name{};     // as the roster names this device's signer
  std::string_view signer_role{};
  std::int64_t signed_at = 0;  // Unix seconds, from the front end
};

// Signs an approval of the draft's current body with the device key, writes it over this
// key's approval file and commits it signed as "Approve <doc id>" on the checked-out branch.
// In order: the device key's errors; `not_in_git_repo`; `not_a_draft` (HEAD not on a "wip/"
// branch, or a head without doc_id); `read_failed` / `frontmatter_invalid`; the errors of
// `load_company_settings`; `cannot_approve` (the role ranks below the policy's approver role);
// the signing errors; `git_failed`; `invalid_path` (a doc_id that is not of the id form);
// `read_failed` (writing); `git_failed` (staging, committing). Nothing is written before the
// role check and the signature succeed.
Result<void> approve_draft(DeviceKeyring& keyring, RepoSession& session, const DraftApproval& approval);

// The counted approvals of a release, ready for its record and the document's head.
struct ReleaseApprovals {
  std::vector<ApprovalRecord> records;  // in the record's order
  std::vector<std::string> labels;      // also_approved_by: "<name> (<YYYY-MM-DD>)", same order
};

// "<roster name> (<date of the approval>)" per counted approver, in order.
std::vector<std::string> approver_labels(std::span<const VerifiedApproval> approvers);

// The valid approvals of other people for exactly this body; `approvals_missing` when fewer
// than the policy's count less one (the releaser) are found. Reads the roster as released and
// the approval files of the working folder; their errors pass through.
Result<ReleaseApprovals> check_release_approvals(RepoSession& session, std::string_view doc_id,
                                                 std::string_view body, const DeviceKey& key,
                                                 const ReviewPolicy& policy);

}  // namespace tarvo::core
