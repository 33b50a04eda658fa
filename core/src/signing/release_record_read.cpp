// Reading a release record (or approval payload) from its JSON text.
//
// The record's own rule for repeated keys differs from the house reader's: members it does not
// name are skipped even when repeated (room for later fields), while one of its nine members,
// or an embedded approval's payload or signature, given twice makes the record unreadable. So
// the value is built here from the parser's events, refusing only those repeats.

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "signing/release_record.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace tarvo::core {
namespace {

// Counts open containers, the record itself included: 64 may be open at once, and the 65th is
// refused in open().
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kApprovalsPosition = 8;  // index of `approvals` in the array form

// Same order as the array form, so `approvals` stands at index 8, as kApprovalsPosition says. The
// object form uses the list only to look names up, where order plays no part.
constexpr std::array<std::string_view, 9> kRecordMembers = {
    "schema", "doc_id", "version", "content_sha256", "approver_name", "approver_role",
    "signed_at", "draft_head", "approvals"};
constexpr std::array<std::string_view, 2> kEnvelopeMembers = {"payload", "signature"};

std::unexpected<Error> invalid(std::string detail) {
  return fail(CoreErrorCode::release_invalid, "release record: " + std::move(detail));
}

// Where a container stands in the record; it decides which repeated keys are refused.
enum class Place : std::uint8_t { record, approvals, envelope, other };

// Receives the parser's events and grows the value in root_. frames_ is the stack of containers
// still open, innermost last, and pending_key_ holds the member name until its value arrives. A
// handler that returns false stops the parse, and detail_ then says why. One builder serves one
// parse, since nothing resets its state.
class RecordBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return refuse("binary value"); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Names are remembered per open object, so two envelopes may each have a "payload", but one
  // envelope may not have two. Names without a meaning at this place are not recorded and may
  // repeat.
  bool key(string_t& k) {
    Frame& frame = frames_.back();
    if (is_named(frame.place, k)) {
      if (std::find(frame.named_seen.begin(), frame.named_seen.end(), k) != frame.named_seen.end()) {
        return refuse(fmt::format("member \"{}\" given twice", k));
      }
      frame.named_seen.push_back(k);
    }
    pending_key_ = std::move(k);
    return true;
  }

  // complete_ tells the two cases apart: an error after the outermost value has ended, as in "{}
  // x", is trailing content, and an earlier one is a syntax error. A reason already in detail_ is
  // kept.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (detail_.empty()) {
      detail_ = complete_ ? fmt::format("trailing content at byte {}", position)
                          : fmt::format("syntax error at byte {}: {}", position, ex.what());
    }
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& detail() const { return detail_; }

 private:
  struct Frame {
    // Points into the tree owned by root_. It stays valid because a parent gets no new element
    // while a child is open; growing an array could move its elements, but by then the child's
    // frame has been popped.
    Json* container;
    Place place;
    std::vector<std::string> named_seen;
  };

  static bool is_named(Place place, std::string_view key) {
    auto in = [&](const auto& names) { return std::find(names.begin(), names.end(), key) != names.end(); };
    if (place == Place::record) return in(kRecordMembers);
    if (place == Place::envelope) return in(kEnvelopeMembers);
    return false;
  }

  // Must run before the new container is added to its parent. In the array form the parent's size
  // is then the index the container will get: with eight values present it becomes number 8, the
  // approvals. Containers directly inside approvals are envelopes, and all deeper ones are
  // `other`, so a repeated "payload" inside an unknown member is not refused.
  Place place_of_new_container() const {
    if (frames_.empty()) return Place::record;
    const Frame& parent = frames_.back();
    if (parent.place == Place::record) {
      const bool approvals = parent.container->is_object() ? pending_key_ == "approvals"
                                                           : parent.container->size() == kApprovalsPosition;
      return approvals ? Place::approvals : Place::other;
    }
    if (parent.place == Place::approvals) return Place::envelope;
    return Place::other;
  }

  bool refuse(std::string detail) {
    if (detail_.empty()) detail_ = std::move(detail);
    return false;
  }

  // Stores the value as the root, the next array element or the member named by pending_key_, and
  // returns its address inside the tree, which open() needs for the new frame.
  Json* place(Json&& value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *frames_.back().container;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // A repeated unknown member: the later value stands; it is never read.
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }

  // A scalar with no container open is the whole input, so it completes the value here; a
  // container does so in close(). parse_release_payload later refuses a bare scalar.
  bool put(Json&& value) {
    place(std::move(value));
    if (frames_.empty()) complete_ = true;
    return true;
  }

  bool open(Json&& value) {
    if (frames_.size() >= kMaxDepth) return refuse("too deeply nested");
    const Place where_it_stands = place_of_new_container();
    Json* container = place(std::move(value));
    frames_.push_back(Frame{container, where_it_stands, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    if (frames_.empty()) complete_ = true;
    return true;
  }

  Json root_;
  std::vector<Frame> frames_;
  string_t pending_key_;
  bool complete_ = false;
  std::string detail_;
};

// Checks the raw text first, then parses it through RecordBuilder. Every failure, a thrown
// exception included, comes back as `release_invalid`.
Result<Json> parse_record_json(std::string_view text) {
  if (!is_valid_utf8(text)) return invalid("invalid utf-8");
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return invalid("empty input");
  // nlohmann would skip a byte-order mark; the record allows white space only.
  if (text.starts_with("\xEF\xBB\xBF")) return invalid("byte order mark");
  RecordBuilder builder;
  bool ok = false;
  try {
    // Strict mode makes the parser demand the end of input after the value, and comments count as
    // syntax errors.
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& ex) {
    return invalid(fmt::format("parser failure: {}", ex.what()));
  }
  if (!ok) return invalid(builder.detail().empty() ? std::string("syntax error") : builder.detail());
  return builder.take();
}

// Keeps the order of the array. One element that cannot be read fails the whole list, and so the
// record.
Result<std::vector<ApprovalRecord>> read_approvals(const Json& value) {
  if (!value.is_array()) return invalid("approvals is not an array");
  std::vector<ApprovalRecord> out;
  out.reserve(value.size());
  for (const auto& element : value) out.push_back(TRY(read_signed_envelope(element)));
  return out;
}

// Null means "not given" and yields an empty optional; any other value that is not a string is an
// error. text_at, for the required values, refuses null as well.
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

// Values are known by position alone, so only the last two may be left out: with 8 values
// draft_head is read and approvals keeps its default. A tenth value is refused, whereas the object
// form skips members it does not know.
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
  // A null here is refused, as in the object form, because read_approvals accepts arrays only.
  if (value.size() > 8) record.approvals = TRY(read_approvals(value[8]));
  return record;
}

}  // namespace

// The outermost JSON type selects the reader: members by name for an object, by position for an
// array. verify_approval uses this function too, for the payload inside an approval.
Result<ReleaseRecord> parse_release_payload(std::string_view text) {
  const Json value = TRY(parse_record_json(text));
  if (value.is_object()) return record_from_object(value);
  if (value.is_array()) return record_from_array(value);
  return invalid("not an object or array");
}

}  // namespace tarvo::core
