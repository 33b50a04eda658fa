// Text helpers. UTF-8 is decoded by base/utf8; case mapping comes from glibc's
// C.UTF-8 locale, which carries the Unicode simple mappings.

#include "base/text.hpp"

#include "base/utf8.hpp"

#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwctype>

#include <locale.h>  // newlocale, towlower_l (POSIX)
#include <wctype.h>

namespace tarvo::core {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;  // 0 when the bytes at the position are not valid UTF-8
};

// The code point that starts at `pos`.
Decoded decode_at(std::string_view s, std::size_t pos) {
  const Utf8Sequence sequence = decode_utf8(s, pos);
  // Callers must test length, not code_point: U+0000 is a valid character with code point 0 and
  // length 1.
  return sequence.valid ? Decoded{sequence.code_point, sequence.length} : Decoded{0, 0};
}

// Decodes the code point that ends just before `end`.
Decoded decode_before(std::string_view s, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    std::size_t start = end - length;
    // Steps back over continuation bytes to the first byte that is not one.
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) {
      Decoded d = decode_at(s, start);
      // The sequence must end exactly at `end`. For the bytes C3 A9 A9 the lead is found three
      // bytes back but decodes to two, so the last byte is stray and the result is invalid.
      if (d.length == length) return d;
      return {0, 0};
    }
  }
  return {0, 0};
}

// The C.UTF-8 locale, made once; null when the C library cannot make it.
locale_t utf8_locale() {
  // Kept for the whole process and never freed. Two spellings of the name are tried, and a failure
  // is remembered too, so callers must handle null each time.
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return locale;
}

char32_t simple_lower(char32_t cp) {
  // ASCII needs no locale, so it is still lowered when none could be made; other characters then
  // come back unchanged.
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  locale_t l = utf8_locale();
  if (l == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), l));
}

bool is_cased(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  locale_t l = utf8_locale();
  if (l == static_cast<locale_t>(nullptr)) return false;
  auto w = static_cast<wint_t>(cp);
  // The two mapping tests catch a character that has a case mapping though neither class claims
  // it.
  return iswupper_l(w, l) || iswlower_l(w, l) || towlower_l(w, l) != w || towupper_l(w, l) != w;
}

// Case_Ignorable, for the final-sigma context: the word-internal punctuation of the property and
// the blocks of combining marks and modifier letters (an approximation of the full property,
// which the C library does not expose).
bool is_case_ignorable(char32_t cp) {
  switch (cp) {
    case 0x27: case 0x2E: case 0x3A: case 0x5E: case 0x60: case 0xA8: case 0xAD: case 0xAF:
    case 0xB4: case 0xB7: case 0xB8: case 0x0374: case 0x0375: case 0x037A: case 0x0384:
    case 0x0385: case 0x0387: case 0x2018: case 0x2019: case 0x2024: case 0x2027:
      return true;
    default:
      break;
  }
  return (cp >= 0x02B0 && cp <= 0x036F) || (cp >= 0x0483 && cp <= 0x0489) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
         (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x20D0 && cp <= 0x20FF) ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F);
}

