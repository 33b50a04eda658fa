#pragma once
// The front matter of a document: the record, its record facts, its JSON form and the writer
// of the head text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace tarvo::core {

// The YAML head of a document, 30 optional fields in their declared order (the order of the
// JSON form). The head writer uses an order of its own.
struct DocumentMeta {
  std::optional<std::string> doc_id;
  std::optional<std::string> title;
  std::optional<std::string> version;
  std::optional<std::string> status;
  std::optional<std::string> author;
  std::optional<std::string> created;
  std::optional<std::string> reviewed_by;
  std::optional<std::string> reviewed_at;
  std::optional<std::string> approved_by;
  std::optional<std::string> approved_at;
  std::vector<std::string> also_approved_by;
  std::optional<std::string> next_review;
  std::optional<std::string> supersedes;
  std::vector<std::string> addresses;
  std::optional<std::string> process;
  std::vector<std::string> relates_to;
  std::optional<std::string> audit_scope;
  std::optional<std::string> audit_date;
  std::optional<std::string> auditor;
  std::optional<std::string> due;
  std::optional<std::string> effectiveness_on;
  std::optional<std::string> closed_on;
  std::optional<std::string> legacy_id;
  std::optional<std::string> imported_from;
  std::optional<std::string> imported_sha256;
  std::optional<std::string> imported_on;
  std::optional<std::string> imported_original;
  std::optional<std::string> change_note;
  std::optional<std::string> retired_on;
  std::optional<std::string> retired_reason;

  bool operator==(const DocumentMeta&) const = default;
};

// The facts that the record wizards set on a document head.
struct RecordFacts {
  std::vector<std::string> relates_to;
  std::optional<std::string> audit_scope;
  std::optional<std::string> audit_date;
  std::optional<std::string> auditor;
  std::optional<std::string> due;
  std::optional<std::string> effectiveness_on;
  std::optional<std::string> closed_on;

  bool operator==(const RecordFacts&) const = default;
};

// Replaces relates_to and the six fact fields of `meta` by those of `facts` (an absent fact
// clears its field); nothing else changes.
void apply_record_facts(DocumentMeta& meta, const RecordFacts& facts);

// The fields by their declared order.
enum class DocumentMetaField : std::uint8_t {
  doc_id, title, version, status, author, created, reviewed_by, reviewed_at, approved_by,
  approved_at, also_approved_by, next_review, supersedes, addresses, process, relates_to,
  audit_scope, audit_date, auditor, due, effectiveness_on, closed_on, legacy_id, imported_from,
  imported_sha256, imported_on, imported_original, change_note, retired_on, retired_reason,
};
inline constexpr std::size_t kDocumentMetaFieldCount = 30;

std::string_view document_meta_key(DocumentMetaField field);
bool is_list_field(DocumentMetaField field);
// The field's member: a text for the 27 text fields, a list for the 3 list fields; the other
// accessor answers nullptr.
std::optional<std::string>* document_meta_text(DocumentMeta& meta, DocumentMetaField field);
const std::optional<std::string>* document_meta_text(const DocumentMeta& meta, DocumentMetaField field);
std::vector<std::string>* document_meta_list(DocumentMeta& meta, DocumentMetaField field);
const std::vector<std::string>* document_meta_list(const DocumentMeta& meta, DocumentMetaField field);

// The JSON form: all 30 keys in declared order, null for an absent text, arrays for lists.
OrderedJson document_meta_to_json(const DocumentMeta& meta);

// The head text, from the opening "---" line to the closing "---" line and its line feed.
// Ordinary values are written exactly as held; a value that a reader would not give back
// unchanged (such as version 1.10, a null word, a line break) is written double-quoted with
// YAML escapes instead. Never fails.
std::string write_front_matter(const DocumentMeta& meta);

// The writer's two value forms. yaml_quote doubles backslashes and escapes double quotes;
// characters that a double-quoted scalar cannot carry as they are (line breaks and other
// control characters) become YAML escapes, and bytes that are not UTF-8 become U+FFFD.
std::string yaml_quote(std::string_view text);
std::string yaml_flow_list(const std::vector<std::string>& items);

}  // namespace tarvo::core
