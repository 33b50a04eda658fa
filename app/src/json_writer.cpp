// The one-pass writer of command answers.

#include "json_writer.hpp"

#include <charconv>

#include "base/utf8.hpp"

namespace tarvo::app {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Each byte of an ill-formed sequence becomes one U+FFFD.
      const core::Utf8Sequence sequence = core::decode_utf8(text, i);
      if (!sequence.valid) {
        out.append(core::kReplacementUtf8);
        ++i;
      } else {
        // A well-formed sequence is copied whole and unescaped, then skipped by its full length so
        // that its later bytes are not decoded again.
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

// One flag is enough for any nesting depth: opening a container or writing a key clears it,
// finishing a value or a container sets it, so [1,[],2] gets its commas without a stack.
void JsonWriter::separate() {
  if (need_comma_) out_.push_back(',');
}

void JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  need_comma_ = false;
}

void JsonWriter::end_object() {
  out_.push_back('}');
  need_comma_ = true;
}

void JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  need_comma_ = false;
}

void JsonWriter::end_array() {
  out_.push_back(']');
  need_comma_ = true;
}

void JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;
}

void JsonWriter::value(std::string_view text) {
  separate();
  append_json_string(out_, text);
  need_comma_ = true;
}

void JsonWriter::value(bool flag) {
  separate();
  out_.append(flag ? "true" : "false");
  need_comma_ = true;
}

void JsonWriter::value(std::nullptr_t) {
  separate();
  out_.append(kJsonNull);
  need_comma_ = true;
}

void JsonWriter::value(std::int64_t number) {
  separate();
  // The longest value, sign included, takes 20 characters, so to_chars cannot run out of room.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  out_.append(buffer, end);
  need_comma_ = true;
}

void JsonWriter::value(std::uint64_t number) {
  separate();
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  out_.append(buffer, end);
  need_comma_ = true;
}

// Inserts the text unchecked: it must be exactly one complete JSON value, since an empty text
// would leave a dangling comma or colon.
void JsonWriter::raw(std::string_view json) {
  separate();
  out_.append(json);
  need_comma_ = true;
}

}  // namespace tarvo::app
