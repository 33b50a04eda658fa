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

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.hpp"

namespace tarvo::app {

class JsonWriter;

template <typename T>
concept JsonRecord = requires(JsonWriter& writer, const T& value) { write_json(writer, value); };

using core::append_json_string;
using core::JsonInteger;
using core::JsonLayout;
using core::kJsonNull;

// The core's writer (compact unless asked otherwise), with the command layer's records, lists
// and optional values on top.
class JsonWriter : public core::JsonWriter {
 public:
  using core::JsonWriter::JsonWriter;
  using core::JsonWriter::value;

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

  template <typename T>
  void field(std::string_view name, const T& item) {
    key(name);
    value(item);
  }
};

// The whole answer for one value: a record, a list of records, a text, a number, null ...
template <typename T>
std::string to_json(const T& item) {
  std::string out;
  JsonWriter writer(out);
  writer.value(item);
  return out;
}

}  // namespace tarvo::app
