#pragma once
// The one UTF-8 decoder of the program. Well-formed means what the Unicode standard says: no
// overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::core {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Sequence {
  char32_t code_point;  // U+FFFD for an ill-formed sequence
  std::size_t length;   // bytes of the sequence; for an ill-formed one, of its maximal ill-formed subpart (at least 1)
  bool valid;
};

// The sequence that starts at `pos` (which must lie inside the text).
Utf8Sequence decode_utf8(std::string_view text, std::size_t pos);

// The text with each maximal ill-formed subpart replaced by U+FFFD (the replacement the Unicode
// standard recommends, and what browsers do); well-formed text comes back unchanged.
std::string utf8_lossy(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

}  // namespace tarvo::core
