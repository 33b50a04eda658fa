#pragma once
// Internal to the front-matter module: the head text (between the marker lines) to its record.

#include <string_view>

#include "base/error.hpp"
#include "content/frontmatter/meta.hpp"

namespace tarvo::core::detail {

// The record of a head text; frontmatter_invalid as parse_document. Blank heads give the empty
// record.
Result<DocumentMeta> parse_head(std::string_view head);

}  // namespace tarvo::core::detail
