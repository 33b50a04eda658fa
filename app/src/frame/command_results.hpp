#pragma once
// What the commands answer and the records they take, declared once: every record an answer or a
// record argument holds, field by field in the order its writer writes them, each field with its
// type. The catalogue names each command's result in the same notation and each record argument
// by its record's name; the front end's types are generated from these declarations, and the
// answers are checked against them in the tests.
//
// A type is one of
//   string, number, boolean, null, unknown   (number: a JSON integer)
//   object                                   any JSON object (a record read and written whole)
//   'word'                                   exactly that text
//   RecordName                               a declared record: exactly its fields, in order
//   <one of these>[]                         a list of them
//   bytes                                    raw bytes (only as a whole answer)
// or alternatives joined by " | ". TypeScript reads the notation as it stands (bytes aside).
// A field whose key ends in "?" may be left out of its record (and is never null).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvo::app {

struct ResultField {
  std::string_view key;
  std::string_view type;
};

struct ResultRecord {
  std::string_view name;
  std::span<const ResultField> fields;
};

// Every declared record, a record before the records it holds where it can be.
std::span<const ResultRecord> result_records();
const ResultRecord* find_result_record(std::string_view name);

// Why `value` is not of the declared `type`; none when it is.
std::optional<std::string> result_mismatch(std::string_view type, const nlohmann::ordered_json& value);
// The same for an answer as it is sent: compact JSON text, or raw bytes for the type bytes.
std::optional<std::string> answer_mismatch(std::string_view type, std::string_view answer);

// The names a type refers to that no declaration gives (empty when all are declared), and the
// parts of the notation it cannot read.
std::optional<std::string> type_error(std::string_view type);

}  // namespace tarvo::app
