// Reading the members of a JSON record with the house rules.

#include <limits>

#include <fmt/format.h>

#include "base/json.hpp"

namespace tarvo::core {

std::optional<std::int64_t> json_to_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> json_to_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> json_to_u32(const Json& value) {
  auto v = json_to_u64(value);
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

Result<JsonObjectReader> JsonObjectReader::from(const Json& value, CoreErrorCode error) {
  if (!value.is_object()) return fail(error, fmt::format("json: expected an object, got {}", value.type_name()));
  return JsonObjectReader(&value, error);
}

std::unexpected<Error> JsonObjectReader::fail_key(std::string_view key, std::string_view what) const {
  return fail(error_, fmt::format("json: key \"{}\": {}", key, what));
}

bool JsonObjectReader::has(std::string_view key) const { return optional_value(key) != nullptr; }

const Json* JsonObjectReader::optional_value(std::string_view key) const {
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

Result<const Json*> JsonObjectReader::required_value(std::string_view key) const {
  auto it = object_->find(key);
  if (it == object_->end()) return fail_key(key, "missing");
  return &*it;
}

namespace {

// The conversion of one member value; nullopt = wrong type or out of range.
template <typename T>
std::optional<T> convert(const Json& value);

template <>
std::optional<std::string> convert<std::string>(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}
template <>
std::optional<bool> convert<bool>(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}
template <>
std::optional<std::uint32_t> convert<std::uint32_t>(const Json& value) { return json_to_u32(value); }
template <>
std::optional<std::int64_t> convert<std::int64_t>(const Json& value) { return json_to_i64(value); }
template <>
std::optional<std::uint64_t> convert<std::uint64_t>(const Json& value) { return json_to_u64(value); }
template <>
std::optional<std::vector<std::string>> convert<std::vector<std::string>>(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

template <typename T>
constexpr std::string_view kExpected = "a value";
template <>
constexpr std::string_view kExpected<std::string> = "expected a string";
template <>
constexpr std::string_view kExpected<bool> = "expected a boolean";
template <>
constexpr std::string_view kExpected<std::uint32_t> = "expected an integer from 0 to 4294967295";
template <>
constexpr std::string_view kExpected<std::int64_t> = "expected a signed 64-bit integer";
template <>
constexpr std::string_view kExpected<std::uint64_t> = "expected an unsigned 64-bit integer";
template <>
constexpr std::string_view kExpected<std::vector<std::string>> = "expected a list of strings";

}  // namespace

#define TARVO_JSON_READER_PAIR(Type, name)                                                          \
  Result<Type> JsonObjectReader::required_##name(std::string_view key) const {                     \
    auto it = object_->find(key);                                                                   \
    if (it == object_->end()) return fail_key(key, "missing");                                     \
    auto v = convert<Type>(*it);                                                                    \
    if (!v) return fail_key(key, kExpected<Type>);                                                 \
    return std::move(*v);                                                                           \
  }                                                                                                 \
  Result<std::optional<Type>> JsonObjectReader::optional_##name(std::string_view key) const {      \
    const Json* value = optional_value(key);                                                        \
    if (value == nullptr) return std::optional<Type>();                                            \
    auto v = convert<Type>(*value);                                                                 \
    if (!v) return fail_key(key, kExpected<Type>);                                                 \
    return v;                                                                                       \
  }

TARVO_JSON_READER_PAIR(std::string, string)
TARVO_JSON_READER_PAIR(bool, bool)
TARVO_JSON_READER_PAIR(std::uint32_t, u32)
TARVO_JSON_READER_PAIR(std::int64_t, i64)
TARVO_JSON_READER_PAIR(std::uint64_t, u64)
TARVO_JSON_READER_PAIR(std::vector<std::string>, string_list)

#undef TARVO_JSON_READER_PAIR

}  // namespace tarvo::core
