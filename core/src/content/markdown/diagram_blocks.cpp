// Mermaid blocks of a Markdown body, from the shared event stream.

#include "content/markdown/diagram_blocks.hpp"

#include <optional>

#include "content/document/document.hpp"
#include "content/markdown/markdown.hpp"

namespace tarvo::core {

std::vector<std::string> diagram_source_blocks_of(std::string_view body) {
  std::vector<std::string> blocks;
  std::optional<std::string> open;
  for (const MdEvent& event : parse_markdown_events(body)) {
    if (event.tag == MdTag::code_block && event.kind == MdEventKind::start) {
      if (event.text == "mermaid") open.emplace();
    } else if (event.tag == MdTag::code_block && event.kind == MdEventKind::end) {
      if (open) {
        while (!open->empty() && open->back() == '\n') open->pop_back();
        blocks.push_back(std::move(*open));
        open.reset();
      }
    } else if (open && event.kind == MdEventKind::text) {
      *open += event.text;
    }
  }
  return blocks;
}

Result<std::vector<std::string>> diagram_source_blocks(const std::filesystem::path& document_path) {
  const std::string body = TRY(read_document_body(document_path));
  return diagram_source_blocks_of(body);
}

}  // namespace tarvo::core
