/*
 * Signs the body of a draft and commits the resulting record on the checked-out branch; for a
 * release, gathers such records and tests their number against the review policy. Both halves hash
 * the body with sha256_hex, so changing the body after an approval gives the release a different
 * hash to look for. Approving runs every test of branch, document, role and repository before its
 * first write, and the commit comes last.
 */
#include "lifecycle/approve.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

#include "content/document/document.hpp"
#include "git/git_call.hpp"
#include "git/repository.hpp"
#include "git/commits.hpp"
#include "trust/signing/digest.hpp"
#include "trust/roster/roster.hpp"
#include "base/sha.hpp"

namespace tarvo::core {

Result<void> approve_draft(DeviceKeyring& keyring, RepoSession& session, const DraftApproval& approval) {
  const DeviceKey key = TRY(keyring.device_signing_key());

  const auto branch = TRY(session.head()).branch;
  if (!branch || !branch->starts_with(kDraftBranchPrefix)) {
    return fail(CoreErrorCode::not_a_draft, "HEAD is not on a draft branch");
  }

  const ParsedDocument document = TRY(read_document(approval.doc_path));
  if (!document.meta.doc_id) return fail(CoreErrorCode::not_a_draft, "the document has no doc_id");
  const std::string& doc_id = *document.meta.doc_id;

  const CompanySettings settings = TRY(load_company_settings(session));
  const ReviewPolicy& policy = settings.review_policy;
  // An equal rank is enough; only a lower one is refused.
  if (role_rank(approval.signer_role) < role_rank(policy.required_approver_role)) {
    return fail(CoreErrorCode::cannot_approve, fmt::format("role {} may not approve", approval.signer_role));
  }

  // The version is signed along with the body's hash, while other fields of the head, apart from
  // the doc_id, are not part of the statement.
  const ApprovalStatement statement{
      .doc_id = doc_id,
      .version = document.meta.version,
      .content_sha256 = sha256_hex(document.body),
      .approver_name = std::string(approval.signer_name),
      .approver_role = std::string(approval.signer_role),
      .signed_at = approval.signed_at,
  };
  const ApprovalRecord record = TRY(sign_approval(statement, key));

  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  git_repository* repo = *opened;
  if (git_repository_is_bare(repo) || git_repository_workdir(repo) == nullptr) {
    return fail(CoreErrorCode::not_in_git_repo, "repository has no working folder");
  }

  // The file is named by the signing key, so approvals by two keys lie side by side, while a
  // second one by the same key lands on the same path.
  const std::string digest = public_key_digest(public_key_text(key.public_key()));
  TRY(write_approval_file(session, doc_id, digest, record));
  // The id passed the id-form check of write_approval_file: it is one plain name.
  const std::string relative = fmt::format("{}/{}/{}.json", kApprovalsFolder, doc_id, digest);

  const std::string staged[] = {relative};
  TRY(commit_files_signed(repo, staged, fmt::format("Approve {}\n", doc_id), approval.signer_name, key));
  return {};
}

std::vector<std::string> approver_labels(std::span<const VerifiedApproval> approvers) {
  std::vector<std::string> labels;
  labels.reserve(approvers.size());
  for (const VerifiedApproval& approver : approvers) {
    labels.push_back(fmt::format("{} ({})", approver.name, approver.date));
  }
  return labels;
}

Result<ReleaseApprovals> check_release_approvals(RepoSession& session, std::string_view doc_id,
                                                 std::string_view body, const DeviceKey& key,
                                                 const ReviewPolicy& policy) {
  const std::string body_hash = sha256_hex(body);
  GatheredApprovals gathered =
      TRY(gather_release_approvals(session, doc_id, body_hash, key.public_key(), policy.required_approver_role));

  constexpr std::size_t kCap = std::numeric_limits<std::uint32_t>::max();
  // Capped before narrowing: 4294967296 records would otherwise turn into 0 and look like none.
  const auto counted = static_cast<std::uint32_t>(std::min(gathered.records.size(), kCap));
  // The releaser stands for one approval, so a policy of 3 needs 2 others, and one record fails
  // with "1 of 2 approvals". Zero is kept apart because 0 - 1 would wrap to the largest unsigned
  // value.
  const std::uint32_t needed = policy.required_approver_count == 0 ? 0 : policy.required_approver_count - 1;
  if (counted < needed) {
    return fail(CoreErrorCode::approvals_missing, fmt::format("{} of {} approvals", counted, needed));
  }
  // Moving the records leaves `verified` intact, so the labels can still be built from it.
  return ReleaseApprovals{std::move(gathered.records), approver_labels(gathered.verified)};
}

}  // namespace tarvo::core
