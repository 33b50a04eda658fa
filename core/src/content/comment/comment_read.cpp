// Reading a comment file back into its record.
//
// The record's rule for repeated keys is its own: one of its twelve keys given twice makes the
// file unreadable, while keys it does not know are skipped even when repeated (room for fields
// of later versions), and so is anything nested under them. Besides the object form the reader
// takes the twelve values as an array in field order, as the other stored records do.

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "content/comment/comment.hpp"
#include "base/json.hpp"
#include "base/json_strict.hpp"

namespace tarvo::core {
namespace {

constexpr std::size_t kFieldCount = 12;
constexpr std::array<std::string_view, kFieldCount> kFields = {
    "schema",  "doc_id", "doc_version", "kind",           "text",          "author",
    "created", "status", "resolved_by", "resolved_on",    "resolution_note", "resolution_ref"};
// The author's signature of the comment's own words; object form only.
constexpr std::string_view kSignatureField = "signature";
// Deeper values can only sit under a skipped key; they are refused rather than walked.
constexpr std::size_t kMaxDepth = 128;

std::unexpected<Error> invalid(std::string detail) {
  return fail(CoreErrorCode::release_invalid, "comment: " + std::move(detail));
}

// The twelve keys once each in the record's own object; every other repeat is skipped.
class CommentKeys {
 public:
  struct Scope {
    bool record = false;
    std::vector<std::string> seen;
  };

  Scope open(const Scope* parent, const Json*, const std::string&) { return {parent == nullptr, {}}; }

  detail::KeyCheck check(Scope& scope, const Json& object, const std::string& key) {
    if (scope.record && (key == kSignatureField || std::find(kFields.begin(), kFields.end(), key) != kFields.end())) {
      if (std::find(scope.seen.begin(), scope.seen.end(), key) != scope.seen.end()) return detail::KeyCheck::refused;
      scope.seen.push_back(key);
      return detail::KeyCheck::fresh;
    }
    return object.contains(key) ? detail::KeyCheck::repeat_ignored : detail::KeyCheck::fresh;
  }
};

Result<std::uint32_t> schema_value(const Json& value) {
  auto schema = json_to_u32(value);
  if (!schema) return invalid("schema: expected an integer from 0 to 4294967295");
  return *schema;
}

Result<std::string> text_value(const Json& value, std::string_view key) {
  if (!value.is_string()) return invalid(fmt::format("{}: expected a string", key));
  return value.get<std::string>();
}

Result<std::optional<std::string>> optional_text_value(const Json& value, std::string_view key) {
  if (value.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(TRY(text_value(value, key)));
}

Result<StoredComment> from_object(const Json& value) {
  const auto reader = TRY(JsonObjectReader::from(value));
  StoredComment c;
  // A present `schema` or `status` must hold its type; null is no stand-in for the default.
  if (auto it = value.find("schema"); it != value.end()) c.schema = TRY(schema_value(*it));
  c.doc_id = TRY(reader.required_string("doc_id"));
  c.doc_version = TRY(reader.optional_string("doc_version"));
  c.resolved_by = TRY(reader.optional_string("resolved_by"));
  c.resolved_on = TRY(reader.optional_string("resolved_on"));
  c.resolution_note = TRY(reader.optional_string("resolution_note"));
  c.resolution_ref = TRY(reader.optional_string("resolution_ref"));
  c.kind = TRY(reader.required_string("kind"));
  c.text = TRY(reader.required_string("text"));
  c.author = TRY(reader.required_string("author"));
  c.created = TRY(reader.required_string("created"));
  if (auto it = value.find("status"); it != value.end()) c.status = TRY(text_value(*it, "status"));
  c.signature = TRY(reader.optional_string(kSignatureField));
  return c;
}

Result<StoredComment> from_array(const Json& value) {
  if (value.size() > kFieldCount) {
    return invalid(fmt::format("invalid length {}, expected struct StoredComment with 12 elements", value.size()));
  }
  auto at = [&](std::size_t i) -> const Json* { return i < value.size() ? &value[i] : nullptr; };
  auto required = [&](std::size_t i) -> Result<std::string> {
    const Json* element = at(i);
    if (element == nullptr) {
      return invalid(fmt::format("invalid length {}, expected struct StoredComment with 12 elements", i));
    }
    return text_value(*element, kFields[i]);
  };
  auto optional = [&](std::size_t i) -> Result<std::optional<std::string>> {
    const Json* element = at(i);
    if (element == nullptr) return std::optional<std::string>();
    return optional_text_value(*element, kFields[i]);
  };

  StoredComment c;
  if (const Json* schema = at(0)) c.schema = TRY(schema_value(*schema));
  c.doc_id = TRY(required(1));
  c.doc_version = TRY(optional(2));
  c.kind = TRY(required(3));
  c.text = TRY(required(4));
  c.author = TRY(required(5));
  c.created = TRY(required(6));
  if (const Json* status = at(7)) c.status = TRY(text_value(*status, "status"));
  c.resolved_by = TRY(optional(8));
  c.resolved_on = TRY(optional(9));
  c.resolution_note = TRY(optional(10));
  c.resolution_ref = TRY(optional(11));
  return c;
}

}  // namespace

Result<StoredComment> parse_stored_comment(std::string_view bytes) {
  JsonReadOptions options;  // no byte-order mark
  options.max_depth = kMaxDepth;
  options.error = CoreErrorCode::release_invalid;
  CommentKeys rule;
  const Json value = TRY(detail::parse_json_with_key_rule<Json>(bytes, options, rule, "comment"));
  if (value.is_object()) return from_object(value);
  if (value.is_array()) return from_array(value);
  return invalid("expected struct StoredComment with 12 elements");
}

}  // namespace tarvo::core
