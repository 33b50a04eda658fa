#include "content/frontmatter/reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/core.h>

#include "content/frontmatter/head.hpp"
#include "base/text.hpp"

namespace tarvo::core {

std::optional<FrontMatterView> find_front_matter(std::string_view text) {
  std::size_t head_start;
  if (text.starts_with("---\n")) head_start = 4;
  else if (text.starts_with("---\r\n")) head_start = 5;
  else return std::nullopt;

  for (std::size_t from = head_start;;) {
    std::size_t pos = text.find("---", from);
    if (pos == std::string_view::npos) return std::nullopt;
    std::size_t after = pos + 3;
    bool at_line_start = pos == head_start || text[pos - 1] == '\n';
    bool ends_line = after == text.size() || text[after] == '\n' || text[after] == '\r';
    if (at_line_start && ends_line) {
      if (text.substr(after, 2) == "\r\n") after += 2;
      else if (after < text.size()) after += 1;
      return FrontMatterView{text.substr(head_start, pos - head_start), text.substr(after)};
    }
    from = after;
  }
}

FrontMatterSplit split_front_matter(std::string_view text) {
  auto found = find_front_matter(text);
  if (!found) return {std::string(), std::string(text)};
  std::size_t body_start = text.size() - found->body.size();
  return {std::string(text.substr(0, body_start)), std::string(found->body)};
}

std::optional<DocumentMetaField> match_document_meta_field(std::string_view key) {
  for (std::size_t i = 0; i < kDocumentMetaFieldCount; ++i) {
    auto field = static_cast<DocumentMetaField>(i);
    if (document_meta_key(field) == key) return field;
  }
  return std::nullopt;
}

namespace {

// Shortest round-trip digits laid out as fixed notation for 1e-5 <= |v| < 1e16 and as
// exponent notation ("1e16", "1.5e-7") outside it.
std::string float_text(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value < 0 ? "-.inf" : ".inf";
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  if (ec != std::errc()) return "0.0";  // cannot happen: the buffer holds any double
  std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point > 0 && point <= 16) {
    if (length <= point) {
      out += digits;
      out.append(static_cast<std::size_t>(point - length), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(point));
    }
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

// The texts of a list's scalar items; items without a text are left out.
std::vector<std::string> item_texts(const YamlValue& list) {
  std::vector<std::string> texts;
  for (const YamlValue& item : list.items())
    if (auto text = yaml_scalar_text(item)) texts.push_back(std::move(*text));
  return texts;
}

std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += texts[i];
  }
  return out;
}

std::unexpected<Error> invalid(std::string detail) { return fail(CoreErrorCode::frontmatter_invalid, std::move(detail)); }

// A text key's value: null is absent; numbers, booleans and lists become texts; a tag around a
// text is dropped; anything else cannot be a text.
Result<std::optional<std::string>> text_field_value(const YamlValue& value, std::string_view key) {
  switch (value.kind()) {
    case YamlValue::Kind::null: return std::nullopt;
    case YamlValue::Kind::list: return join(item_texts(value));
    case YamlValue::Kind::boolean:
    case YamlValue::Kind::integer:
    case YamlValue::Kind::floating:
    case YamlValue::Kind::text: return yaml_scalar_text(value);
    case YamlValue::Kind::mapping:
    case YamlValue::Kind::tagged: break;
  }
  const YamlValue& untagged = value.untagged();
  if (untagged.is_text()) return untagged.as_text();
  return invalid(fmt::format("the value of '{}' is not a text", key));
}

std::vector<std::string> list_field_value(const YamlValue& value) {
  switch (value.kind()) {
    case YamlValue::Kind::list: return item_texts(value);
    case YamlValue::Kind::boolean:
    case YamlValue::Kind::integer:
    case YamlValue::Kind::floating:
    case YamlValue::Kind::text: return {*yaml_scalar_text(value)};
    default: return {};
  }
}

}  // namespace

std::optional<std::string> yaml_scalar_text(const YamlValue& value) {
  switch (value.kind()) {
    case YamlValue::Kind::text: return value.as_text();
    case YamlValue::Kind::boolean: return value.as_bool() ? "true" : "false";
    case YamlValue::Kind::integer: {
      auto i = value.as_integer();
      return (i.negative ? "-" : "") + std::to_string(i.magnitude);
    }
    case YamlValue::Kind::floating: return float_text(value.as_double());
    default: return std::nullopt;
  }
}

namespace detail {

Result<DocumentMeta> parse_head(std::string_view head) {
  DocumentMeta meta;
  if (trim_unicode_whitespace(head).empty()) return meta;
  YamlValue root = TRY(parse_yaml_document(head));
  if (!root.is_mapping()) return meta;

  std::array<bool, kDocumentMetaFieldCount> seen{};
  for (const YamlEntry& entry : root.entries()) {
    const YamlValue& key = entry.key.untagged();
    if (!key.is_text()) return invalid("a key of the head is not a text");
    auto field = match_document_meta_field(key.as_text());
    if (!field) continue;
    auto index = static_cast<std::size_t>(*field);
    if (seen[index]) return invalid(fmt::format("'{}' is given twice", key.as_text()));
    seen[index] = true;
    if (auto* list = document_meta_list(meta, *field)) {
      *list = list_field_value(entry.value);
    } else {
      *document_meta_text(meta, *field) = TRY(text_field_value(entry.value, key.as_text()));
    }
  }
  return meta;
}

}  // namespace detail

Result<ParsedDocument> parse_document(std::string_view text) {
  auto found = find_front_matter(text);
  if (!found) return ParsedDocument{DocumentMeta{}, std::string(text)};
  DocumentMeta meta = TRY(detail::parse_head(found->head));
  return ParsedDocument{std::move(meta), std::string(found->body)};
}

DocumentMeta parse_document_lenient(std::string_view text) {
  auto found = find_front_matter(text);
  if (!found) return {};
  auto meta = detail::parse_head(found->head);
  return meta ? std::move(*meta) : DocumentMeta{};
}

}  // namespace tarvo::core
