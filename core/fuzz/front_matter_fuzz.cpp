// libFuzzer target for the front-matter reader and the head writer.
//
// Properties beyond "no crash, leak or hang": a document that reads is written back by the
// head writer and reads again as the same record and body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "content/frontmatter/guidance.hpp"
#include "content/frontmatter/meta.hpp"
#include "content/frontmatter/reader.hpp"
#include "content/frontmatter/yaml_tree.hpp"

using namespace tarvo::core;

namespace {

// The writer writes a present empty text of a plain key like an absent one, on purpose; the
// quoted keys keep it.
DocumentMeta as_written(DocumentMeta meta) {
  for (std::size_t i = 0; i < kDocumentMetaFieldCount; ++i) {
    auto field = static_cast<DocumentMetaField>(i);
    bool quoted = field == DocumentMetaField::legacy_id || field == DocumentMetaField::imported_from ||
                  field == DocumentMetaField::change_note || field == DocumentMetaField::retired_reason;
    auto* text = document_meta_text(meta, field);
    if (text && !quoted && *text && (*text)->empty()) text->reset();
  }
  return meta;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)parse_yaml_document(text);
  (void)parse_document_lenient(text);
  (void)split_front_matter(text);

  if (auto parsed = parse_document(text)) {
    std::string again = write_front_matter(parsed->meta) + parsed->body;
    auto back = parse_document(again);
    if (!back || back->meta != as_written(parsed->meta) || back->body != parsed->body) std::abort();
    if (write_front_matter(back->meta) + back->body != again) std::abort();

    std::vector<ActionItem> items;
    parse_action_items(parsed->body, "FUZZ-001", parsed->meta.title, false, items);
    (void)count_guidance_markers(parsed->body);
  }
  return 0;
}
