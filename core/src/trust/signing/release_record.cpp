// Writing and signing release records, and the readers of a release tag message.

#include "trust/signing/release_record.hpp"
#include "trust/signing/release_tag_check.hpp"

#include <algorithm>
#include <string>

#include "git/document_tags.hpp"
#include "git/repository.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "trust/signing/draft_heads.hpp"
#include "trust/signing/sshsig.hpp"

namespace tarvo::core {
namespace {

// The JSON writer replaces bytes that are not UTF-8; a signed payload must never be altered
// that way, so such a record is refused instead.
bool all_texts_valid(const ReleaseRecord& record) {
  auto ok = [](const std::optional<std::string>& text) { return !text || is_valid_utf8(*text); };
  if (!ok(record.doc_id) || !ok(record.version) || !ok(record.draft_head)) return false;
  if (!is_valid_utf8(record.content_sha256) || !is_valid_utf8(record.approver_name) ||
      !is_valid_utf8(record.approver_role)) {
    return false;
  }
  for (const auto& approval : record.approvals) {
    if (!is_valid_utf8(approval.payload) || !is_valid_utf8(approval.signature)) return false;
  }
  return true;
}

}  // namespace

Result<std::string> write_release_payload(const ReleaseRecord& record) {
  if (!all_texts_valid(record)) return fail(CoreErrorCode::release_invalid, "release record: text is not valid UTF-8");

  std::string out;
  JsonWriter w(out);
  auto optional_text = [&w](std::string_view name, const std::optional<std::string>& text) {
    w.key(name);
    if (text) w.value(*text);
    else w.value(nullptr);
  };
  w.begin_object();
  w.field("schema", record.schema);
  optional_text("doc_id", record.doc_id);
  optional_text("version", record.version);
  w.field("content_sha256", record.content_sha256);
  w.field("approver_name", record.approver_name);
  w.field("approver_role", record.approver_role);
  w.field("signed_at", record.signed_at);
  if (record.draft_head) w.field("draft_head", *record.draft_head);
  if (!record.approvals.empty()) {
    w.key("approvals");
    w.begin_array();
    for (const auto& approval : record.approvals) w.raw(serialize_signed_envelope(approval));
    w.end_array();
  }
  w.end_object();
  return out;
}

Result<std::string> sign_release_record(const ReleaseStatement& statement, const DeviceKey& key) {
  ReleaseRecord record;
  record.schema = kReleaseRecordSchema;
  record.doc_id = statement.doc_id;
  record.version = statement.version;
  record.content_sha256 = statement.content_sha256;
  record.approver_name = statement.approver_name;
  record.approver_role = statement.approver_role;
  record.signed_at = statement.signed_at;
  record.draft_head = statement.draft_head;
  record.approvals = statement.approvals;

  std::string payload = TRY(write_release_payload(record));
  std::string signature = TRY(sign_message(key, kReleaseNamespace, payload));
  payload += '\n';
  payload += signature;
  return payload;
}

std::optional<ReleaseMessageParts> split_release_message(std::string_view message) {
  const auto lf = message.find('\n');
  if (lf == std::string_view::npos) return std::nullopt;
  return ReleaseMessageParts{message.substr(0, lf), message.substr(lf + 1)};
}

std::string_view release_message_first_line(std::string_view message) {
  return message.substr(0, message.find('\n'));
}

std::optional<ParsedReleaseMessage> parse_release_message(std::string_view message) {
  auto parts = split_release_message(message);
  if (!parts) return std::nullopt;
  auto record = parse_release_payload(parts->payload);
  if (!record) return std::nullopt;
  auto signature = read_signature(parts->signature);
  if (!signature) return std::nullopt;
  return ParsedReleaseMessage{std::move(*record), public_key_fingerprint(signature_public_key(*signature))};
}

bool is_release_tag(std::string_view version, std::string_view message) {
  std::size_t digits = 0;
  for (const char c : version) {
    if (c == '.') {
      if (digits == 0) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return digits > 0 && parse_release_message(message).has_value();
}

std::optional<std::int64_t> release_signed_at(std::string_view message) {
  auto record = parse_release_payload(release_message_first_line(message));
  if (!record) return std::nullopt;
  return record->signed_at;
}

Result<std::vector<std::string>> released_draft_heads(const std::filesystem::path& repo_path) {
  auto repo = TRY(open_repository(repo_path));
  return released_draft_heads(repo.get());
}

Result<std::vector<std::string>> released_draft_heads(git_repository* repo) {
  const auto tags = TRY(list_release_tags(repo));
  std::vector<std::string> heads;
  for (const auto& tag : tags) {
    auto record = parse_release_payload(release_message_first_line(tag.message));
    if (record && record->draft_head) heads.push_back(std::move(*record->draft_head));
  }
  return heads;
}

Result<std::vector<std::string>> released_draft_heads_of(git_repository* repo, std::span<const std::string> doc_ids) {
  std::vector<std::string> heads;
  for (const auto& tag : TRY(release_tag_entries_of(repo, doc_ids))) {
    auto record = parse_release_payload(release_message_first_line(tag.message));
    if (record && record->draft_head) heads.push_back(std::move(*record->draft_head));
  }
  return heads;
}

}  // namespace tarvo::core
