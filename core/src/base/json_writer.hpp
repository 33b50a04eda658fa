#pragma once
// The one JSON writer: a value written in one pass into one growing text, keys in the order the
// caller writes them. Two layouts: compact ("," and ":" without spaces) for answers and signed
// payloads, pretty (two-space indent, ": " after a key, "{}" and "[]" when empty, no line feed
// at the end) for files people read. Strings escape only `"` `\` and the control characters
// below U+0020 (\b \f \n \r \t in short form, the rest as lower-case \u00xx); "/" and non-ASCII
// stay as they are. Each byte of a text that is not part of well-formed UTF-8 becomes U+FFFD,
// so writing never fails.
//
//   std::string out;
//   JsonWriter w(out, JsonLayout::pretty);
//   w.begin_object();
//   w.field("name", name);
//   w.end_object();

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarvo::core {

enum class JsonLayout : std::uint8_t { compact, pretty };

template <typename T>
concept JsonInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                      !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
                      !std::same_as<T, wchar_t>;

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, JsonLayout layout = JsonLayout::compact)
      : out_(out), pretty_(layout == JsonLayout::pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(const char* text) { value(std::string_view(text)); }
  void value(bool flag);
  void value(std::nullptr_t);
  void value(std::int64_t number);
  void value(std::uint64_t number);
  template <JsonInteger T>
  void value(T number) {
    if constexpr (std::is_signed_v<T>) value(static_cast<std::int64_t>(number));
    else value(static_cast<std::uint64_t>(number));
  }
  // The shortest text that reads back as the same number, with ".0" added to a whole number
  // ("1024.0"); null for infinity and NaN, which JSON cannot hold.
  void value(double number);

  // A value already written as compact JSON by its own writer, placed as it is.
  void raw(std::string_view json);

  template <typename T>
  void field(std::string_view name, const T& item) {
    key(name);
    value(item);
  }

 private:
  void begin_value();
  void close(char bracket);

  std::string& out_;
  bool pretty_;
  bool need_comma_ = false;  // the open container already holds a value
  bool after_key_ = false;   // a key was written, its value comes next
  std::size_t depth_ = 0;
};

// The JSON string literal of a text, by the writer's escaping rules.
void append_json_string(std::string& out, std::string_view text);

inline constexpr std::string_view kJsonNull = "null";

}  // namespace tarvo::core
