#pragma once
// Reading a document's text: the front-matter head between two "---" lines, the Markdown body
// after it, and the head turned into a DocumentMeta.
//
// Hand-edited heads are read leniently: numbers, booleans and lists under text keys become
// texts, unknown keys are ignored, a head that is no mapping gives the empty record. Only a head
// that is not valid YAML, has a key that is no text, gives a field twice or gives a text field
// a mapping fails, with frontmatter_invalid. All functions are pure; any thread may call them.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "content/frontmatter/meta.hpp"
#include "content/frontmatter/yaml_tree.hpp"

namespace tarvo::core {

// Views into the text given to find_front_matter.
struct FrontMatterView {
  std::string_view head;  // the YAML between the marker lines, its last line ending included
  std::string_view body;  // everything after the closing marker line and its line ending
};

// Nothing when the text has no well-formed head: it must begin with "---" and LF or CR LF and
// have a closing line that is exactly "---". Never fails.
std::optional<FrontMatterView> find_front_matter(std::string_view text);

struct FrontMatterSplit {
  std::string block;  // both marker lines and the head, up to where the body starts; empty without a head
  std::string body;   // the whole text without a head
};
FrontMatterSplit split_front_matter(std::string_view text);

struct ParsedDocument {
  DocumentMeta meta;
  std::string body;
};

// The record and body of a document's text; frontmatter_invalid (detail: the YAML reader's
// message or the rule broken) when the head cannot be read.
Result<ParsedDocument> parse_document(std::string_view text);

// The record of parse_document, or the empty record when the head cannot be read.
DocumentMeta parse_document_lenient(std::string_view text);

// The field named by a key, byte for byte; nothing for a key the record does not know.
std::optional<DocumentMetaField> match_document_meta_field(std::string_view key);

// The text of a scalar: texts as they are, booleans "true"/"false", integers in decimal,
// floats in their shortest round-trip form ("1.0", "2.5", "1e-7", ".nan", ".inf", "-.inf").
// Nothing for null, lists, mappings and tagged values.
std::optional<std::string> yaml_scalar_text(const YamlValue& value);

}  // namespace tarvo::core
