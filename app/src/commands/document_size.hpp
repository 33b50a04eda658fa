#pragma once
// The document size limit where a body arrives from outside: a file chosen or dropped, or a
// body the page sends to be stored.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"
#include "content/document/document_size.hpp"

namespace tarvo::app {

using core::kMaxDocumentBytes;

inline constexpr core::CoreErrorCode document_too_large() { return core::CoreErrorCode::document_too_large; }

// `document_too_large` for a file above the limit; nothing when it is within it, is no plain
// file (a link is refused by the read's own path checks) or cannot be measured (the read that
// follows reports why).
inline std::optional<core::CoreErrorCode> document_file_too_large(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size <= kMaxDocumentBytes) return std::nullopt;
  return document_too_large();
}

// The same for a body about to be stored; its head adds little beside it.
inline std::optional<core::CoreErrorCode> document_body_too_large(std::string_view body) {
  if (body.size() <= kMaxDocumentBytes) return std::nullopt;
  return document_too_large();
}

}  // namespace tarvo::app
