#pragma once
// The head of a draft made from an imported file, shared by conversion and adoption.

#include <optional>
#include <string>
#include <string_view>

#include "content/frontmatter/meta.hpp"

namespace tarvo::core {

struct ImportedHead {
  std::string_view doc_id;
  std::string_view title;
  std::string_view author;
  std::string_view created;
  std::optional<std::string_view> legacy_id;
  std::string_view source_name;
  std::string_view source_sha256;
  std::string_view source_asset;
  std::optional<std::string_view> supersedes{};
};

// Version 0.1, status draft, `imported_on` = `created`; every other key unset.
DocumentMeta imported_document_meta(const ImportedHead& head);

// Every occurrence of `from` (not empty) replaced by `to`, left to right; the inserted text is
// not searched again.
std::string replace_every(std::string_view text, std::string_view from, std::string_view to);

}  // namespace tarvo::core
