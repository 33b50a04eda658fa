// The one-pass JSON writer.

#include "base/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "base/utf8.hpp"

namespace tarvo::core {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

template <typename Number>
void append_integer(std::string& out, Number number) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  out.append(buffer, end);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII that stands as it is go in whole: most text is such runs.
    std::size_t plain = i;
    while (plain < text.size()) {
      const auto b = static_cast<unsigned char>(text[plain]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++plain;
    }
    out.append(text.data() + i, plain - i);
    i = plain;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Each byte of an ill-formed sequence becomes one U+FFFD.
      const Utf8Sequence sequence = decode_utf8(text, i);
      if (!sequence.valid) {
        out.append(kReplacementUtf8);
        ++i;
      } else {
        out.append(text.substr(i, sequence.length));
        i += sequence.length;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHexDigits[c >> 4]);
          out.push_back(kHexDigits[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void JsonWriter::begin_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (need_comma_) out_.push_back(',');
  if (pretty_ && depth_ > 0) {
    out_.push_back('\n');
    out_.append(2 * depth_, ' ');
  }
}

void JsonWriter::close(char bracket) {
  --depth_;
  // An empty container stays on one line: "{}", "[]".
  if (pretty_ && need_comma_) {
    out_.push_back('\n');
    out_.append(2 * depth_, ' ');
  }
  out_.push_back(bracket);
  need_comma_ = true;
}

void JsonWriter::begin_object() {
  begin_value();
  out_.push_back('{');
  ++depth_;
  need_comma_ = false;
}

void JsonWriter::end_object() { close('}'); }

void JsonWriter::begin_array() {
  begin_value();
  out_.push_back('[');
  ++depth_;
  need_comma_ = false;
}

void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  begin_value();
  append_json_string(out_, name);
  out_.append(pretty_ ? ": " : ":");
  after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
  begin_value();
  append_json_string(out_, text);
  need_comma_ = true;
}

void JsonWriter::value(bool flag) {
  begin_value();
  out_.append(flag ? "true" : "false");
  need_comma_ = true;
}

void JsonWriter::value(std::nullptr_t) {
  begin_value();
  out_.append(kJsonNull);
  need_comma_ = true;
}

void JsonWriter::value(std::int64_t number) {
  begin_value();
  append_integer(out_, number);
  need_comma_ = true;
}

void JsonWriter::value(std::uint64_t number) {
  begin_value();
  append_integer(out_, number);
  need_comma_ = true;
}

void JsonWriter::value(double number) {
  begin_value();
  need_comma_ = true;
  if (!std::isfinite(number)) {
    out_.append(kJsonNull);
    return;
  }
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  const std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
  out_.append(digits);
  if (digits.find_first_of(".e") == std::string_view::npos) out_.append(".0");
}

void JsonWriter::raw(std::string_view json) {
  begin_value();
  out_.append(json);
  need_comma_ = true;
}

}  // namespace tarvo::core
