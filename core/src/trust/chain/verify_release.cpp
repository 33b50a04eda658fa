// Release verification: the verdict pipeline over a document file and its latest release tag.

#include "trust/chain/verify_release.hpp"

#include <algorithm>

#include "content/frontmatter/reader.hpp"
#include "git/document_tags.hpp"
#include "git/git_call.hpp"
#include "git/repository.hpp"
#include "trust/chain/chain.hpp"
#include "trust/signing/release_tag_check.hpp"
#include "content/document/assets.hpp"
#include "trust/signing/release_record.hpp"
#include "trust/signing/sshsig.hpp"
#include "base/fs.hpp"
#include "base/sha.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

std::string_view verification_status_text(VerificationStatus status) {
  switch (status) {
    case VerificationStatus::verified: return "verified";
    case VerificationStatus::no_release: return "no_release";
    case VerificationStatus::content_changed: return "content_changed";
    case VerificationStatus::bad_signature: return "bad_signature";
    case VerificationStatus::untrusted_signer: return "untrusted_signer";
    case VerificationStatus::unauthorized_role: return "unauthorized_role";
    case VerificationStatus::signed_outside_validity: return "signed_outside_validity";
    case VerificationStatus::signed_after_revocation: return "signed_after_revocation";
    case VerificationStatus::missing_approvals: return "missing_approvals";
  }
  return "no_release";
}

std::optional<VerificationStatus> validity_verdict(SignerValidity validity) {
  switch (validity) {
    case SignerValidity::valid: return std::nullopt;
    case SignerValidity::signed_after_revocation: return VerificationStatus::signed_after_revocation;
    case SignerValidity::signed_outside_validity: return VerificationStatus::signed_outside_validity;
  }
  return std::nullopt;
}

ReviewPolicy review_policy_at_release(const std::optional<std::string>& settings_text_at_tag,
                                      bool tag_on_main_branch, const ReviewPolicy& current_policy) {
  if (!tag_on_main_branch) return current_policy;
  if (!settings_text_at_tag) return default_review_policy();
  auto settings = parse_company_settings(*settings_text_at_tag);
  if (!settings) return current_policy;
  return settings->review_policy;
}

CountedApprovals count_release_approvals(std::string_view body, std::string_view doc_id,
                                         const std::vector<ApprovalRecord>& approvals, const Signer& releaser,
                                         const Roster& roster, const Roster* roster_at_release,
                                         const ReviewPolicy& policy_at_release) {
  const std::uint32_t count = policy_at_release.required_approver_count;
  const std::uint32_t needed = count == 0 ? 0 : count - 1;
  // Hashing the body is a fair share of a verification without approvals: only when one is read.
  const std::string body_hash = approvals.empty() ? std::string() : sha256_hex(body);
  const Roster& revocations_then = roster_at_release ? *roster_at_release : roster;

  std::vector<std::string> seen{signer_identity_key(releaser)};
  CountedApprovals counted;
  for (const auto& approval : approvals) {
    auto verified = verify_approval(approval, doc_id, body_hash, roster, roster_at_release,
                                    policy_at_release.required_approver_role, &revocations_then);
    if (!verified || std::find(seen.begin(), seen.end(), verified->identity) != seen.end()) continue;
    seen.push_back(verified->identity);
    counted.names.push_back(std::move(verified->name));
  }
  counted.enough = counted.names.size() >= needed;
  return counted;
}

namespace {

// A file as it stood before the release commit: in the tree of its first parent. None for a
// commit without a parent or one that cannot be read, and for a missing file.
std::optional<std::string> file_before_commit(git_repository* repo, const std::optional<git_oid>& commit_id,
                                              std::string_view relative_path) {
  if (repo == nullptr || !commit_id) return std::nullopt;
  const git_ptr<git_commit> commit = git_find(git_commit_lookup, repo, &*commit_id);
  if (!commit) return std::nullopt;
  if (git_commit_parentcount(commit.get()) == 0) return std::nullopt;
  const git_ptr<git_commit> parent = git_find(git_commit_parent, commit.get(), 0u);
  if (!parent) return std::nullopt;
  return read_tree_file(repo, *git_commit_tree_id(parent.get()), relative_path);
}

// The refused commit whose change still stands at the document or at an attachment its body
// names; none when the chain refused nothing.
Result<std::optional<RefusedCommitView>> refused_change_of(git_repository* repo, const ChainVerdict& chain,
                                                           const fs::path& document_path, std::string_view body) {
  if (chain.refused.empty()) return std::nullopt;
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return std::nullopt;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(workdir), ec);
  const fs::path file = fs::weakly_canonical(document_path, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> paths{file.lexically_relative(root).generic_string()};
  for (const DisplacedPath& displaced : chain.displaced) {
    if (displaced.path.starts_with("assets/") && body.find(displaced.path) != std::string_view::npos) {
      paths.push_back(displaced.path);
    }
  }
  return refused_commit_changing(repo, chain, paths);
}

}  // namespace

Result<std::optional<LatestRelease>> latest_counting_release(git_repository* repo, std::string_view doc_id,
                                                             const std::vector<std::string>& files,
                                                             const ChainVerdict& chain) {
  const std::vector<git_oid> refused = refused_commit_ids(chain);
  if (!refused.empty()) {
    auto counting = TRY(latest_release_with_files(repo, doc_id, files, is_release_tag, refused));
    if (counting) return counting;
  }
  // A tag that is no release record (a stray name, a damaged message) never hides the real one.
  return latest_release_with_files(repo, doc_id, files, is_release_tag);
}

