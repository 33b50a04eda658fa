// The strict reader of the export's labels, in both JSON forms.

#include "features/export/export_strings.hpp"

#include <fmt/format.h>


namespace tarvo::core {
namespace {

// In the object form a missing `required` field is an error, while `fallback` leaves an empty text
// and `nullable` leaves no value. In the array form the kind only decides which position a "too
// short" message names.
enum class Presence : std::uint8_t { required, fallback, nullable };

// One row ties a JSON name to the member it fills. The pointer to member lets `take` store every
// plain label through the same line; a null pointer sends the row to the watermark branch.
struct Field {
  std::string_view name;
  Presence presence;
  std::string ExportStrings::*text = nullptr;  // null for the watermark
};

using P = Presence;
using S = ExportStrings;

// Row order is the array form's format: moving or inserting a row changes which value lands in
// which member. Too few rows would still compile, leaving empty-named required rows with a null
// pointer at the end, so the count must be kept in step.
const std::array<Field, kExportStringsFieldCount>& fields() {
  static const std::array<Field, kExportStringsFieldCount> table{{
      {"status_value", P::required, &S::status_value},
      {"process", P::required, &S::process},
      {"author", P::required, &S::author},
      {"reviewed_by", P::required, &S::reviewed_by},
      {"approved_by", P::required, &S::approved_by},
      {"also_approved_by", P::fallback, &S::also_approved_by},
      {"next_review", P::required, &S::next_review},
      {"clauses", P::required, &S::clauses},
      {"company", P::required, &S::company},
      {"address", P::required, &S::address},
      {"contact", P::required, &S::contact},
      {"country_name", P::fallback, &S::country_name},
      {"vat", P::required, &S::vat},
      {"contents", P::required, &S::contents},
      {"uncontrolled", P::required, &S::uncontrolled},
      {"watermark", P::nullable, nullptr},
      {"history_title", P::fallback, &S::history_title},
      {"history_version", P::fallback, &S::history_version},
      {"history_date", P::fallback, &S::history_date},
      {"history_status", P::fallback, &S::history_status},
      {"history_approved", P::fallback, &S::history_approved},
      {"status_released", P::fallback, &S::status_released},
      {"status_superseded", P::fallback, &S::status_superseded},
      {"status_retired", P::fallback, &S::status_retired},
      {"figure_word", P::fallback, &S::figure_word},
      {"legacy_id", P::fallback, &S::legacy_id},
      {"imported_from", P::fallback, &S::imported_from},
      {"annex_title", P::required, &S::annex_title},
      {"annex_intro", P::required, &S::annex_intro},
      {"content_hash", P::required, &S::content_hash},
      {"signed_by", P::required, &S::signed_by},
      {"signed_at", P::required, &S::signed_at},
      {"fingerprint", P::required, &S::fingerprint},
      {"release_tag", P::required, &S::release_tag},
      {"verify_title", P::required, &S::verify_title},
      {"verify_step1", P::required, &S::verify_step1},
      {"verify_step2", P::required, &S::verify_step2},
      {"verify_step3", P::required, &S::verify_step3},
      {"rendered_note", P::required, &S::rendered_note},
      {"lang", P::required, &S::lang},
  }};
  return table;
}

std::string_view json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Covers the signed, unsigned and floating number types of the JSON library alike.
    default: return "number";
  }
}

// Null is accepted for the watermark alone. A `fallback` label may be missing, but if its key is
// present with null it is refused like any other value that is not a string.
std::expected<void, std::string> take(ExportStrings& out, const Field& field, const Json& value) {
  if (field.text == nullptr) {
    if (value.is_null()) {
      out.watermark.reset();
      return {};
    }
    if (!value.is_string()) {
      return std::unexpected(fmt::format("invalid type: {}, expected a string or null for `{}`", json_kind(value), field.name));
    }
    out.watermark = value.get<std::string>();
    return {};
  }
  if (!value.is_string()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a string for `{}`", json_kind(value), field.name));
  }
  // `.` binds tighter than `.*`, so this reads as out.*(field.text).
  out.*field.text = value.get<std::string>();
  return {};
}

std::expected<ExportStrings, std::string> read_object(const Json& object) {
  ExportStrings out;
  // Walks the table, not the object, so unknown keys are never looked at and errors come in table
  // order.
  for (const Field& field : fields()) {
    auto it = object.find(field.name);
    if (it == object.end()) continue;
    if (auto taken = take(out, field, *it); !taken) return std::unexpected(taken.error());
  }
  // A second pass, so a wrong type is reported before a missing field: an object without
  // `status_value` whose `process` is 5 answers the type error for `process`.
  for (const Field& field : fields()) {
    if (field.presence == P::required && !object.contains(field.name)) {
      return std::unexpected(fmt::format("missing field `{}`", field.name));
    }
  }
  return out;
}

std::expected<ExportStrings, std::string> read_array(const Json& array) {
  ExportStrings out;
  const auto& table = fields();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i >= array.size()) {
      // The position of the first required field the array lacks.
      std::size_t missing = i;
      while (missing < table.size() && table[missing].presence != P::required) ++missing;
      // With 5 values the loop stops at position 5, skips the optional `also_approved_by` and
      // names 6, `next_review`. The search stays inside the table because its last row, `lang`, is
      // required. The 40 in the text is written out and has to follow the field count.
      return std::unexpected(fmt::format("invalid length {}, expected struct ExportStrings with 40 elements", missing));
    }
    if (auto taken = take(out, table[i], array[i]); !taken) return std::unexpected(taken.error());
  }
  // Checked after the first 40 values are read, so a wrong type among them is reported ahead of
  // the surplus.
  if (array.size() > table.size()) {
    return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", array.size()));
  }
  return out;
}

}  // namespace

const std::array<std::string_view, kExportStringsFieldCount>& export_strings_field_names() {
  // Filled once, on the first call. The views point at the string literals of the table, so they
  // stay valid for the whole run.
  static const std::array<std::string_view, kExportStringsFieldCount> names = [] {
    std::array<std::string_view, kExportStringsFieldCount> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = fields()[i].name;
    return out;
  }();
  return names;
}

std::expected<ExportStrings, std::string> read_export_strings(const Json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return std::unexpected(fmt::format("invalid type: {}, expected struct ExportStrings", json_kind(value)));
}

std::expected<ExportStrings, std::string> read_export_strings_text(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) {
    // The record's values are texts, so a repeated key can only be one of its own fields.
    constexpr std::string_view kRepeated = "repeated key \"";
    const std::string& detail = parsed.error().detail;
    // Relies on the wording of the parser's detail text; if that changes, a repeated key falls
    // through to the general message below.
    if (auto at = detail.find(kRepeated); at != std::string::npos) {
      std::string key = detail.substr(at + kRepeated.size());
      // Cuts at the last quote, so a key that itself contains a quote stays whole: `vat"` becomes
      // `vat`.
      if (auto quote = key.rfind('"'); quote != std::string::npos) key.resize(quote);
      return std::unexpected(fmt::format("duplicate field `{}`", key));
    }
    return std::unexpected(std::string("the labels are not valid JSON"));
  }
  return read_export_strings(*parsed);
}

}  // namespace tarvo::core
