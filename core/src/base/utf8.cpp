/*
 * Converts between UTF-8 bytes and code points without keeping any state. decode_utf8 judges one
 * sequence and says how many bytes to step over, even when it is ill-formed; utf8_lossy walks a
 * text by those steps and writes U+FFFD where decoding failed. append_utf8 goes the other way, one
 * code point per call.
 */
#include "base/utf8.hpp"

namespace tarvo::core {

Utf8Sequence decode_utf8(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  // The well-formed byte sequences: the second byte's range depends on the lead byte, every
  // later byte is 80..BF.
  std::size_t length = 0;
  char32_t cp = 0;
  // These bounds hold for the second byte alone; some lead bytes narrow them below.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;        // overlong below
    else if (lead == 0xED) high = 0x9F;  // surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;        // overlong below
    else if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {kReplacementCharacter, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    // A failure reports the i bytes accepted so far, not the byte that broke the sequence: E2 82
    // 41 gives length 2, and 41 is then decoded on its own.
    if (pos + i >= text.size()) return {kReplacementCharacter, i, false};
    const unsigned char b = byte(pos + i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return {kReplacementCharacter, i, false};
    // Each later byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, true};
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      out.push_back(text[pos++]);
      continue;
    }
    const Utf8Sequence sequence = decode_utf8(text, pos);
    if (sequence.valid) out.append(text.substr(pos, sequence.length));
    else out.append(kReplacementUtf8);
    // The length is at least 1 even after a failure, so the loop always advances.
    pos += sequence.length;
  }
  return out;
}

// Picks the shortest form, the only one decode_utf8 accepts: U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace tarvo::core
