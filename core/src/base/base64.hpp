#pragma once
// Base64 (RFC 4648 section 4) and base64url (section 5), padded and unpadded, with strict
// decoders: only the alphabet, no white space, padding as asked, trailing bits zero.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::core {

std::string base64_encode(std::string_view bytes);
std::string base64_encode_unpadded(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);
std::string base64url_encode_unpadded(std::string_view bytes);

std::string base64_encode(std::span<const unsigned char> bytes);
std::string base64url_encode_unpadded(std::span<const unsigned char> bytes);

// require_padding = true: the length must be a multiple of 4 with "=" padding as needed.
// require_padding = false: padding must be absent.
std::optional<std::string> base64_decode(std::string_view text, bool require_padding = true);
std::optional<std::string> base64url_decode(std::string_view text, bool require_padding = false);

}  // namespace tarvo::core
