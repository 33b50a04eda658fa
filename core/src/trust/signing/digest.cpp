#include "trust/signing/digest.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"

namespace tarvo::core {

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  // A folder opens as a stream on some platforms; only a file has bytes to digest.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return fail(CoreErrorCode::read_failed, "not a readable file: " + path.string());
  }
  auto bytes = TRY(read_file_bytes(path));
  return sha256_hex(bytes);
}

std::string normalize_public_key(std::string_view text) {
  const auto fields = split_unicode_whitespace(text);
  if (fields.size() < 2) return std::string(trim_unicode_whitespace(text));
  std::string out;
  out.reserve(fields[0].size() + 1 + fields[1].size());
  out.append(fields[0]).push_back(' ');
  out.append(fields[1]);
  return out;
}

std::string public_key_digest(std::string_view text) { return sha256_hex(normalize_public_key(text)); }

}  // namespace tarvo::core
