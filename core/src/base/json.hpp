#pragma once
// JSON reading and writing with the house rules.
//
// Writing: compact ("," and ":" without spaces) and pretty (two-space indent, no trailing line
// feed) forms. Strings escape only `"` `\` and the control characters below U+0020 (\b \f \n \r \t
// in short form, the rest as lower-case \u00xx); "/" and non-ASCII are written as UTF-8.
// Texts that are not valid UTF-8 are written with each bad byte replaced by U+FFFD, so the
// writers never fail and never throw.
//
// Reading: one value, keys of every object unique, only space/tab/CR/LF after the value, a
// byte-order mark refused unless allowed, nesting bounded, invalid UTF-8 refused.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tarvo::core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::string json_compact(const OrderedJson& value);
std::string json_compact(const Json& value);
std::string json_pretty(const OrderedJson& value);
std::string json_pretty(const Json& value);

// The JSON string literal of a text (quotes included), escaped as above.
std::string json_quote(std::string_view text);

struct JsonReadOptions {
  bool allow_bom = false;  // when true a leading UTF-8 byte-order mark is skipped
  std::size_t max_depth = 64;  // arrays and objects nested deeper are refused
  CoreErrorCode error = CoreErrorCode::release_invalid;  // the code of every failure
};

// Parses exactly one JSON value. Failures carry `options.error` and a detail naming the kind:
// "invalid utf-8", "byte order mark", "syntax error …", "repeated key …", "too deeply nested",
// "trailing content", "empty input".
Result<Json> parse_json_strict(std::string_view text, const JsonReadOptions& options = {});
Result<OrderedJson> parse_json_strict_ordered(std::string_view text, const JsonReadOptions& options = {});

// Reads the members of one JSON object: keys in any order, unknown keys ignored, a missing
// required key refused, null for an optional key the same as absent. Integers must be JSON
// integers (no fraction, no exponent form) within the asked width. Every failure carries the
// reader's error code and a detail naming the key. The object must outlive the reader.
class JsonObjectReader {
 public:
  static Result<JsonObjectReader> from(const Json& value, CoreErrorCode error = CoreErrorCode::release_invalid);

  Result<std::string> required_string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<bool> required_bool(std::string_view key) const;
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  Result<std::uint32_t> required_u32(std::string_view key) const;
  Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
  Result<std::int64_t> required_i64(std::string_view key) const;
  Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
  Result<std::uint64_t> required_u64(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  // Any value, null included only for the required form (null is a value there).
  Result<const Json*> required_value(std::string_view key) const;
  // nullptr when the key is missing or null.
  const Json* optional_value(std::string_view key) const;
  Result<std::vector<std::string>> required_string_list(std::string_view key) const;
  Result<std::optional<std::vector<std::string>>> optional_string_list(std::string_view key) const;

  bool has(std::string_view key) const;  // present and not null
  const Json& object() const { return *object_; }
  CoreErrorCode error_code() const { return error_; }

 private:
  JsonObjectReader(const Json* object, CoreErrorCode error) : object_(object), error_(error) {}
  std::unexpected<Error> fail_key(std::string_view key, std::string_view what) const;

  const Json* object_;
  CoreErrorCode error_;
};

// Conversions of single values with the same rules, for arrays of values.
std::optional<std::int64_t> json_to_i64(const Json& value);
std::optional<std::uint64_t> json_to_u64(const Json& value);
std::optional<std::uint32_t> json_to_u32(const Json& value);

}  // namespace tarvo::core
