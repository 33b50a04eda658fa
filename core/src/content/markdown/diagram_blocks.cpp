#include "content/markdown/diagram_blocks.hpp"

#include "content/document/document.hpp"
#include "content/markdown/markdown.hpp"

namespace tarvo::core {
namespace {

constexpr std::string_view kDiagramInfo = "mermaid";

}  // namespace

std::vector<std::string> diagram_source_blocks_of(std::string_view body) {
  std::vector<std::string> blocks;
  const std::vector<MdEvent> events = parse_markdown_events(body);
  bool inside = false;
  for (const MdEvent& event : events) {
    if (event.kind == MdEventKind::start && event.tag == MdTag::code_block) {
      // An indented block has no info string, so only a fenced block can match.
      inside = event.text == kDiagramInfo;
      if (inside) blocks.emplace_back();
    } else if (event.kind == MdEventKind::end && event.tag == MdTag::code_block) {
      if (inside) {
        std::string& text = blocks.back();
        while (!text.empty() && text.back() == '\n') text.pop_back();
      }
      inside = false;
    } else if (inside && event.kind == MdEventKind::text) {
      blocks.back() += event.text;
    }
  }
  return blocks;
}

Result<std::vector<std::string>> diagram_source_blocks(const std::filesystem::path& document_path) {
  const std::string body = TRY(read_document_body(document_path));
  return diagram_source_blocks_of(body);
}

}  // namespace tarvo::core