// Final_Sigma: a cased letter before (skipping case-ignorables) and none after.
bool is_final_sigma(std::string_view s, std::size_t pos, std::size_t length) {
  bool cased_before = false;
  for (std::size_t end = pos; end > 0;) {
    Decoded d = decode_before(s, end);
    if (d.length == 0) break;
    // Ignorables are tested first, so a character that is both ignorable and cased is skipped and
    // does not decide the context.
    if (!is_case_ignorable(d.code_point)) {
      cased_before = is_cased(d.code_point);
      break;
    }
    end -= d.length;
  }
  // Reaching the start of the text or an invalid byte also counts as no cased letter before, so a
  // lone sigma is not final.
  if (!cased_before) return false;
  for (std::size_t i = pos + length; i < s.size();) {
    Decoded d = decode_at(s, i);
    if (d.length == 0) break;
    // In "ΑΣ'Α" the apostrophe is skipped and the second alpha makes the sigma non-final; in "ΑΣ."
    // the full stop is skipped, the text ends and the sigma is final. An invalid byte ends the
    // search like the end of the text.
    if (!is_case_ignorable(d.code_point)) return !is_cased(d.code_point);
    i += d.length;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Most text is ASCII: eight bytes at a time while no byte has its top bit set.
    if (std::uint64_t block = 0; i + sizeof block <= text.size()) {
      // Copied with memcpy because the position need not be aligned for a 64-bit read.
      std::memcpy(&block, text.data() + i, sizeof block);
      // The mask has the top bit of every byte, so the test does not depend on byte order. A block
      // that fails is not yet invalid: the code below takes one character, then the block test is
      // tried again from there.
      if ((block & 0x8080808080808080u) == 0) {
        i += sizeof block;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decode_at(text, i);
    if (d.length == 0) return false;
    i += d.length;
  }
  return true;
}

// The characters with Unicode's White_Space property; the zero-width space U+200B is not among
// them.
bool is_unicode_whitespace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_unicode_whitespace_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    Decoded d = decode_at(text, i);
    // An invalid byte counts as content and stops the trimming. The result is a view into the
    // caller's text, which must outlive it.
    if (d.length == 0 || !is_unicode_whitespace(d.code_point)) break;
    i += d.length;
  }
  return text.substr(i);
}

std::string_view trim_unicode_whitespace_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    Decoded d = decode_before(text, end);
    if (d.length == 0 || !is_unicode_whitespace(d.code_point)) break;
    end -= d.length;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  return trim_unicode_whitespace_end(trim_unicode_whitespace_start(text));
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  // npos means that no word is open; otherwise this is the offset where the current word began.
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decode_at(text, i);
    // An invalid byte is taken as one byte of a word, so the loop always advances and no input is
    // dropped.
    std::size_t length = d.length == 0 ? 1 : d.length;
    bool space = d.length != 0 && is_unicode_whitespace(d.code_point);
    if (space && start != std::string_view::npos) {
      // Pushed only when a word is open, so runs of whitespace give no empty pieces, unlike
      // split(). For " ab c", start is 1 and the space at 3 closes "ab"; "c" is pushed after the
      // loop.
      words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 characters lie outside this range and pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  // Folding ASCII never changes the length, so texts of different sizes cannot match. Other bytes
  // must be identical: "É" and "é" differ here.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string to_lower_unicode(std::string_view text) {
  std::string out;
  // Only a first estimate: U+0130 takes two bytes and becomes three.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decode_at(text, i);
    if (d.length == 0) {
      // Invalid bytes are copied as they are, so bad input is neither refused nor repaired.
      out.push_back(text[i]);
      ++i;
      continue;
    }
    if (d.code_point == 0x0130) {  // capital I with dot above: "i" and a combining dot
      append_utf8(out, 'i');
      append_utf8(out, 0x0307);
    } else if (d.code_point == 0x03A3) {
      // The context is read from the input, because the letters after the sigma are not in `out`
      // yet.
      append_utf8(out, is_final_sigma(text, i, d.length) ? 0x03C2 : 0x03C3);
    } else {
      append_utf8(out, simple_lower(d.code_point));
    }
    i += d.length;
  }
  return out;
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: 0xAF gives "a" (10), then "f" (15).
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      // The rest is pushed even when empty, so there is always at least one piece: "" gives one
      // empty piece, and "a,,b," split at commas gives "a", "", "b" and "".
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // An empty `from` would be found at the same position forever, so the loop is skipped and the
  // text comes back unchanged.
  while (!from.empty()) {
    const std::size_t found = text.find(from, pos);
    if (found == std::string_view::npos) break;
    out.append(text.substr(pos, found - pos));
    out.append(to);
    // The search goes on after the match in the input, so inserted text is never searched again
    // and matches do not overlap: "aaa" with "aa" replaced by "b" gives "ba".
    pos = found + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace tarvo::core
