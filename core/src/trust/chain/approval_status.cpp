// Counting approvals: the approval status of a draft and the approvals a release embeds.

#include <algorithm>

#include "trust/company/company_settings.hpp"
#include "content/document/document.hpp"
#include "trust/chain/approval.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/signing/sshsig.hpp"
#include "trust/chain/trusted_people.hpp"
#include "base/sha.hpp"

namespace tarvo::core {
namespace {

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

Result<ApprovalStatus> draft_approval_status(RepoSession& session, const std::filesystem::path& document_path,
                                             const std::optional<std::string>& device_public_key) {
  const CompanySettings settings = TRY(load_company_settings(session));
  const ReviewPolicy& policy = settings.review_policy;
  ApprovalStatus status;
  status.required = std::max<std::uint32_t>(policy.required_approver_count, 1);

  const ParsedDocument document = TRY(read_document(document_path));
  if (!document.meta.doc_id) {
    status.satisfied = status.required == 1;
    return status;
  }
  const std::string& doc_id = *document.meta.doc_id;
  const std::string body_hash = sha256_hex(document.body);
  const Roster roster = TRY(main_branch_signers(session));

  std::optional<PublicKey> my_key;
  std::optional<std::string> my_identity;
  if (device_public_key) my_key = parse_public_key(*device_public_key);
  if (my_key) {
    if (const Signer* me = first_signer_with_key(roster, *my_key)) my_identity = signer_identity_key(*me);
  }

  const auto records = TRY(read_approval_records(session, doc_id));
  std::vector<std::string> counted;
  for (const auto& record : records) {
    auto payload = parse_release_payload(record.payload);
    if (!payload) continue;

    ApprovalEntry entry;
    entry.signed_at = payload->signed_at;
    entry.fresh = payload->content_sha256 == body_hash;
    // The payload's own hash: authorised says nothing about freshness. A key the roster
    // revokes is not authorised whatever date it signed: a release would not count it.
    const auto verified = verify_approval(record, doc_id, payload->content_sha256, roster, nullptr,
                                          policy.required_approver_role, &roster);
    entry.authorized = verified.has_value();

    const Signer* signer = nullptr;
    if (auto signature = read_signature(record.signature)) {
      const PublicKey signature_key = signature_public_key(*signature);
      signer = first_signer_with_key(roster, signature_key);
      entry.mine = my_key && same_public_key(*my_key, signature_key);
    }

    // Neither this device's approvals nor those of its person from another device count.
    if (!entry.mine && verified && entry.fresh && (!my_identity || *my_identity != verified->identity) &&
        !contains(counted, verified->identity)) {
      counted.push_back(verified->identity);
    }

    if (signer) {
      entry.name = signer->name;
      entry.email = signer->email;
    } else {
      entry.name = payload->approver_name;
    }
    status.approvals.push_back(std::move(entry));
  }

  std::stable_sort(status.approvals.begin(), status.approvals.end(),
                   [](const ApprovalEntry& a, const ApprovalEntry& b) { return a.signed_at > b.signed_at; });
  status.satisfied = counted.size() >= status.required - 1;
  return status;
}

Result<GatheredApprovals> gather_release_approvals(RepoSession& session, std::string_view doc_id,
                                                   std::string_view body_sha256, const PublicKey& releaser_key,
                                                   std::string_view required_role) {
  const Roster roster = TRY(main_branch_signers(session));
  std::vector<std::string> seen;
  if (const Signer* releaser = first_signer_with_key(roster, releaser_key)) seen.push_back(signer_identity_key(*releaser));

  auto records = TRY(read_approval_records(session, doc_id));
  GatheredApprovals gathered;
  for (auto& record : records) {
    // The roster of main is the one this release is made under: a key it revokes counts for
    // nothing, however early its approval is dated.
    auto verified = verify_approval(record, doc_id, body_sha256, roster, nullptr, required_role, &roster);
    if (!verified || contains(seen, verified->identity)) continue;
    seen.push_back(verified->identity);
    gathered.records.push_back(std::move(record));
    gathered.verified.push_back(std::move(*verified));
  }
  return gathered;
}

}  // namespace tarvo::core
