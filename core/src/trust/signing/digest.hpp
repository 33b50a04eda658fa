#pragma once
// Hexadecimal SHA-256 digests of files and the normalised form and digest of public-key text.
// `sha256_hex` of bytes lives with the hash helpers (util/sha.hpp).

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/sha.hpp"

namespace tarvo::core {

// `sha256_hex` of the whole file's bytes, unchanged. Any read failure: `read_failed`.
Result<std::string> file_sha256_hex(const std::filesystem::path& path);

// The first two fields of the text (split at runs of Unicode White_Space) joined by one
// space; with fewer than two fields, the text trimmed. The text is not parsed as a key.
std::string normalize_public_key(std::string_view text);

// `sha256_hex` of the normalised text: blind to the comment and to white space.
std::string public_key_digest(std::string_view text);

}  // namespace tarvo::core
