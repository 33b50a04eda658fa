#pragma once
// The reader of the records the online services answer with (the account service, GitLab). A
// record is described once, as a schema of its keys and their kinds; the schema drives both the
// parse (which repeated keys are refused, which values are kept), the check of every value's
// kind when a record is bound, and the typed read, which always goes by key. A record may also come as an array of its fields in schema order; the key
// names the position then, so a field inserted into a schema moves no other field's reading.
//
// Every failure is `release_invalid` with a detail for diagnostics that names the record and the
// key but never holds a value of the body.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tarvo::core {

enum class FieldKind : std::uint8_t {
  text,                  // a string
  optional_text,         // a string; absent or null: none
  i64,                   // a signed 64-bit JSON integer
  optional_i64,          // the same; absent or null: none
  u32_or_zero,           // an unsigned 32-bit JSON integer; absent: 0 (null is refused)
  boolean,               // true or false
  bool_or_false,         // the same; absent: false (null is refused)
  any_optional,          // any JSON value; absent or null: none
  record,                // one record of the nested schema
  record_list,           // an array of records of the nested schema
  record_list_or_empty,  // the same; absent: empty (null is refused)
};

struct RecordSchema;

struct RecordField {
  std::string_view key;
  FieldKind kind;
  const RecordSchema* nested = nullptr;  // for record and record_list kinds
  bool position_required = true;         // in the array form: the array must reach this field
};

struct RecordSchema {
  std::string_view name;  // leads every detail
  std::span<const RecordField> fields;
  bool array_form = true;  // whether the record may come as an array of its fields
};

enum class RecordParse : std::uint8_t {
  // The house rules of the strict reader (UTF-8, no byte-order mark, bounded nesting of every
  // value); a key the records name is refused when repeated, any other key may repeat (the
  // later value counts) and is skipped.
  house,
  // Only the values the records name are kept, and only they count towards the nesting bound;
  // everything else is read past however deep (for services that answer with many more keys
  // than are read).
  named_only,
};

struct RecordBodyRules {
  RecordParse parse = RecordParse::house;
  std::size_t max_depth = 64;  // levels of what is kept, the body counting as the first
};

// The field of `schema` named `key`, or null.
const RecordField* record_field(const RecordSchema& schema, std::string_view key);

// The whole body of one answer as one JSON value under the schema's rules.
Result<Json> parse_record_body(std::string_view body, const RecordSchema& schema, const RecordBodyRules& rules);

// The fields of one record, read by key.
class RecordFields {
 public:
  // The object (or, where the schema allows, array) form of the record, with the presence
  // rules of its kinds, the length rules of the array form and the kind of every value checked,
  // nested records and list elements included: the typed reads of a record that binds here
  // do not fail (but for a key the schema does not name).
  static Result<RecordFields> of(const Json& value, const RecordSchema& schema);

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
  Result<std::uint32_t> u32_or_zero(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<bool> bool_or_false(std::string_view key) const;
  // The value of an any_optional field; null when absent or null.
  Result<const Json*> any_optional(std::string_view key) const;

  // One nested record: `read(const RecordFields&) -> Result<T>` over the field's schema.
  template <typename Read>
  auto record(std::string_view key, Read read) const -> std::invoke_result_t<Read&, const RecordFields&> {
    const RecordSchema* nested_of = TRY(nested_schema(key));
    const Json* value = TRY(present(key));
    const RecordFields nested = TRY(of(*value, *nested_of));
    return read(nested);
  }

  // A list of nested records, each read with `read(const RecordFields&) -> Result<T>`.
  template <typename Read>
  auto list(std::string_view key, Read read) const
      -> Result<std::vector<typename std::invoke_result_t<Read&, const RecordFields&>::value_type>> {
    using T = typename std::invoke_result_t<Read&, const RecordFields&>::value_type;
    const RecordSchema& element_schema = *TRY(nested_schema(key));
    const Json* value = TRY(lookup(key));
    std::vector<T> out;
    if (value == nullptr) return out;  // only a record_list_or_empty may be absent
    if (!value->is_array()) return wrong(key, "an array");
    out.reserve(value->size());
    for (const Json& element : *value) {
      const RecordFields fields = TRY(of(element, element_schema));
      out.push_back(TRY(read(fields)));
    }
    return out;
  }

  const RecordSchema& schema() const { return *schema_; }

 private:
  explicit RecordFields(const RecordSchema& schema) : schema_(&schema) {}
  // The value of the field named `key` (null: absent); a key the schema does not name fails.
  Result<const Json*> lookup(std::string_view key) const;
  // The same, where the presence rules have seen to it that the value is there.
  Result<const Json*> present(std::string_view key) const;
  Result<const RecordSchema*> nested_schema(std::string_view key) const;
  Result<std::int64_t> integer(std::string_view key, const Json& value) const;
  std::unexpected<Error> wrong(std::string_view key, std::string_view expected) const;

  const RecordSchema* schema_;
  std::vector<const Json*> values_;  // in field order; null: absent
};

// The complete body of one answer: parsed under `rules`, the root read as `schema` and handed to
// `read(const RecordFields&) -> Result<T>`.
template <typename Read>
auto read_record_body(std::string_view body, const RecordSchema& schema, const RecordBodyRules& rules, Read read)
    -> std::invoke_result_t<Read&, const RecordFields&> {
  const Json value = TRY(parse_record_body(body, schema, rules));
  const RecordFields fields = TRY(RecordFields::of(value, schema));
  return read(fields);
}

}  // namespace tarvo::core
