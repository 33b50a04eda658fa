#include "content/frontmatter/meta.hpp"

namespace tarvo::core {

namespace {

using Text = std::optional<std::string> DocumentMeta::*;
using List = std::vector<std::string> DocumentMeta::*;

struct FieldInfo {
  std::string_view key;
  Text text;  // nullptr for a list field
  List list;  // nullptr for a text field
};

constexpr FieldInfo text_field(std::string_view key, Text member) { return {key, member, nullptr}; }
constexpr FieldInfo list_field(std::string_view key, List member) { return {key, nullptr, member}; }

constexpr std::array<FieldInfo, kDocumentMetaFieldCount> kFields = {{
    text_field("doc_id", &DocumentMeta::doc_id),
    text_field("title", &DocumentMeta::title),
    text_field("version", &DocumentMeta::version),
    text_field("status", &DocumentMeta::status),
    text_field("author", &DocumentMeta::author),
    text_field("created", &DocumentMeta::created),
    text_field("reviewed_by", &DocumentMeta::reviewed_by),
    text_field("reviewed_at", &DocumentMeta::reviewed_at),
    text_field("approved_by", &DocumentMeta::approved_by),
    text_field("approved_at", &DocumentMeta::approved_at),
    list_field("also_approved_by", &DocumentMeta::also_approved_by),
    text_field("next_review", &DocumentMeta::next_review),
    text_field("supersedes", &DocumentMeta::supersedes),
    list_field("addresses", &DocumentMeta::addresses),
    text_field("process", &DocumentMeta::process),
    list_field("relates_to", &DocumentMeta::relates_to),
    text_field("audit_scope", &DocumentMeta::audit_scope),
    text_field("audit_date", &DocumentMeta::audit_date),
    text_field("auditor", &DocumentMeta::auditor),
    text_field("due", &DocumentMeta::due),
    text_field("effectiveness_on", &DocumentMeta::effectiveness_on),
    text_field("closed_on", &DocumentMeta::closed_on),
    text_field("legacy_id", &DocumentMeta::legacy_id),
    text_field("imported_from", &DocumentMeta::imported_from),
    text_field("imported_sha256", &DocumentMeta::imported_sha256),
    text_field("imported_on", &DocumentMeta::imported_on),
    text_field("imported_original", &DocumentMeta::imported_original),
    text_field("change_note", &DocumentMeta::change_note),
    text_field("retired_on", &DocumentMeta::retired_on),
    text_field("retired_reason", &DocumentMeta::retired_reason),
}};

const FieldInfo& info(DocumentMetaField field) { return kFields[static_cast<std::size_t>(field)]; }

}  // namespace

void apply_record_facts(DocumentMeta& meta, const RecordFacts& facts) {
  meta.relates_to = facts.relates_to;
  meta.audit_scope = facts.audit_scope;
  meta.audit_date = facts.audit_date;
  meta.auditor = facts.auditor;
  meta.due = facts.due;
  meta.effectiveness_on = facts.effectiveness_on;
  meta.closed_on = facts.closed_on;
}

std::string_view document_meta_key(DocumentMetaField field) { return info(field).key; }

bool is_list_field(DocumentMetaField field) { return info(field).list != nullptr; }

std::optional<std::string>* document_meta_text(DocumentMeta& meta, DocumentMetaField field) {
  Text member = info(field).text;
  return member ? &(meta.*member) : nullptr;
}

const std::optional<std::string>* document_meta_text(const DocumentMeta& meta, DocumentMetaField field) {
  Text member = info(field).text;
  return member ? &(meta.*member) : nullptr;
}

std::vector<std::string>* document_meta_list(DocumentMeta& meta, DocumentMetaField field) {
  List member = info(field).list;
  return member ? &(meta.*member) : nullptr;
}

const std::vector<std::string>* document_meta_list(const DocumentMeta& meta, DocumentMetaField field) {
  List member = info(field).list;
  return member ? &(meta.*member) : nullptr;
}

OrderedJson document_meta_to_json(const DocumentMeta& meta) {
  OrderedJson json = OrderedJson::object();
  for (const FieldInfo& field : kFields) {
    std::string key(field.key);
    if (field.list) {
      json[key] = OrderedJson(meta.*field.list);
    } else if (const auto& text = meta.*field.text) {
      json[key] = *text;
    } else {
      json[key] = nullptr;
    }
  }
  return json;
}

}  // namespace tarvo::core
