#pragma once
// The Markdown body as Typst markup, walking the same event stream as the reader's HTML.
// Mermaid blocks become the SVGs the front end rendered for them, paired by the block count of
// diagram_source_blocks; images are placed only when the pipeline accepted their asset.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core {

// One extra file of the compile: its path from the project root and its bytes.
struct ExportFile {
  std::string path;
  std::string bytes;

  bool operator==(const ExportFile&) const = default;
};

struct TypstBody {
  std::string text;
  std::vector<ExportFile> files;  // diagram-N.svg, in block order
  std::size_t heading_count = 0;
};

using AssetWidths = std::map<std::string, double, std::less<>>;

TypstBody convert_body_to_typst(std::string_view body, const std::vector<std::string>& diagrams,
                                const AssetWidths& asset_widths);

// The width in points of an SVG's view box (its third number × 0.75); none without one.
std::optional<double> svg_viewbox_width(std::string_view svg);

void push_typst_file(std::vector<ExportFile>& files, ExportFile file);

}  // namespace tarvo::core
