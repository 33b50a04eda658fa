/*
 * Turns one YAML document into a tree of YamlValue nodes, the head text going through libyaml as a
 * stream of events. parse_yaml_document pulls the events in a loop and hands each one first to the
 * syntax checks and then to TreeBuilder, and the first failure ends the parse with
 * frontmatter_invalid. TreeBuilder keeps the open collections on a stack; a finished node goes
 * into the collection on top, or becomes the root when none is open. Plain scalars get their type
 * from their spelling, quoted and block ones stay text unless a tag says otherwise. Equality and
 * hash_value have to agree, because duplicate mapping keys are found by hash first and equality
 * second.
 */
#include "frontmatter/yaml_tree.hpp"

#include "frontmatter/yaml_checks.hpp"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include <fmt/core.h>
#include <locale.h>
#include <yaml.h>

namespace tarvo::core {

// ---- YamlValue -------------------------------------------------------------------------------

YamlValue YamlValue::boolean(bool value) {
  YamlValue v;
  v.kind_ = Kind::boolean;
  v.bool_ = value;
  return v;
}

YamlValue YamlValue::integer(YamlInteger value) {
  YamlValue v;
  v.kind_ = Kind::integer;
  // Zero never carries a sign, so `-0` and `0` give the same value. hash_value mixes the sign flag
  // in, so without this the two would hash differently and could stand as separate keys in one
  // mapping.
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

// Takes the entries as they come and does not look for repeated keys. For parsed text that
// uniqueness, which operator== relies on, is enforced by TreeBuilder::add.
YamlValue YamlValue::mapping(std::vector<YamlEntry> entries) {
  YamlValue v;
  v.kind_ = Kind::mapping;
  v.entries_ = std::move(entries);
  return v;
}

// A tagged node has no storage of its own: the tag sits in text_ and the wrapped value is the
// single element of items_. That is why operator== compares exactly these two fields for this
// kind.
YamlValue YamlValue::tagged(std::string tag, YamlValue inner) {
  YamlValue v;
  v.kind_ = Kind::tagged;
  v.text_ = std::move(tag);
  v.items_.push_back(std::move(inner));
  return v;
}

// Peels nested tags until a node without one is reached. The result refers into this tree, so it
// must not outlive it.
const YamlValue& YamlValue::untagged() const {
  const YamlValue* v = this;
  while (v->is_tagged()) v = &v->inner();
  return *v;
}

namespace {

// NaN counts as equal to NaN here, unlike the built-in comparison. Otherwise a mapping with `.nan`
// as a key would not equal its own copy, and a second `.nan` key would go unnoticed.
bool same_double(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Depends on the order of the calls, so lists with the same items in another order normally hash
// differently. Mappings need the opposite and get it by adding up their entries.
std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Consistent with operator==: equal values hash alike (entry order of mappings ignored,
// 0.0 and -0.0 alike, every NaN alike).
std::size_t hash_value(const YamlValue& v) {
  // The kind seeds the hash because operator== never treats two kinds as equal: integer 1, float
  // 1.0 and text "1" are three different keys.
  std::size_t h = static_cast<std::size_t>(v.kind()) * 0x100000001b3ULL;
  switch (v.kind()) {
    case YamlValue::Kind::null: return h;
    case YamlValue::Kind::boolean: return mix(h, v.as_bool() ? 1 : 0);
    case YamlValue::Kind::integer:
      return mix(mix(h, v.as_integer().negative ? 1 : 0), std::hash<std::uint64_t>{}(v.as_integer().magnitude));
    case YamlValue::Kind::floating: {
      double d = v.as_double();
      if (std::isnan(d)) return mix(h, 7);
      // -0.0 compares equal to 0.0, so this assignment replaces it with the positive zero and
      // drops the sign before hashing.
      if (d == 0.0) d = 0.0;
      return mix(h, std::hash<double>{}(d));
    }
    case YamlValue::Kind::text: return mix(h, std::hash<std::string>{}(v.as_text()));
    case YamlValue::Kind::list:
      for (const auto& item : v.items()) h = mix(h, hash_value(item));
      return h;
    case YamlValue::Kind::mapping: {
      std::size_t sum = 0;
      // Addition gives the same sum in whatever order the entries come, while mix ties each key to
      // its own value, so {a: 1, b: 2} and {a: 2, b: 1} normally differ.
      for (const auto& e : v.entries()) sum += mix(hash_value(e.key), hash_value(e.value));
      return mix(h, sum);
    }
    case YamlValue::Kind::tagged:
      return mix(mix(h, std::hash<std::string>{}(v.tag())), hash_value(v.inner()));
  }
  return h;
}

}  // namespace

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

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only these exact spellings count, so `nULL` stays text. The empty string is included because a
// key with nothing after it, as in `title:`, arrives as an empty plain scalar.
bool is_null_word(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Words such as `yes`, `no`, `on` and `off` are not booleans here and end up as text.
std::optional<bool> bool_word(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// False for an empty string, so a lone sign such as `+`, which leaves no digits, is not taken for
// a number.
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
    // Expects digits already checked against the base. Setting bit 0x20 lowers a letter's case, so
    // both 'F' and 'f' give 15.
    unsigned d = is_digit(c) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
    // Tests before multiplying, as the product itself could wrap. In base 10 with value
    // 1844674407370955161, a next digit of 5 just reaches UINT64_MAX and passes; for 6 the limit
    // drops to 1844674407370955160 and the number is refused.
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
    // A point needs a digit on at least one side: `.5` and `5.` are floats, a lone `.` is text.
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
  // Leftover characters rule the float out, so `1.2.3` and `10mm` stay text.
  return i == s.size();
}

// The process locale may use a decimal comma (the window sets it from the desktop); the
// scalars of the head always use a point.
double parse_c_double(std::string_view s) {
  // Built once on first use and kept for the life of the process.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod_l needs a terminating zero, which a string_view does not promise. A number too large
  // for a double, such as `1e999`, comes back as infinity.
  std::string copy(s);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

std::optional<YamlValue> special_float(std::string_view s) {
  // NaN is matched before a sign is stripped, so `-.nan` is not a float, whereas `-.inf` and
  // `+.inf` are.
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

// Reads `0o17` as 15, `0x1F` as 31 and `007` as decimal 7. The octal and hex forms take no sign,
// and beyond 64 bits they give nothing, so an untagged one falls through to text. A decimal that
// is too long returns a floating value, so callers cannot assume the integer kind.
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

// The order decides the type: integers go before floats because is_core_float also accepts bare
// digits, so `3` would otherwise become 3.0. Whatever matches none of the forms is kept as text,
// so this cannot fail.
YamlValue resolve_plain_scalar(std::string_view text) {
  if (is_null_word(text)) return YamlValue{};
  if (auto b = bool_word(text)) return YamlValue::boolean(*b);
  if (auto i = core_integer(text)) return std::move(*i);
  if (auto f = core_float(text)) return std::move(*f);
  return YamlValue::text(std::string(text));
}

// ---- the tree builder ------------------------------------------------------------------------

namespace {

struct ParserDeleter {
  // yaml_parser_delete frees what the parser holds but not the struct itself, which came from
  // `new`.
  void operator()(yaml_parser_t* p) const {
    yaml_parser_delete(p);
    delete p;
  }
};
// Frees one event at the end of its scope, on early returns too. Views taken from the event die
// with it, so the builder copies each text it keeps.
struct EventGuard {
  yaml_event_t event{};
  ~EventGuard() { yaml_event_delete(&event); }
};

// libyaml leaves an absent tag or anchor as a null pointer; it becomes an empty view, which the
// callers read as "none".
std::string_view as_view(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

std::unexpected<Error> invalid(std::string detail) { return fail(CoreErrorCode::frontmatter_invalid, std::move(detail)); }

// libyaml counts lines and columns from zero, people from one.
std::string where(const yaml_mark_t& mark) { return fmt::format("line {}, column {}", mark.line + 1, mark.column + 1); }

// An open list or mapping.
struct Frame {
  YamlValue value;
  std::string tag;     // a tag to wrap the value in when it closes; empty for none
  std::string anchor;  // the anchor to record when it closes; empty for none
  std::size_t nodes = 1;  // nodes in this subtree so far, aliases expanded
  // True between a key and its value. A mapping's children arrive in turn as key, value, key,
  // value, and this flag tells add which one it has been given.
  bool has_key = false;
  YamlValue key;
  std::unordered_multimap<std::size_t, std::size_t> key_index;  // key hash to entry index
};

// A finished copy of an anchored node with its expanded size, so an alias can be charged without
// walking the tree again.
struct Anchored {
  YamlValue value;
  std::size_t nodes = 0;
};

class TreeBuilder {
 public:
  explicit TreeBuilder(const YamlLimits& limits) : limits_(limits) {}

  // Expects events in libyaml's order, where each collection end matches an earlier start; close
  // relies on that when it takes the top of the stack.
  Result<void> on_event(const yaml_event_t& ev) {
    switch (ev.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_STREAM_END_EVENT:
      case YAML_NO_EVENT:
        return {};
      case YAML_DOCUMENT_START_EVENT:
        // The head is a single document, so the start of a second one is an error and not silently
        // ignored.
        if (documents_++ > 0) return invalid(fmt::format("a second document begins at {}", where(ev.start_mark)));
        return {};
      case YAML_DOCUMENT_END_EVENT:
        return {};
      case YAML_ALIAS_EVENT: return on_alias(ev);
      case YAML_SCALAR_EVENT: return on_scalar(ev);
      case YAML_SEQUENCE_START_EVENT:
        return open(YamlValue::list(), as_view(ev.data.sequence_start.tag), "tag:yaml.org,2002:seq",
                    as_view(ev.data.sequence_start.anchor), ev.start_mark);
      case YAML_MAPPING_START_EVENT:
        return open(YamlValue::mapping(), as_view(ev.data.mapping_start.tag), "tag:yaml.org,2002:map",
                    as_view(ev.data.mapping_start.anchor), ev.start_mark);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: return close();
    }
    return {};
  }

  // Moves the root out, so it can be called once, after the last event. Empty text produces no
  // document at all and fails here, while a bare `---` yields a null root.
  Result<YamlValue> finish() {
    if (documents_ == 0 || !root_) return invalid("the text holds no YAML document");
    return std::move(*root_);
  }

 private:
  Result<void> on_alias(const yaml_event_t& ev) {
    auto it = anchors_.find(std::string(as_view(ev.data.alias.anchor)));
    if (it == anchors_.end())
      return invalid(fmt::format("unknown alias *{} at {}", as_view(ev.data.alias.anchor), where(ev.start_mark)));
    // Charged before the copy is made, and added up over the whole document, so many small aliases
    // count as much as one large one. With `a: &x [1, 2, 3]` the list has 4 nodes; `b: [*x, *x]`
    // then adds 8 to this total and is itself 9 nodes big.
    alias_nodes_ += it->second.nodes;
    if (alias_nodes_ > limits_.max_alias_nodes)
      return invalid(fmt::format("aliases expand to more than {} nodes", limits_.max_alias_nodes));
    return add(YamlValue(it->second.value), it->second.nodes, ev.start_mark);
  }

  Result<void> on_scalar(const yaml_event_t& ev) {
    const auto& s = ev.data.scalar;
    std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
    std::string_view tag = as_view(s.tag);
    YamlValue value = TRY(scalar_value(text, tag, s.style == YAML_PLAIN_SCALAR_STYLE, ev.start_mark));
    std::string_view anchor = as_view(s.anchor);
    // Recorded after the tag was applied, so an alias repeats the typed value. An anchor name used
    // again replaces the earlier one for the aliases that follow.
    if (!anchor.empty()) anchors_[std::string(anchor)] = Anchored{value, 1};
    return add(std::move(value), 1, ev.start_mark);
  }

  static Result<YamlValue> scalar_value(std::string_view text, std::string_view tag, bool plain,
                                        const yaml_mark_t& mark) {
    if (tag.empty()) return plain ? resolve_plain_scalar(text) : YamlValue::text(std::string(text));
    // The lone `!` switches off type detection: `! 12` is the text "12".
    if (tag == "!") return YamlValue::text(std::string(text));
    if (!tag.starts_with(kCoreTagPrefix)) {
      YamlValue inner = plain ? resolve_plain_scalar(text) : YamlValue::text(std::string(text));
      return YamlValue::tagged(std::string(tag), std::move(inner));
    }
    std::string_view type = tag.substr(kCoreTagPrefix.size());
    std::optional<YamlValue> value;
    // A core tag goes by the text and ignores the quoting, so `!!int "12"` is the integer 12. If
    // the text does not fit the type, value stays empty and the error below is returned.
    if (type == "str") value = YamlValue::text(std::string(text));
    else if (type == "null") value = is_null_word(text) ? std::optional(YamlValue{}) : std::nullopt;
    else if (type == "bool") {
      if (auto b = bool_word(text)) value = YamlValue::boolean(*b);
    } else if (type == "int") value = core_integer(text);
    else if (type == "float") value = core_float(text);
    else if (type == "seq" || type == "map") {
      return invalid(fmt::format("!!{} on a scalar at {}", type, where(mark)));
    } else {
      // Tags of the YAML 1.1 type repository (!!binary, !!timestamp, ...) are not core tags.
      YamlValue inner = plain ? resolve_plain_scalar(text) : YamlValue::text(std::string(text));
      return YamlValue::tagged(std::string(tag), std::move(inner));
    }
    if (!value) return invalid(fmt::format("'{}' is no !!{} at {}", text, type, where(mark)));
    return std::move(*value);
  }

  Result<void> open(YamlValue value, std::string_view tag, std::string_view own_core_tag, std::string_view anchor,
                    const yaml_mark_t& mark) {
    if (stack_.size() >= limits_.max_depth)
      return invalid(fmt::format("nested deeper than {} levels at {}", limits_.max_depth, where(mark)));
    Frame frame;
    frame.value = std::move(value);
    // A collection's own core tag and the lone `!` add nothing, so they are dropped: `!!seq [a]`
    // equals `[a]`. Another core type, such as `!!map` on a list, is refused, and any other tag is
    // kept for close to wrap around the value.
    if (!tag.empty() && tag != "!" && tag != own_core_tag) {
      if (tag.starts_with(kCoreTagPrefix) && is_core_type(tag.substr(kCoreTagPrefix.size())))
        return invalid(fmt::format("!!{} on a collection at {}", tag.substr(kCoreTagPrefix.size()), where(mark)));
      frame.tag = std::string(tag);
    }
    frame.anchor = std::string(anchor);
    stack_.push_back(std::move(frame));
    return {};
  }

  static bool is_core_type(std::string_view type) {
    return type == "str" || type == "null" || type == "bool" || type == "int" || type == "float" ||
           type == "seq" || type == "map";
  }

  // Wraps the tag first and records the anchor second, so aliases repeat the tag as well. As the
  // anchor is known only from here on, an alias inside its own collection cannot refer to it, and
  // the tree never contains itself.
  Result<void> close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    YamlValue value = std::move(frame.value);
    if (!frame.tag.empty()) value = YamlValue::tagged(std::move(frame.tag), std::move(value));
    if (!frame.anchor.empty()) anchors_[frame.anchor] = Anchored{value, frame.nodes};
    return add(std::move(value), frame.nodes, {});
  }

  // Places a finished node into the open collection, or makes it the document's root.
  Result<void> add(YamlValue value, std::size_t nodes, const yaml_mark_t& mark) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return {};
    }
    Frame& parent = stack_.back();
    // Passes the subtree's size upwards, keys and expanded aliases included, so that an anchor on
    // the parent is charged in full.
    parent.nodes += nodes;
    YamlValue& target = parent.value;
    if (target.is_list()) {
      target.items().push_back(std::move(value));
      return {};
    }
    if (!parent.has_key) {
      std::size_t h = hash_value(value);
      auto [first, last] = parent.key_index.equal_range(h);
      const auto& entries = target.entries();
      // Equal hashes only make candidates; the comparison decides, so two different keys that
      // share a hash are both accepted.
      for (auto it = first; it != last; ++it)
        if (entries[it->second].key == value)
          return invalid(fmt::format("the key '{}' is given twice (at {})", describe_key(value), where(mark)));
      // The entry does not exist yet: entries.size() is the index it gets once its value arrives.
      // This holds because no other key can be added to this mapping in between.
      parent.key_index.emplace(h, entries.size());
      parent.key = std::move(value);
      parent.has_key = true;
      return {};
    }
    target.entries().push_back(YamlEntry{std::move(parent.key), std::move(value)});
    parent.key = YamlValue{};
    parent.has_key = false;
    return {};
  }

  static std::string describe_key(const YamlValue& key) {
    const YamlValue& k = key.untagged();
    return k.is_text() ? k.as_text() : std::string("(a non-text key)");
  }

  // Held by reference, so the limits must outlive the builder.
  const YamlLimits& limits_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::optional<YamlValue> root_;
  std::size_t alias_nodes_ = 0;
  int documents_ = 0;
};

// libyaml loses a last line of spaces that has no line break ("|\n  x\n   " reads as "x\n"
// instead of "x\n \n"); with the break added it reads the line as YAML means it.
std::string with_final_break_after_blank_line(std::string_view text) {
  std::size_t last = text.find_last_of("\r\n");
  std::string_view tail = last == std::string_view::npos ? text : text.substr(last + 1);
  // An empty result means "no change needed", which covers text that ends in a line break or whose
  // last line has something other than spaces and tabs.
  if (tail.empty() || tail.find_first_not_of(" \t") != std::string_view::npos) return {};
  std::string fixed(text);
  fixed += '\n';
  return fixed;
}

}  // namespace

Result<YamlValue> parse_yaml_document(std::string_view text, const YamlLimits& limits) {
  // Must live until the parse is over: text may point into it, and libyaml reads its input in
  // place without copying it.
  std::string fixed = with_final_break_after_blank_line(text);
  if (!fixed.empty()) text = fixed;

  std::unique_ptr<yaml_parser_t, ParserDeleter> parser(new yaml_parser_t{});
  if (!yaml_parser_initialize(parser.get())) return invalid("the YAML reader could not start");
  // The head is UTF-8 by definition; never guess UTF-16 from its first bytes.
  yaml_parser_set_encoding(parser.get(), YAML_UTF8_ENCODING);
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());

  TreeBuilder builder(limits);
  detail::YamlSyntaxChecks checks(text);
  for (;;) {
    EventGuard guard;
    if (!yaml_parser_parse(parser.get(), &guard.event)) {
      const yaml_parser_t& p = *parser;
      // Some libyaml failures carry only a context and no problem, so the position comes from
      // whichever is present.
      const yaml_mark_t& mark = p.problem ? p.problem_mark : p.context_mark;
      return invalid(fmt::format("{}{}{} at {}", p.context ? p.context : "", p.context ? ": " : "",
                                 p.problem ? p.problem : "syntax error", where(mark)));
    }
    // The checks see each event before the builder does, so when both would object to the same
    // event, the checks' error is the one reported.
    TRY_VOID(checks.on_event(guard.event));
    TRY_VOID(builder.on_event(guard.event));
    if (guard.event.type == YAML_STREAM_END_EVENT) break;
  }
  return builder.finish();
}

}  // namespace tarvo::core
