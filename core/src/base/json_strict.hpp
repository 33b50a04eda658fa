#pragma once
// The machinery of the strict JSON reader, for readers whose rule on repeated keys is not the
// house rule (every key of every object once). nlohmann's SAX parser does the grammar; the
// builder here makes the value and adds the checks the parser does not make (depth, BOM, NUL,
// trailing content reported as such), and asks a key rule about every key.
//
// A key rule is a class with
//   struct Scope;  // what the rule keeps per open object or array
//   Scope open(const Scope* parent, const J* parent_container, const std::string& pending_key);
//     // a container is opened: parent null for the root; `pending_key` is the key it is the
//     // value of when the parent is an object (in an array, the parent's size is its index)
//   KeyCheck check(Scope& scope, const J& object, const std::string& key);
// A key answered `repeat_ignored` has its later value replace the earlier one.
//
// read_json_with_key_rule answers a failure as its kind and byte, for readers that word their
// own refusals; parse_json_with_key_rule answers it as a core error.

#include <cstdint>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace tarvo::core::detail {

enum class KeyCheck : std::uint8_t { fresh, repeat_ignored, refused };

enum class JsonFault : std::uint8_t {
  byte_order_mark,
  invalid_utf8,
  empty_input,
  nul_byte,
  syntax,
  trailing_content,
  too_deep,
  refused_key,
  other,
};

struct JsonFailure {
  JsonFault fault = JsonFault::other;
  std::size_t byte = 0;  // where the reading stopped (the parser's count of bytes read)
  std::string detail;    // the fault in words, with its byte
};

struct JsonReadRules {
  // false: ill-formed UTF-8 is left to the parser, which refuses it as a syntax error at the
  // byte where it meets it (only inside a text can such bytes be read at all).
  bool check_utf8_first = true;
  // true: nesting beyond the bound is refused once the whole text has been read (the deeper
  // part is read without being kept), so a later syntax error is the one reported.
  bool depth_after_reading = false;
};

template <typename J, typename KeyRule>
class StrictBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  StrictBuilder(KeyRule& rule, std::size_t max_depth, bool depth_after_reading = false)
      : rule_(rule), max_depth_(max_depth), depth_after_reading_(depth_after_reading) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(number_integer_t v) { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
  bool string(string_t& v) { return put(J(std::move(v))); }
  bool binary(binary_t&) { return refuse(JsonFault::other, "binary value"); }

  bool start_object(std::size_t) { return open(J::object()); }
  bool start_array(std::size_t) { return open(J::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    if (skipped_ > 0) return true;
    Frame& frame = frames_.back();
    const KeyCheck check = rule_.check(frame.scope, *frame.container, k);
    if (check == KeyCheck::refused) return refuse(JsonFault::refused_key, fmt::format("repeated key \"{}\"", k));
    repeat_ = check == KeyCheck::repeat_ignored;
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (detail_.empty()) {
      fault_ = complete_ ? JsonFault::trailing_content : JsonFault::syntax;
      byte_ = position;
      detail_ = complete_ ? fmt::format("trailing content at byte {}", position)
                          : fmt::format("syntax error at byte {}: {}", position, ex.what());
    }
    return false;
  }

  J take() { return std::move(root_); }
  const std::string& detail() const { return detail_; }
  JsonFault fault() const { return fault_; }
  std::size_t byte() const { return byte_; }
  // Nesting went beyond the bound (only when that is refused after reading).
  bool too_deep() const { return too_deep_; }
  std::string depth_detail() const { return fmt::format("too deeply nested (more than {} levels)", max_depth_); }

 private:
  using Scope = typename KeyRule::Scope;
  struct Frame {
    J* container;
    Scope scope;
  };

  bool refuse(JsonFault fault, std::string detail) {
    if (detail_.empty()) {
      fault_ = fault;
      detail_ = std::move(detail);
    }
    return false;
  }

  // Places a value in the open container (or as the root); returns where it now lives.
  J* place(J&& value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    J& parent = *frames_.back().container;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    if (repeat_) {
      J& slot = parent[pending_key_];
      slot = std::move(value);
      return &slot;
    }
    auto [it, inserted] = parent.emplace(std::move(pending_key_), std::move(value));
    (void)inserted;  // the rule has seen to it that the key is new
    return &it.value();
  }

  bool put(J&& value) {
    if (skipped_ > 0) return true;
    place(std::move(value));
    if (frames_.empty()) complete_ = true;
    return true;
  }

  bool open(J&& value) {
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    if (frames_.size() >= max_depth_) {
      if (!depth_after_reading_) return refuse(JsonFault::too_deep, depth_detail());
      too_deep_ = true;
      skipped_ = 1;
      return true;
    }
    Scope scope = frames_.empty() ? rule_.open(nullptr, nullptr, pending_key_)
                                  : rule_.open(&frames_.back().scope, frames_.back().container, pending_key_);
    J* where = place(std::move(value));
    frames_.push_back(Frame{where, std::move(scope)});
    return true;
  }

  bool close() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    frames_.pop_back();
    if (frames_.empty()) complete_ = true;
    return true;
  }

  KeyRule& rule_;
  std::size_t max_depth_;
  bool depth_after_reading_;
  std::size_t skipped_ = 0;  // containers open below the bound, read but not kept
  bool too_deep_ = false;
  JsonFault fault_ = JsonFault::other;
  std::size_t byte_ = 0;
  J root_;
  std::vector<Frame> frames_;
  string_t pending_key_;
  bool repeat_ = false;
  bool complete_ = false;
  std::string detail_;
};

