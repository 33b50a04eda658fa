#include "base/base64.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>

namespace tarvo::core {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(const unsigned char* data, std::size_t size, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = size - i;
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), alphabet, pad);
}

std::array<std::int8_t, 256> reverse_table(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

std::optional<std::string> decode(std::string_view text, std::string_view alphabet, bool require_padding) {
  static const auto standard = reverse_table(kStandard);
  static const auto url = reverse_table(kUrl);
  const auto& table = alphabet == kStandard ? standard : url;

  std::size_t padding = 0;
  if (require_padding) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.ends_with("==")) {
      padding = 2;
    } else if (text.ends_with('=')) {
      padding = 1;
    }
    text.remove_suffix(padding);
  }
  // Without padding, a lone character after the last full group can hold no whole byte.
  if (text.size() % 4 == 1) return std::nullopt;
  if (padding != 0 && (text.size() % 4) != 4 - padding) return std::nullopt;

  // The decoded bytes may be private key material: a decode that fails part-way wipes what
  // it has written (reserved up front, so the buffer is never moved and left behind).
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  auto reject = [&]() -> std::optional<std::string> {
    sodium_memzero(out.data(), out.size());
    sodium_memzero(&acc, sizeof acc);
    return std::nullopt;
  };
  for (char c : text) {
    std::int8_t v = table[static_cast<unsigned char>(c)];
    if (v < 0) return reject();  // outside the alphabet, "=" inside the text and white space included
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The unused low bits of the last character must be zero, so each byte string has one text.
  if (bits > 0 && (acc & ((1U << bits) - 1)) != 0) return reject();
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard, true); }
std::string base64_encode_unpadded(std::string_view bytes) { return encode(bytes, kStandard, false); }
std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrl, true); }
std::string base64url_encode_unpadded(std::string_view bytes) { return encode(bytes, kUrl, false); }

std::string base64_encode(std::span<const unsigned char> bytes) {
  return encode(bytes.data(), bytes.size(), kStandard, true);
}
std::string base64url_encode_unpadded(std::span<const unsigned char> bytes) {
  return encode(bytes.data(), bytes.size(), kUrl, false);
}

std::optional<std::string> base64_decode(std::string_view text, bool require_padding) {
  return decode(text, kStandard, require_padding);
}
std::optional<std::string> base64url_decode(std::string_view text, bool require_padding) {
  return decode(text, kUrl, require_padding);
}

}  // namespace tarvo::core
