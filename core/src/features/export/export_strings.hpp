#pragma once
// The printed copy's fixed texts, sent by the front end in the user's language with every
// export: the labels of the document facts, the revision table, the verification annex, the
// footer note and the watermark. All of them reach the PDF as plain text.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tarvo::core {

struct ExportStrings {
  std::string status_value;
  std::string process;
  std::string author;
  std::string reviewed_by;
  std::string approved_by;
  std::string also_approved_by;
  std::string next_review;
  std::string clauses;
  std::string company;
  std::string address;
  std::string contact;
  std::string country_name;
  std::string vat;
  std::string contents;
  std::string uncontrolled;
  std::optional<std::string> watermark;  // none for a current document
  std::string history_title;
  std::string history_version;
  std::string history_date;
  std::string history_status;
  std::string history_approved;
  std::string status_released;
  std::string status_superseded;
  std::string status_retired;
  std::string figure_word;
  std::string legacy_id;
  std::string imported_from;
  std::string annex_title;
  std::string annex_intro;
  std::string content_hash;
  std::string signed_by;
  std::string signed_at;
  std::string fingerprint;
  std::string release_tag;
  std::string verify_title;
  std::string verify_step1;
  std::string verify_step2;
  std::string verify_step3;
  std::string rendered_note;
  std::string lang;

  bool operator==(const ExportStrings&) const = default;
};

inline constexpr std::size_t kExportStringsFieldCount = 40;

// The field names in declaration order (also the positions of the array form).
const std::array<std::string_view, kExportStringsFieldCount>& export_strings_field_names();

// Reads the record from an object of field names (other keys ignored; a missing required
// field refused; a missing default field empty; `watermark` a string, null or missing) or from
// an array of exactly 40 values by position. The failure text names the field or length.
// An object given as parsed JSON has already lost repeated keys: read_export_strings_text
// refuses them.
std::expected<ExportStrings, std::string> read_export_strings(const Json& value);

// The same from JSON text, refusing a key that the record object repeats.
std::expected<ExportStrings, std::string> read_export_strings_text(std::string_view text);

}  // namespace tarvo::core
