// The head writer: the only producer of front-matter heads.

#include <fmt/core.h>

#include "base/utf8.hpp"
#include "content/frontmatter/head.hpp"
#include "content/frontmatter/meta.hpp"

namespace tarvo::core {

namespace {

// The escape for a code point that a double-quoted scalar cannot hold as it is; empty for one
// that it can. Tabs may stand as they are.
std::string escape_for(char32_t cp) {
  switch (cp) {
    case 0x00: return "\\0";
    case 0x07: return "\\a";
    case 0x08: return "\\b";
    case 0x0A: return "\\n";
    case 0x0B: return "\\v";
    case 0x0C: return "\\f";
    case 0x0D: return "\\r";
    case 0x1B: return "\\e";
    case 0x85: return "\\N";    // a line break to YAML 1.1 readers
    case 0x2028: return "\\L";  // likewise
    case 0x2029: return "\\P";  // likewise
    case 0xFFFE:  // not printable to YAML
    case 0xFFFF: return fmt::format("\\u{:04X}", static_cast<unsigned>(cp));
    default: break;
  }
  if ((cp < 0x20 && cp != 0x09) || (cp >= 0x7F && cp <= 0x9F)) return fmt::format("\\x{:02X}", static_cast<unsigned>(cp));
  return {};
}

// Whether `value` written plain reads back as the same text. Decided by the reader itself, so
// the writer and the reader cannot disagree.
bool plain_reads_back(std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) return false;
  std::string line = "title: ";
  line += value;
  line += '\n';
  auto meta = detail::parse_head(line);
  return meta && meta->title && *meta->title == value;
}

// A value of the twelve always-written and the optional plain keys.
void plain_line(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  out += key;
  out += ": ";
  // A present empty text is written like an absent one.
  if (value && !value->empty()) out += plain_reads_back(*value) ? *value : yaml_quote(*value);
  out += '\n';
}

void quoted_line(std::string& out, std::string_view key, const std::string& value) {
  out += key;
  out += ": ";
  out += yaml_quote(value);
  out += '\n';
}

void list_line(std::string& out, std::string_view key, const std::vector<std::string>& items) {
  out += key;
  out += ": ";
  out += yaml_flow_list(items);
  out += '\n';
}

}  // namespace

std::string yaml_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Sequence decoded = decode_utf8(text, pos);
    if (!decoded.valid) {
      out += kReplacementUtf8;  // a head is UTF-8, and a reader could not give the byte back
      ++pos;
      continue;
    }
    const char32_t cp = decoded.code_point;
    const std::size_t length = decoded.length;
    if (cp == '\\') out += "\\\\";
    else if (cp == '"') out += "\\\"";
    else if (std::string escape = escape_for(cp); !escape.empty()) out += escape;
    else out.append(text.substr(pos, length));
    pos += length;
  }
  out += '"';
  return out;
}

std::string yaml_flow_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += yaml_quote(items[i]);
  }
  out += ']';
  return out;
}

std::string write_front_matter(const DocumentMeta& meta) {
  std::string out = "---\n";
  plain_line(out, "doc_id", meta.doc_id);
  plain_line(out, "title", meta.title);
  plain_line(out, "version", meta.version);
  plain_line(out, "status", meta.status);
  plain_line(out, "author", meta.author);
  plain_line(out, "created", meta.created);
  plain_line(out, "reviewed_by", meta.reviewed_by);
  plain_line(out, "reviewed_at", meta.reviewed_at);
  plain_line(out, "approved_by", meta.approved_by);
  plain_line(out, "approved_at", meta.approved_at);
  plain_line(out, "next_review", meta.next_review);
  plain_line(out, "supersedes", meta.supersedes);
  list_line(out, "addresses", meta.addresses);
  if (!meta.also_approved_by.empty()) list_line(out, "also_approved_by", meta.also_approved_by);
  if (!meta.relates_to.empty()) list_line(out, "relates_to", meta.relates_to);

  const std::pair<std::string_view, const std::optional<std::string>*> facts[] = {
      {"process", &meta.process},   {"audit_scope", &meta.audit_scope},
      {"audit_date", &meta.audit_date}, {"auditor", &meta.auditor},
      {"due", &meta.due},           {"effectiveness_on", &meta.effectiveness_on},
      {"closed_on", &meta.closed_on},
  };
  for (const auto& [key, value] : facts)
    if (*value) plain_line(out, key, *value);

  if (meta.legacy_id) quoted_line(out, "legacy_id", *meta.legacy_id);
  if (meta.imported_from) quoted_line(out, "imported_from", *meta.imported_from);
  if (meta.imported_sha256) plain_line(out, "imported_sha256", meta.imported_sha256);
  if (meta.imported_on) plain_line(out, "imported_on", meta.imported_on);
  if (meta.imported_original) plain_line(out, "imported_original", meta.imported_original);
  if (meta.change_note) quoted_line(out, "change_note", *meta.change_note);
  if (meta.retired_on) plain_line(out, "retired_on", meta.retired_on);
  if (meta.retired_reason) quoted_line(out, "retired_reason", *meta.retired_reason);
  out += "---\n";
  return out;
}

}  // namespace tarvo::core
