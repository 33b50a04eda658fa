#pragma once
// The diagram sources of a document: the fenced code blocks whose info string is exactly
// "mermaid" (byte for byte, no further word, no case folding), in document order. The front end
// renders each to SVG, and the PDF export pairs the N-th source with the N-th picture, so every
// consumer counts blocks by this one rule over the same event stream.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::core {

// Each diagram block's text without its trailing line feeds; an empty block gives an empty
// text. Never fails.
std::vector<std::string> diagram_source_blocks_of(std::string_view body);

// The same for the body of a document file (its head is not parsed). `read_failed`.
Result<std::vector<std::string>> diagram_source_blocks(const std::filesystem::path& document_path);

}  // namespace tarvo::core
