// One approval: signing it, its file, reading the folder, and checking one approval.

#include "trust/chain/approval.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "content/document/document.hpp"
#include "git/repository.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/signing/sshsig.hpp"
#include "trust/chain/trusted_people.hpp"
#include "base/dates.hpp"
#include "base/fs.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

// Capital letters are refused, so a digest has one accepted spelling and therefore one file name.
// Since only hex digits pass, the name cannot hold a separator or "..".
bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the folder, with every symbolic link on its way resolved, lies inside the root.
bool resolves_inside(const fs::path& root, const fs::path& folder) {
  // Both sides are resolved, since the root may itself be reached through a link. weakly_canonical
  // accepts a path whose last parts do not exist yet, as before a document's first approval.
  // Comparing part by part keeps "/r/ab" from counting as inside "/r/a". An error in resolving
  // counts as outside.
  std::error_code ec;
  const fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return false;
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  auto [root_end, folder_end] = std::mismatch(real_root.begin(), real_root.end(), real_folder.begin(), real_folder.end());
  return root_end == real_root.end();
}

// The root comes first, so that a path outside any repository reports that, whatever the id.
Result<fs::path> approvals_folder(RepoSession& session, std::string_view doc_id) {
  const fs::path root = TRY(session.root());
  // Checked before it is joined to a path: an id such as "../x" must never leave the folder.
  if (!is_document_id(doc_id)) return fail(CoreErrorCode::invalid_path, "approvals: not a document id");
  fs::path folder = root / kApprovalsFolder / fs::path(std::string(doc_id));
  // A link committed into the repository must not make approvals land, or be read, elsewhere.
  if (!resolves_inside(root, folder)) {
    return fail(CoreErrorCode::invalid_path, "approvals: the folder leads out of the repository");
  }
  return folder;
}

// Only a file of its own is an approval file: a link could lead anywhere, /dev/zero included.
bool is_plain_file(const fs::directory_entry& entry) {
  std::error_code ec;
  return fs::is_regular_file(entry.symlink_status(ec)) && !ec;
}

}  // namespace

Result<ApprovalRecord> sign_approval(const ApprovalStatement& statement, const DeviceKey& key) {
  ReleaseRecord payload_record;
  payload_record.schema = kApprovalPayloadSchema;
  payload_record.doc_id = statement.doc_id;
  payload_record.version = statement.version;
  payload_record.content_sha256 = statement.content_sha256;
  payload_record.approver_name = statement.approver_name;
  payload_record.approver_role = statement.approver_role;
  payload_record.signed_at = statement.signed_at;

  ApprovalRecord record;
  record.payload = TRY(write_release_payload(payload_record));
  // The signature covers the exact payload text stored beside it. verify_approval checks that same
  // text, so rewriting the payload, even only its spacing, breaks the signature.
  record.signature = TRY(sign_message(key, kApprovalNamespace, record.payload));
  return record;
}

Result<fs::path> approval_file_path(RepoSession& session, std::string_view doc_id, std::string_view key_digest) {
  if (!is_lower_hex_digest(key_digest)) return fail(CoreErrorCode::invalid_path, "approvals: not a key digest");
  fs::path folder = TRY(approvals_folder(session, doc_id));
  return folder / fmt::format("{}.json", key_digest);
}

// The path depends only on document and key digest, so a second approval under the same digest
// goes to the same file. The path checks run before any folder is created.
Result<fs::path> write_approval_file(RepoSession& session, std::string_view doc_id, std::string_view key_digest,
                                     const ApprovalRecord& record) {
  fs::path path = TRY(approval_file_path(session, doc_id, key_digest));
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(CoreErrorCode::read_failed, fmt::format("approvals: cannot create folder: {}", ec.message()));
  TRY(write_file_atomic(path, serialize_signed_envelope_pretty(record)));
  return path;
}

Result<std::vector<ApprovalRecord>> read_approval_records(RepoSession& session, std::string_view doc_id) {
  const fs::path folder = TRY(approvals_folder(session, doc_id));

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // No folder simply means no approvals, so the list is empty; any other error is reported.
    if (ec == std::errc::no_such_file_or_directory) return std::vector<ApprovalRecord>{};
    return fail(CoreErrorCode::read_failed, fmt::format("approvals: cannot list folder: {}", ec.message()));
  }

  std::vector<ApprovalRecord> records;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    if (entry.extension() != ".json" || !is_plain_file(*it)) continue;
    auto bytes = read_file_bytes(entry);
    // A file that cannot be read or parsed is passed over, so one broken file does not hide the
    // other approvals.
    if (!bytes) continue;
    auto record = parse_signed_envelope(*bytes);
    if (!record) continue;
    records.push_back(std::move(*record));
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop without
  // reaching the check inside it. This check keeps a partial list from being returned as complete.
  if (ec) return fail(CoreErrorCode::read_failed, fmt::format("approvals: cannot list folder: {}", ec.message()));

  // Directory order is unspecified; sorting by payload gives callers an order that does not depend
  // on the file system.
  std::stable_sort(records.begin(), records.end(),
                   [](const ApprovalRecord& a, const ApprovalRecord& b) { return a.payload < b.payload; });
  return records;
}

// Yields a result only when every check passes, and none otherwise, without saying which one
// failed. The payload must name this document and this content hash, so an approval of another
// text does not count.
std::optional<VerifiedApproval> verify_approval(const ApprovalRecord& record, std::string_view doc_id,
                                                std::string_view expected_content_sha256, const Roster& roster,
                                                const Roster* role_roster, std::string_view required_role,
                                                const Roster* revocation_roster) {
  auto payload = parse_release_payload(record.payload);
  if (!payload) return std::nullopt;
  if (!payload->doc_id || *payload->doc_id != doc_id) return std::nullopt;
  if (payload->content_sha256 != expected_content_sha256) return std::nullopt;

  auto signature = read_signature(record.signature);
  if (!signature) return std::nullopt;
  // The key comes out of the signature itself, so a match proves only that its holder signed. Who
  // that is, and whether they count, is settled by the roster lookup below.
  const PublicKey key = signature_public_key(*signature);
  if (!verify_signature(key, kApprovalNamespace, record.payload, *signature)) return std::nullopt;

  const Signer* entry = first_signer_with_key(roster, key);
  if (entry == nullptr) return std::nullopt;
  // Validity is judged at the signing time stated in the payload, not at the time of this check.
  if (check_signer_validity(*entry, payload->signed_at) != SignerValidity::valid) return std::nullopt;
  if (revocation_roster && key_revoked_in(*revocation_roster, key)) return std::nullopt;

  // A role found in role_roster takes precedence; without that roster, or when it has no role for
  // the key, the role in the signer's entry counts. A rank equal to the required one is enough.
  std::optional<std::string> role;
  if (role_roster) role = role_of_key(*role_roster, key);
  if (role_rank(role ? *role : entry->role) < role_rank(required_role)) return std::nullopt;

  // The name is taken from the roster entry, not from the approver_name the payload claims.
  return VerifiedApproval{signer_identity_key(*entry), entry->name, date_from_unix_seconds(payload->signed_at)};
}

}  // namespace tarvo::core
