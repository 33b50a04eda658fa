#pragma once
// The writer of command answers: compact JSON written in one pass into one growing text, keys in
// the order the serialiser writes them, every key always present (an absent value as null, a
// list never as null).
//
// A record gets its serialiser as a free function next to the record's own code:
//
//   void write_json(JsonWriter& w, const DocumentRef& ref) {
//     w.begin_object();
//     w.field("doc_id", ref.doc_id);
//     w.field("path", ref.path);
//     w.field("branch", ref.branch);
//     w.end_object();
//   }
//
// Found by argument-dependent lookup (the JsonWriter argument brings this namespace in), so
// `w.field("repo", view.repo)`, `std::vector<Record>`, `std::optional<Record>` and
// `to_json(record)` all use it.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarvo::app {

class JsonWriter;

template <typename T>
concept JsonRecord = requires(JsonWriter& writer, const T& value) { write_json(writer, value); };

template <typename T>
concept JsonInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                      !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
                      !std::same_as<T, wchar_t>;

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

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
  template <typename T>
  void value(const std::optional<T>& item) {
    if (item) value(*item);
    else value(nullptr);
  }
  template <typename T>
  void value(const std::vector<T>& items) {
    begin_array();
    for (const auto& item : items) value(item);
    end_array();
  }
  template <JsonRecord T>
  void value(const T& record) {
    write_json(*this, record);
  }

  // A value already written as compact JSON by its own serialiser.
  void raw(std::string_view json);

  template <typename T>
  void field(std::string_view name, const T& item) {
    key(name);
    value(item);
  }

 private:
  void separate();

  std::string& out_;
  bool need_comma_ = false;
};

// The JSON string literal of a text, by the same escaping rules. Bytes that are not valid UTF-8
// become U+FFFD, so writing never fails.
void append_json_string(std::string& out, std::string_view text);

// The whole answer for one value: a record, a list of records, a text, a number, null ...
template <typename T>
std::string to_json(const T& item) {
  std::string out;
  JsonWriter writer(out);
  writer.value(item);
  return out;
}

inline constexpr std::string_view kJsonNull = "null";

}  // namespace tarvo::app
