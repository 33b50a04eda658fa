#include "content/frontmatter/yaml_simple.hpp"

#include <utility>
#include <vector>

#include "base/utf8.hpp"

namespace tarvo::core::detail {
namespace {

// More entries than this are left to the full reader, whose repeated-key check is hashed.
constexpr std::size_t kMaxSimpleEntries = 64;
constexpr std::size_t kMaxKeyLength = 64;

// What a YAML stream may hold as it is: printable characters and the line feed. The byte order
// mark and the line breaks of YAML 1.1 are left to the full reader, which knows what to make of
// them; so are tabs and carriage returns, which change what white space means.
bool is_simple_text(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return false;
      ++pos;
      continue;
    }
    const Utf8Sequence sequence = decode_utf8(text, pos);
    if (!sequence.valid) return false;
    const char32_t cp = sequence.code_point;
    if (cp < 0xA0 || cp == 0xFEFF || cp == 0x2028 || cp == 0x2029 || (cp >= 0xD800 && cp <= 0xDFFF) ||
        cp == 0xFFFE || cp == 0xFFFF)
      return false;
    pos += sequence.length;
  }
  return true;
}

bool is_key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_key_char(char c) { return is_key_start(c) || (c >= '0' && c <= '9') || c == '-'; }

// Characters that would make a plain scalar mean something else where they start it.
bool starts_otherwise(char c) {
  switch (c) {
    case '-': case '?': case ':': case ',': case '[': case ']': case '{': case '}': case '#': case '&':
    case '*': case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`': case ' ':
      return true;
    default: return false;
  }
}

// Characters left out of plain scalars anywhere: comments, mapping values, flow indicators,
// quotes and escapes. Flow lists also end their items at a comma.
bool plain_char(char c, bool in_flow) {
  switch (c) {
    case '#': case ':': case '[': case ']': case '{': case '}': case '"': case '\\': return false;
    case ',': return !in_flow;
    default: return true;
  }
}

std::string_view without_trailing_spaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

void skip_spaces(std::string_view line, std::size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
}

bool only_spaces_from(std::string_view line, std::size_t at) {
  skip_spaces(line, at);
  return at == line.size();
}

// A double-quoted scalar without escapes at `at` (its opening quote), ending on this line.
std::optional<YamlValue> quoted_scalar(std::string_view line, std::size_t& at) {
  const std::size_t close = line.find('"', at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view content = line.substr(at + 1, close - at - 1);
  if (content.find('\\') != std::string_view::npos) return std::nullopt;
  at = close + 1;
  return YamlValue::text(std::string(content));
}

// A plain scalar at `at`, up to the line's end or, in a flow list, to the next comma or bracket.
std::optional<YamlValue> plain_scalar(std::string_view line, std::size_t& at, bool in_flow) {
  if (at >= line.size() || starts_otherwise(line[at])) return std::nullopt;
  const std::size_t start = at;
  while (at < line.size() && plain_char(line[at], in_flow)) ++at;
  const std::string_view text = without_trailing_spaces(line.substr(start, at - start));
  if (text.empty()) return std::nullopt;
  return resolve_plain_scalar(text);
}

std::optional<YamlValue> scalar(std::string_view line, std::size_t& at, bool in_flow) {
  if (at < line.size() && line[at] == '"') return quoted_scalar(line, at);
  return plain_scalar(line, at, in_flow);
}

// A flow list of scalars at `at` (its opening bracket), ending on this line.
std::optional<YamlValue> flow_list(std::string_view line, std::size_t& at) {
  std::vector<YamlValue> items;
  ++at;
  skip_spaces(line, at);
  if (at < line.size() && line[at] == ']') {
    ++at;
    return YamlValue::list();
  }
  for (;;) {
    auto item = scalar(line, at, true);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
    skip_spaces(line, at);
    if (at >= line.size()) return std::nullopt;
    if (line[at] == ']') {
      ++at;
      return YamlValue::list(std::move(items));
    }
    if (line[at] != ',') return std::nullopt;
    ++at;
    skip_spaces(line, at);
  }
}

std::optional<YamlEntry> entry(std::string_view line) {
  if (!is_key_start(line.front())) return std::nullopt;
  std::size_t at = 1;
  while (at < line.size() && is_key_char(line[at])) ++at;
  if (at > kMaxKeyLength || at >= line.size() || line[at] != ':') return std::nullopt;
  YamlEntry result{resolve_plain_scalar(line.substr(0, at)), YamlValue{}};
  ++at;
  if (at == line.size()) return result;
  if (line[at] != ' ') return std::nullopt;
  skip_spaces(line, at);
  // Nothing but spaces after the colon, as the head writer leaves an empty key: null.
  if (at == line.size()) {
    result.value = resolve_plain_scalar("");
    return result;
  }
  std::optional<YamlValue> value;
  if (line[at] == '[') value = flow_list(line, at);
  else if (line[at] == '"') value = quoted_scalar(line, at);
  else value = plain_scalar(line, at, false);
  if (!value || !only_spaces_from(line, at)) return std::nullopt;
  result.value = std::move(*value);
  return result;
}

}  // namespace

std::optional<YamlValue> read_simple_yaml_mapping(std::string_view text) {
  if (!is_simple_text(text)) return std::nullopt;
  std::vector<YamlEntry> entries;
  entries.reserve(16);
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    auto found = entry(line);
    // A repeated key is left to the full reader, which names it in its refusal.
    if (!found || entries.size() == kMaxSimpleEntries) return std::nullopt;
    for (const YamlEntry& earlier : entries)
      if (earlier.key == found->key) return std::nullopt;
    entries.push_back(std::move(*found));
  }
  if (entries.empty()) return std::nullopt;
  return YamlValue::mapping(std::move(entries));
}

}  // namespace tarvo::core::detail
