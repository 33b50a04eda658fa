#pragma once
// The release record: the signed statement that one exact file of one document was released
// (which document and version, the SHA-256 of the file, who released it in which role and
// when, from which draft commit, with which approvals of other signers).
//
// It travels as the message of the annotated release tag: the compact JSON payload on the
// first line, one LF, then the armoured SSH signature of exactly that line in the namespace
// tarvo.release.v1, so that standard SSH tooling can check a release too. The same record
// shape with schema 1 (and no draft head, no approvals) is the payload of an approval.

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "trust/signing/envelope.hpp"
#include "trust/signing/ssh_key.hpp"

namespace tarvo::core {

inline constexpr std::uint32_t kReleaseRecordSchema = 2;
inline constexpr std::uint32_t kApprovalPayloadSchema = 1;

// One signed approval: the approval payload's exact bytes and their armoured SSH signature in
// the namespace tarvo.approval.v1.
using ApprovalRecord = SignedEnvelope;

// Field order is the key order of the JSON form.
struct ReleaseRecord {
  std::uint32_t schema = kReleaseRecordSchema;
  std::optional<std::string> doc_id;
  std::optional<std::string> version;
  std::string content_sha256;  // release: the whole file; approval: the body only
  std::string approver_name;   // the signer of this record
  std::string approver_role;
  std::int64_t signed_at = 0;  // Unix seconds, supplied by the caller
  std::optional<std::string> draft_head;  // commit id of the released draft tip
  std::vector<ApprovalRecord> approvals;  // approvals of other signers

  bool operator==(const ReleaseRecord&) const = default;
};

// Compact JSON, members in field order: doc_id and version written as null when absent,
// draft_head left out when absent, approvals left out when empty. `release_invalid` when a
// text is not valid UTF-8 (it could not be written without changing the signed bytes).
Result<std::string> write_release_payload(const ReleaseRecord& record);

// Reads one record: a JSON object (members in any order, unknown members skipped even when
// repeated, one of the nine members given twice refused, null draft_head/doc_id/version read
// as absent) or an array of the nine values in field order, which may end before draft_head or
// before approvals. Only spaces, tabs, CR and LF may surround the value. `release_invalid`.
Result<ReleaseRecord> parse_release_payload(std::string_view text);

// The statement a release signs; schema 2 is implied.
struct ReleaseStatement {
  std::string doc_id;
  std::string version;
  std::string content_sha256;
  std::string approver_name;
  std::string approver_role;
  std::int64_t signed_at = 0;
  std::optional<std::string> draft_head;
  std::vector<ApprovalRecord> approvals;
};

// The release tag message: payload, "\n", armoured signature (SHA-512, LF line ends, a LF
// after the end line). `release_invalid` when the payload cannot be written, `signing_failed`
// when signing fails. Checks nothing itself.
Result<std::string> sign_release_record(const ReleaseStatement& statement, const DeviceKey& key);

// A tag message split at its first LF; none when it has no LF. A CR before the LF stays at
// the end of the payload, which is part of the signed bytes.
struct ReleaseMessageParts {
  std::string_view payload;
  std::string_view signature;
};
std::optional<ReleaseMessageParts> split_release_message(std::string_view message);

// The text before the first LF, or the whole message when it has none.
std::string_view release_message_first_line(std::string_view message);

struct ParsedReleaseMessage {
  ReleaseRecord record;
  std::string fingerprint;  // "SHA256:…" of the key that made the signature
};

// The record and the signing key's fingerprint; none when the message has no LF, the payload
// does not read or the signature is no readable armour. Never verifies the signature.
std::optional<ParsedReleaseMessage> parse_release_message(std::string_view message);

// `signed_at` of the record on the message's first line; none when it does not read.
std::optional<std::int64_t> release_signed_at(std::string_view message);

// The draft heads of all release tags in listing order (duplicates kept); tags whose first
// line does not read or has no draft head are passed over. The errors of `list_release_tags`.
Result<std::vector<std::string>> released_draft_heads(const std::filesystem::path& repo_path);
Result<std::vector<std::string>> released_draft_heads(git_repository* repo);

}  // namespace tarvo::core
