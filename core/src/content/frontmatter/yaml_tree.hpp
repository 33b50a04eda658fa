#pragma once
// One YAML document read into a generic value tree.
//
// libyaml does the syntax; this module builds the tree from its events and gives plain
// scalars their YAML 1.2 core-schema meaning (so "yes", "on" and dates stay texts). A mapping
// that names the same key twice is refused, nesting and alias expansion are bounded, and a
// stream must hold exactly one document.
//
// Tags: the core tags (!!str, !!null, !!bool, !!int, !!float, !!seq, !!map) and the
// non-specific tag "!" are resolved, not kept: `!!str 1.0` is the text "1.0", `!!int x` is an
// error. Any other tag gives a tagged value around the node as it would read untagged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::core {

// An integer of the core schema within 64 bits of magnitude; -0 is kept as 0.
struct YamlInteger {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool operator==(const YamlInteger&) const = default;
};

struct YamlEntry;

class YamlValue {
 public:
  enum class Kind : std::uint8_t { null, boolean, integer, floating, text, list, mapping, tagged };

  YamlValue();  // null
  // Out of line: YamlEntry is incomplete here.
  ~YamlValue();
  YamlValue(const YamlValue&);
  YamlValue(YamlValue&&) noexcept;
  YamlValue& operator=(const YamlValue&);
  YamlValue& operator=(YamlValue&&) noexcept;

  static YamlValue boolean(bool value);
  static YamlValue integer(YamlInteger value);
  static YamlValue floating(double value);
  static YamlValue text(std::string value);
  static YamlValue list();
  static YamlValue list(std::vector<YamlValue> items);
  static YamlValue mapping();
  static YamlValue mapping(std::vector<YamlEntry> entries);
  static YamlValue tagged(std::string tag, YamlValue inner);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_text() const { return kind_ == Kind::text; }
  bool is_list() const { return kind_ == Kind::list; }
  bool is_mapping() const { return kind_ == Kind::mapping; }
  bool is_tagged() const { return kind_ == Kind::tagged; }

  // Valid only for the matching kind.
  bool as_bool() const { return bool_; }
  YamlInteger as_integer() const { return integer_; }
  double as_double() const { return double_; }
  const std::string& as_text() const { return text_; }
  const std::string& tag() const { return text_; }  // tagged values
  const std::vector<YamlValue>& items() const { return items_; }  // lists
  const std::vector<YamlEntry>& entries() const { return entries_; }  // mappings
  const YamlValue& inner() const { return items_.front(); }  // tagged values
  std::vector<YamlValue>& items() { return items_; }
  std::vector<YamlEntry>& entries() { return entries_; }

  // The value with every tag around it removed.
  const YamlValue& untagged() const;

  // Structural equality, as used for repeated keys: numbers of different kinds differ (1 and
  // 1.0 are two keys), NaN equals NaN, mappings compare without regard to entry order.
  bool operator==(const YamlValue& other) const;

 private:
  Kind kind_ = Kind::null;
  bool bool_ = false;
  YamlInteger integer_;
  double double_ = 0.0;
  std::string text_;
  std::vector<YamlValue> items_;
  std::vector<YamlEntry> entries_;
};

struct YamlEntry {
  YamlValue key;
  YamlValue value;
};

struct YamlLimits {
  std::size_t max_depth = 128;  // lists and mappings nested deeper are refused
  // Nodes that aliases may add in total; keeps "billion laughs" heads from exhausting memory.
  std::size_t max_alias_nodes = 100'000;
};

// Reads exactly one YAML document. Fails with frontmatter_invalid (detail: libyaml's message
// with line and column, or the rule broken) on a syntax error, an empty stream, a second
// document, a repeated key, an unknown alias, a core tag whose scalar does not fit it, a raw
// NEL, LS or PS character (line breaks to libyaml, not to YAML 1.2), and at the limits.
Result<YamlValue> parse_yaml_document(std::string_view text, const YamlLimits& limits = {});

// The core-schema value of a plain scalar with no tag: null, boolean, integer, float or text.
YamlValue resolve_plain_scalar(std::string_view text);

namespace detail {
// A scalar under the core tag !!<type> (str, null, bool, int or float); nothing when the text
// is no value of that type.
std::optional<YamlValue> resolve_core_scalar(std::string_view type, std::string_view text);
// Consistent with YamlValue's operator==.
std::size_t hash_yaml_value(const YamlValue& value);
}  // namespace detail

}  // namespace tarvo::core