Result<VerificationReport> verify_release(RepoSession& session, const fs::path& document_path) {
  VerificationReport report;

  // One read serves the head, the body and the file's hash.
  const std::string text = TRY(read_file_bytes(document_path));
  if (!is_valid_utf8(text)) return fail(CoreErrorCode::read_failed, "document: not valid UTF-8");
  const ParsedDocument document = TRY(parse_document(text));
  if (!document.meta.doc_id) return report;
  const std::string& doc_id = *document.meta.doc_id;

  // One repository for every read below; its open failure is the look-up's, as before.
  git_repository* repo = TRY(session.repository());
  const std::vector<std::string> files_at_tag{std::string(kSignersFileName)};
  // The roster and settings are what the accepted commits of main's history made of them, and a
  // release commit the chain refused is no release: the one before it is the latest.
  const ChainVerdict chain = TRY(check_main_chain(repo));
  const auto release = TRY(latest_counting_release(repo, doc_id, files_at_tag, chain));
  if (!release) return report;
  const auto parts = split_release_message(release->message);
  if (!parts) return report;

  const ReleaseRecord record = TRY(parse_release_payload(parts->payload));
  const auto signature = read_signature(parts->signature);
  if (!signature) return fail(CoreErrorCode::signing_failed, "release tag: no readable SSH signature");

  report.version = record.version;
  report.signed_at = record.signed_at;
  report.status = VerificationStatus::bad_signature;
  const PublicKey key = signature_public_key(*signature);
  if (!verify_signature(key, kReleaseNamespace, parts->payload, *signature)) return report;
  // The record is signed for one document and version: replayed under another tag name (an
  // old record restored with its old text under a higher version) it is no release of that tag.
  if (record.doc_id != doc_id || record.version != release->version) return report;

  if (!chain.usable()) {
    report.status = VerificationStatus::untrusted_signer;
    report.detail = "the main branch's history is not this repository's: " + chain.detail();
    return report;
  }
  // A release commit the chain refused counts for nothing, whatever its tag says.
  char commit_hex[GIT_OID_HEXSZ + 1] = {};
  if (release->commit) git_oid_tostr(commit_hex, sizeof commit_hex, &*release->commit);
  if (release->commit && chain.is_refused(commit_hex)) {
    report.status = VerificationStatus::untrusted_signer;
    for (const ChainBreak& refused : chain.refused) {
      if (refused.commit == commit_hex) report.detail = "the release commit does not count: " + refused.commit + ": " + refused.reason;
    }
    report.refused_commit = TRY(refused_commit_view(repo, chain, commit_hex));
    return report;
  }
  const Roster roster = TRY(trusted_roster(repo, chain.records));
  const Signer* signer = first_signer_with_key(roster, key);
  if (!signer) {
    report.status = VerificationStatus::untrusted_signer;
    return report;
  }
  report.signer_name = signer->name;
  report.signer_email = signer->email;
  report.role = signer->role;

  const CompanySettings settings = TRY(trusted_company_settings(repo, chain.records));
  report.identity_assurance = assess_identity_assurance(*signer, settings);

  // The files at the tag speak for the release only when the tag stands on the main branch:
  // every tag of the document carrying this record, as the look-up above found them.
  const bool on_main_branch = commits_on_main_branch(repo, release->tagged_commits);
  // Where a refused change stood in the release's tree, the records that held there speak for it.
  const ReleaseRecords* held = on_main_branch && release->commit ? chain.release_records(commit_hex) : nullptr;
  std::optional<Roster> roster_at_release;
  if (held) {
    roster_at_release = TRY(trusted_roster(repo, held->records));
  } else if (on_main_branch && release->files[0]) {
    roster_at_release = parse_signers_json(*release->files[0]);
  }

  if (auto verdict = validity_verdict(check_signer_validity(*signer, record.signed_at))) {
    report.status = *verdict;
    return report;
  }
  // A key revoked when the release was made signed after its revocation, whatever date the
  // record claims; a release made before the revocation keeps its own roster's word.
  if (key_revoked_in(roster_at_release ? *roster_at_release : roster, key)) {
    report.status = VerificationStatus::signed_after_revocation;
    return report;
  }

  std::optional<std::string> role_at_release;
  if (roster_at_release) role_at_release = role_of_key(*roster_at_release, key);
  const std::string& role = role_at_release ? *role_at_release : signer->role;
  if (!role_may_release(role)) {
    report.status = VerificationStatus::unauthorized_role;
    return report;
  }
  report.role = role;

  report.status = VerificationStatus::content_changed;
  if (sha256_hex(text) != record.content_sha256 ||
      !TRY(verify_asset_hashes(document_path, document.body, document.meta.imported_original))) {
    report.refused_commit = TRY(refused_change_of(repo, chain, document_path, document.body));
    return report;
  }

  // The policy a release is made under is the one before its own commit: a release commit
  // that lowered it would otherwise judge itself. A genuine release never changes the file.
  // Records of every schema are judged alike: an old record is no way past the policy.
  std::optional<std::string> settings_then;
  if (held) {
    if (held->records.company) settings_then = company_settings_json(TRY(trusted_company_settings(repo, held->records)));
  } else if (on_main_branch) {
    settings_then = file_before_commit(repo, release->commit, kCompanyFileName);
  }
  const ReviewPolicy policy = review_policy_at_release(settings_then, on_main_branch, settings.review_policy);
  auto counted = count_release_approvals(document.body, doc_id, record.approvals, *signer, roster,
                                         roster_at_release ? &*roster_at_release : nullptr, policy);
  report.approver_names = std::move(counted.names);
  if (!counted.enough) {
    report.status = VerificationStatus::missing_approvals;
    return report;
  }
  report.status = VerificationStatus::verified;
  return report;
}

}  // namespace tarvo::core
