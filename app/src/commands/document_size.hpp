#pragma once
// The largest document the program opens, edits or stores. Above it a body takes longer to
// parse, render and show than anyone waits for a page, so it is refused at once, before it is
// read; long tables and data belong in an attached file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "error_codes.hpp"

namespace tarvo::app {

inline constexpr std::uintmax_t kMaxDocumentBytes = 1024 * 1024;

// `document_too_large` for a file above the limit; nothing when it is within it, is no plain
// file (a link is refused by the read's own path checks) or cannot be measured (the read that
// follows reports why).
inline std::optional<std::string> document_file_too_large(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size <= kMaxDocumentBytes) return std::nullopt;
  return std::string(codes::kDocumentTooLarge);
}

// The same for a body about to be stored; its head adds little beside it.
inline std::optional<std::string> document_body_too_large(std::string_view body) {
  if (body.size() <= kMaxDocumentBytes) return std::nullopt;
  return std::string(codes::kDocumentTooLarge);
}

}  // namespace tarvo::app
