// Strict JSON reading on top of nlohmann's SAX parser: the parser does the grammar, this file
// builds the value and adds the checks the parser does not make (repeated keys, depth, BOM,
// trailing content reported as such).

#include <type_traits>
#include <unordered_set>

#include <fmt/format.h>

#include "util/json.hpp"
#include "util/text.hpp"

namespace tarvo::core {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Builds a value of type J from SAX events; stops at the first event our rules refuse.
template <typename J>
class StrictBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(number_integer_t v) { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
  bool string(string_t& v) { return put(J(std::move(v))); }
  bool binary(binary_t&) { return refuse("binary value"); }

  bool start_object(std::size_t) { return open(J::object()); }
  bool start_array(std::size_t) { return open(J::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    if (!is_new_key(k)) return refuse(fmt::format("repeated key \"{}\"", k));
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (detail_.empty()) {
      detail_ = complete_ ? fmt::format("trailing content at byte {}", position)
                          : fmt::format("syntax error at byte {}: {}", position, ex.what());
    }
    return false;
  }

  J take() { return std::move(root_); }
  const std::string& detail() const { return detail_; }

 private:
  struct Frame {
    J* container;
    std::unordered_set<std::string> keys;  // keys seen so far, for the ordered kind only
  };

  // The sorted kind answers from its own map; the ordered kind's lookup is linear, so it keeps
  // a hash set per open object instead.
  bool is_new_key(const string_t& k) {
    Frame& frame = frames_.back();
    if constexpr (std::is_same_v<J, OrderedJson>) {
      return frame.keys.insert(k).second;
    } else {
      return !frame.container->contains(k);
    }
  }

  bool refuse(std::string detail) {
    if (detail_.empty()) detail_ = std::move(detail);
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
    auto [it, inserted] = parent.emplace(std::move(pending_key_), std::move(value));
    (void)inserted;  // uniqueness was checked in key()
    return &it.value();
  }

  bool put(J&& value) {
    place(std::move(value));
    if (frames_.empty()) complete_ = true;
    return true;
  }

  bool open(J&& value) {
    if (frames_.size() >= max_depth_) return refuse(fmt::format("too deeply nested (more than {} levels)", max_depth_));
    J* where = place(std::move(value));
    frames_.push_back(Frame{where, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    if (frames_.empty()) complete_ = true;
    return true;
  }

  std::size_t max_depth_;
  J root_;
  std::vector<Frame> frames_;
  string_t pending_key_;
  bool complete_ = false;
  std::string detail_;
};

bool only_json_whitespace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

template <typename J>
Result<J> parse_strict(std::string_view text, const JsonReadOptions& options) {
  auto refuse = [&](std::string detail) { return fail(options.error, "json: " + detail); };
  if (text.starts_with(kBom)) {
    if (!options.allow_bom) return refuse("byte order mark");
    text.remove_prefix(kBom.size());
    // nlohmann would silently skip a second mark.
    if (text.starts_with(kBom)) return refuse("byte order mark after the byte order mark");
  }
  if (!is_valid_utf8(text)) return refuse("invalid utf-8");
  if (only_json_whitespace(text)) return refuse("empty input");
  // nlohmann's lexer takes a NUL byte for the end of the input; JSON allows none anywhere.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return refuse(fmt::format("syntax error at byte {}: NUL byte", nul));
  }

  StrictBuilder<J> builder(options.max_depth);
  bool ok = false;
  try {
    ok = J::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& ex) {  // the parser reports through the handler; this is a safety net
    return refuse(fmt::format("parser failure: {}", ex.what()));
  }
  if (!ok) return refuse(builder.detail().empty() ? std::string("syntax error") : builder.detail());
  return builder.take();
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text, const JsonReadOptions& options) {
  return parse_strict<Json>(text, options);
}

Result<OrderedJson> parse_json_strict_ordered(std::string_view text, const JsonReadOptions& options) {
  return parse_strict<OrderedJson>(text, options);
}

}  // namespace tarvo::core
