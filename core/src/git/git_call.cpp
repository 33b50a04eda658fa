#include "git/git_call.hpp"

#include "base/text.hpp"

namespace tarvo::core {

std::unexpected<Error> git_failure(std::string_view what) {
  return fail(CoreErrorCode::git_failed, std::string(what) + ": " + git_error_text());
}

std::string_view blob_bytes(const git_blob* blob) {
  const auto* data = static_cast<const char*>(git_blob_rawcontent(blob));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(git_blob_rawsize(blob))};
}

std::optional<std::string> blob_text(const git_blob* blob) {
  const std::string_view bytes = blob_bytes(blob);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

}  // namespace tarvo::core
