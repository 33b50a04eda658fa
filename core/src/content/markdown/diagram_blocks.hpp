#pragma once
// The diagram sources of a document: the fenced code blocks whose info string is exactly
// "mermaid", in document order. The PDF export pairs the N-th of them with the N-th SVG the
// front end rendered, and its body writer counts the blocks by the same rule.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::core {

// Each block's text without its trailing line feeds (an empty block gives an empty text).
std::vector<std::string> diagram_source_blocks_of(std::string_view body);

// The same for the body of a document file. `read_failed`.
Result<std::vector<std::string>> diagram_source_blocks(const std::filesystem::path& document_path);

}  // namespace tarvo::core
