// Reading a release record (or approval payload) from its JSON text.
//
// The record's own rule for repeated keys differs from the house reader's: members it does not
// name are skipped even when repeated (room for later fields), while one of its nine members,
// or an embedded approval's payload or signature, given twice makes the record unreadable. So
// the strict reader runs here with a key rule of the record's own.

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "trust/signing/release_record.hpp"
#include "base/json.hpp"
#include "base/json_strict.hpp"

namespace tarvo::core {
namespace {

constexpr std::size_t kApprovalsPosition = 8;  // index of `approvals` in the array form

constexpr std::array<std::string_view, 9> kRecordMembers = {
    "schema", "doc_id", "version", "content_sha256", "approver_name", "approver_role",
    "signed_at", "draft_head", "approvals"};
constexpr std::array<std::string_view, 2> kEnvelopeMembers = {"payload", "signature"};

std::unexpected<Error> invalid(std::string detail) {
  return fail(CoreErrorCode::release_invalid, "release record: " + std::move(detail));
}

// Where a container stands in the record; it decides which repeated keys are refused.
enum class Place : std::uint8_t { record, approvals, envelope, other };

// One of the nine members, or an embedded approval's payload or signature, given twice is
// refused; any other repeated member is skipped (its later value stands, and is never read).
class RecordKeys {
 public:
  struct Scope {
    Place place;
    std::vector<std::string> named_seen;
  };

  Scope open(const Scope* parent, const Json* parent_container, const std::string& pending_key) {
    if (parent == nullptr) return {Place::record, {}};
    if (parent->place == Place::record) {
      const bool approvals = parent_container->is_object() ? pending_key == "approvals"
                                                           : parent_container->size() == kApprovalsPosition;
      return {approvals ? Place::approvals : Place::other, {}};
    }
    if (parent->place == Place::approvals) return {Place::envelope, {}};
    return {Place::other, {}};
  }

  detail::KeyCheck check(Scope& scope, const Json& object, const std::string& key) {
    if (is_named(scope.place, key)) {
      if (std::find(scope.named_seen.begin(), scope.named_seen.end(), key) != scope.named_seen.end()) {
        return detail::KeyCheck::refused;
      }
      scope.named_seen.push_back(key);
      return detail::KeyCheck::fresh;
    }
    return object.contains(key) ? detail::KeyCheck::repeat_ignored : detail::KeyCheck::fresh;
  }

 private:
  static bool is_named(Place place, std::string_view key) {
    auto in = [&](const auto& names) { return std::find(names.begin(), names.end(), key) != names.end(); };
    if (place == Place::record) return in(kRecordMembers);
    if (place == Place::envelope) return in(kEnvelopeMembers);
    return false;
  }
};

Result<Json> parse_record_json(std::string_view text) {
  JsonReadOptions options;  // no byte-order mark, the house depth
  options.error = CoreErrorCode::release_invalid;
  RecordKeys rule;
  return detail::parse_json_with_key_rule<Json>(text, options, rule, "release record");
}

Result<std::vector<ApprovalRecord>> read_approvals(const Json& value) {
  if (!value.is_array()) return invalid("approvals is not an array");
  std::vector<ApprovalRecord> out;
  out.reserve(value.size());
  for (const auto& element : value) out.push_back(TRY(read_signed_envelope(element)));
  return out;
}

Result<std::optional<std::string>> optional_text_at(const Json& value, std::string_view what) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return invalid(fmt::format("{} is not a string", what));
  return std::optional<std::string>(value.get<std::string>());
}

Result<std::string> text_at(const Json& value, std::string_view what) {
  if (!value.is_string()) return invalid(fmt::format("{} is not a string", what));
  return value.get<std::string>();
}

Result<ReleaseRecord> record_from_object(const Json& value) {
  const auto reader = TRY(JsonObjectReader::from(value));
  ReleaseRecord record;
  record.schema = TRY(reader.required_u32("schema"));
  record.doc_id = TRY(reader.optional_string("doc_id"));
  record.version = TRY(reader.optional_string("version"));
  record.content_sha256 = TRY(reader.required_string("content_sha256"));
  record.approver_name = TRY(reader.required_string("approver_name"));
  record.approver_role = TRY(reader.required_string("approver_role"));
  record.signed_at = TRY(reader.required_i64("signed_at"));
  record.draft_head = TRY(reader.optional_string("draft_head"));
  // Unlike the other optional members, a null `approvals` is not the same as none.
  if (auto it = value.find("approvals"); it != value.end()) record.approvals = TRY(read_approvals(*it));
  return record;
}

Result<ReleaseRecord> record_from_array(const Json& value) {
  if (value.size() < 7 || value.size() > 9) return invalid("an array record holds 7 to 9 values");
  ReleaseRecord record;
  auto schema = json_to_u32(value[0]);
  if (!schema) return invalid("schema is not an integer from 0 to 4294967295");
  record.schema = *schema;
  record.doc_id = TRY(optional_text_at(value[1], "doc_id"));
  record.version = TRY(optional_text_at(value[2], "version"));
  record.content_sha256 = TRY(text_at(value[3], "content_sha256"));
  record.approver_name = TRY(text_at(value[4], "approver_name"));
  record.approver_role = TRY(text_at(value[5], "approver_role"));
  auto signed_at = json_to_i64(value[6]);
  if (!signed_at) return invalid("signed_at is not a signed 64-bit integer");
  record.signed_at = *signed_at;
  if (value.size() > 7) record.draft_head = TRY(optional_text_at(value[7], "draft_head"));
  if (value.size() > 8) record.approvals = TRY(read_approvals(value[8]));
  return record;
}

}  // namespace

Result<ReleaseRecord> parse_release_payload(std::string_view text) {
  const Json value = TRY(parse_record_json(text));
  if (value.is_object()) return record_from_object(value);
  if (value.is_array()) return record_from_array(value);
  return invalid("not an object or array");
}

}  // namespace tarvo::core
