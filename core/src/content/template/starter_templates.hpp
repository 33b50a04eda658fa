#pragma once
// The starter templates offered for a new document: 19 Markdown texts with a YAML head per
// language, embedded from core/data/templates/<language>/ (bundle order is file-name order,
// hence the "01-" … "19-" prefixes). Every bundle has the same ids, types, clauses and sections;
// only the words differ.
//
// The texts are parsed on every call and never cached. An embedded text that does not read is a
// defect of the program, not of user input: it stops the program with a fixed message.
// All functions are pure over constant data; any thread may call them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace tarvo::core {

// The head of a template and a row of the template list.
struct TemplateInfo {
  std::string id;        // the same in every language (qms-scope)
  std::string standard;  // iso9001-2015
  std::string doc_type;  // the type a new document gets: POL, SPEC or REC
  std::string title;     // in the bundle's language
  std::vector<std::string> addresses;  // the clauses the document addresses

  bool operator==(const TemplateInfo&) const = default;
};

struct StarterTemplate {
  TemplateInfo info;
  std::string body;  // the Markdown after the head, line endings as stored (CR LF)

  bool operator==(const StarterTemplate&) const = default;
};

// The language folder of a locale: exactly "de", "fr", "it" or "es", else "en" (so en, "",
// DE and de-CH all give the English bundle).
std::string_view template_bundle_language(std::string_view locale);

// The embedded texts of the locale's bundle, in bundle order.
std::vector<std::string_view> starter_template_texts(std::string_view locale);

// The heads of the locale's bundle, in bundle order.
std::vector<TemplateInfo> list_starter_templates(std::string_view locale);

// The template with exactly this id (letter case counts) from the locale's bundle; texts after
// it are not parsed. None for an unknown id.
std::optional<StarterTemplate> find_starter_template(std::string_view id, std::string_view locale);

// One embedded template text split and read. Stops the program when the text has no head
// ("bundled template has a frontmatter head") or the head is not a complete template head
// ("bundled template head is valid YAML").
StarterTemplate parse_starter_template(std::string_view text);

// The JSON object of a row: id, standard, doc_type, title, addresses.
OrderedJson template_info_to_json(const TemplateInfo& info);

namespace detail {

struct TemplateFault {
  std::string_view message;  // one of the two fixed messages above
  std::string detail;        // what exactly is wrong, for the diagnostic line
};

// parse_starter_template with its faults answered instead of stopping the program.
std::expected<StarterTemplate, TemplateFault> read_starter_template(std::string_view text);

}  // namespace detail

}  // namespace tarvo::core