// Exactly one JSON value of `text` under the key rule, or why not.
template <typename J, typename KeyRule>
std::expected<J, JsonFailure> read_json_with_key_rule(std::string_view text, const JsonReadOptions& options,
                                                      KeyRule& rule, JsonReadRules rules = {}) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  auto refuse = [](JsonFault fault, std::string detail, std::size_t byte = 0) {
    return std::unexpected(JsonFailure{fault, byte, std::move(detail)});
  };
  if (text.starts_with(kBom)) {
    if (!options.allow_bom) return refuse(JsonFault::byte_order_mark, "byte order mark");
    text.remove_prefix(kBom.size());
    // nlohmann would silently skip a second mark.
    if (text.starts_with(kBom)) return refuse(JsonFault::byte_order_mark, "byte order mark after the byte order mark");
  }
  if (rules.check_utf8_first && !is_valid_utf8(text)) return refuse(JsonFault::invalid_utf8, "invalid utf-8");
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return refuse(JsonFault::empty_input, "empty input");
  // nlohmann's lexer takes a NUL byte for the end of the input; JSON allows none anywhere.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return refuse(JsonFault::nul_byte, fmt::format("syntax error at byte {}: NUL byte", nul), nul);
  }

  StrictBuilder<J, KeyRule> builder(rule, options.max_depth, rules.depth_after_reading);
  bool ok = false;
  try {
    ok = J::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                      /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& ex) {  // the parser reports through the handler; this is a safety net
    return refuse(JsonFault::other, fmt::format("parser failure: {}", ex.what()));
  }
  if (!ok) {
    if (builder.detail().empty()) return refuse(JsonFault::syntax, "syntax error");
    return refuse(builder.fault(), builder.detail(), builder.byte());
  }
  if (builder.too_deep()) return refuse(JsonFault::too_deep, builder.depth_detail());
  return builder.take();
}

// The same, every failure `options.error` with `what` and the kind of failure as its detail.
template <typename J, typename KeyRule>
Result<J> parse_json_with_key_rule(std::string_view text, const JsonReadOptions& options, KeyRule& rule,
                                   std::string_view what) {
  auto value = read_json_with_key_rule<J>(text, options, rule);
  if (!value) return fail(options.error, fmt::format("{}: {}", what, value.error().detail));
  return std::move(*value);
}

}  // namespace tarvo::core::detail
