#include "content/frontmatter/yaml_tree.hpp"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>

#include <locale.h>

namespace tarvo::core {

// ---- YamlValue -------------------------------------------------------------------------------

YamlValue::YamlValue() = default;
YamlValue::~YamlValue() = default;
YamlValue::YamlValue(const YamlValue&) = default;
YamlValue::YamlValue(YamlValue&&) noexcept = default;
YamlValue& YamlValue::operator=(const YamlValue&) = default;
YamlValue& YamlValue::operator=(YamlValue&&) noexcept = default;

YamlValue YamlValue::list() { return list(std::vector<YamlValue>{}); }
YamlValue YamlValue::mapping() { return mapping(std::vector<YamlEntry>{}); }

YamlValue YamlValue::boolean(bool value) {
  YamlValue v;
  v.kind_ = Kind::boolean;
  v.bool_ = value;
  return v;
}

YamlValue YamlValue::integer(YamlInteger value) {
  YamlValue v;
  v.kind_ = Kind::integer;
  if (value.magnitude == 0) value.negative = false;
  v.integer_ = value;
  return v;
}

YamlValue YamlValue::floating(double value) {
  YamlValue v;
  v.kind_ = Kind::floating;
  v.double_ = value;
  return v;
}

YamlValue YamlValue::text(std::string value) {
  YamlValue v;
  v.kind_ = Kind::text;
  v.text_ = std::move(value);
  return v;
}

YamlValue YamlValue::list(std::vector<YamlValue> items) {
  YamlValue v;
  v.kind_ = Kind::list;
  v.items_ = std::move(items);
  return v;
}

YamlValue YamlValue::mapping(std::vector<YamlEntry> entries) {
  YamlValue v;
  v.kind_ = Kind::mapping;
  v.entries_ = std::move(entries);
  return v;
}

YamlValue YamlValue::tagged(std::string tag, YamlValue inner) {
  YamlValue v;
  v.kind_ = Kind::tagged;
  v.text_ = std::move(tag);
  v.items_.push_back(std::move(inner));
  return v;
}

const YamlValue& YamlValue::untagged() const {
  const YamlValue* v = this;
  while (v->is_tagged()) v = &v->inner();
  return *v;
}

namespace {

bool same_double(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

std::size_t detail::hash_yaml_value(const YamlValue& v) {
  std::size_t h = static_cast<std::size_t>(v.kind()) * 0x100000001b3ULL;
  switch (v.kind()) {
    case YamlValue::Kind::null: return h;
    case YamlValue::Kind::boolean: return mix(h, v.as_bool() ? 1 : 0);
    case YamlValue::Kind::integer:
      return mix(mix(h, v.as_integer().negative ? 1 : 0), std::hash<std::uint64_t>{}(v.as_integer().magnitude));
    case YamlValue::Kind::floating: {
      double d = v.as_double();
      if (std::isnan(d)) return mix(h, 7);
      if (d == 0.0) d = 0.0;
      return mix(h, std::hash<double>{}(d));
    }
    case YamlValue::Kind::text: return mix(h, std::hash<std::string>{}(v.as_text()));
    case YamlValue::Kind::list:
      for (const auto& item : v.items()) h = mix(h, hash_yaml_value(item));
      return h;
    case YamlValue::Kind::mapping: {
      std::size_t sum = 0;
      for (const auto& e : v.entries()) sum += mix(hash_yaml_value(e.key), hash_yaml_value(e.value));
      return mix(h, sum);
    }
    case YamlValue::Kind::tagged:
      return mix(mix(h, std::hash<std::string>{}(v.tag())), hash_yaml_value(v.inner()));
  }
  return h;
}

bool YamlValue::operator==(const YamlValue& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::null: return true;
    case Kind::boolean: return bool_ == other.bool_;
    case Kind::integer: return integer_ == other.integer_;
    case Kind::floating: return same_double(double_, other.double_);
    case Kind::text: return text_ == other.text_;
    case Kind::list: return items_ == other.items_;
    case Kind::tagged: return text_ == other.text_ && items_ == other.items_;
    case Kind::mapping: {
      if (entries_.size() != other.entries_.size()) return false;
      // Keys within one mapping are unique, so matching each entry once is enough.
      for (const auto& e : entries_) {
        bool found = false;
        for (const auto& o : other.entries_)
          if (e.key == o.key) {
            found = e.value == o.value;
            break;
          }
        if (!found) return false;
      }
      return true;
    }
  }
  return false;
}

// ---- core-schema scalars ---------------------------------------------------------------------

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_null_word(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> bool_word(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

// Digits in the given base into a 64-bit magnitude; nothing on overflow.
std::optional<std::uint64_t> magnitude_of(std::string_view digits, unsigned base) {
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned d = is_digit(c) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
    if (value > (UINT64_MAX - d) / base) return std::nullopt;
    value = value * base + d;
  }
  return value;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_core_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// The process locale may use a decimal comma (the window sets it from the desktop); the
// scalars of the head always use a point.
double parse_c_double(std::string_view s) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  std::string copy(s);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

std::optional<YamlValue> special_float(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return YamlValue::floating(std::nan(""));
  bool negative = false;
  std::string_view rest = s;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF")
    return YamlValue::floating(negative ? -HUGE_VAL : HUGE_VAL);
  return std::nullopt;
}

std::optional<YamlValue> core_integer(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_octal)) {
    auto m = magnitude_of(s.substr(2), 8);
    return m ? std::optional(YamlValue::integer({false, *m})) : std::nullopt;
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex)) {
    auto m = magnitude_of(s.substr(2), 16);
    return m ? std::optional(YamlValue::integer({false, *m})) : std::nullopt;
  }
  bool negative = false;
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!all_of(digits, is_digit)) return std::nullopt;
  // Beyond 64 bits a decimal integer is read as a float, as most YAML readers do.
  if (auto m = magnitude_of(digits, 10)) return YamlValue::integer({negative, *m});
  return YamlValue::floating(parse_c_double(s));
}

std::optional<YamlValue> core_float(std::string_view s) {
  if (auto special = special_float(s)) return special;
  if (is_core_float(s)) return YamlValue::floating(parse_c_double(s));
  return std::nullopt;
}

}  // namespace

YamlValue resolve_plain_scalar(std::string_view text) {
  if (is_null_word(text)) return YamlValue{};
  if (auto b = bool_word(text)) return YamlValue::boolean(*b);
  if (auto i = core_integer(text)) return std::move(*i);
  if (auto f = core_float(text)) return std::move(*f);
  return YamlValue::text(std::string(text));
}

std::optional<YamlValue> detail::resolve_core_scalar(std::string_view type, std::string_view text) {
  if (type == "str") return YamlValue::text(std::string(text));
  if (type == "null") return is_null_word(text) ? std::optional(YamlValue{}) : std::nullopt;
  if (type == "bool") {
    auto b = bool_word(text);
    return b ? std::optional(YamlValue::boolean(*b)) : std::nullopt;
  }
  if (type == "int") return core_integer(text);
  if (type == "float") return core_float(text);
  return std::nullopt;
}

}  // namespace tarvo::core
