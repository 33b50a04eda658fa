#include "features/search/search_text.hpp"

#include <string.h>  // memmem (GNU)

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "features/search/search.hpp"
#include "base/text.hpp"

namespace tarvo::core::detail {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
constexpr std::size_t kLeadContext = 40;                 // characters shown before the match

bool is_ascii(unsigned char byte) { return byte < 0x80; }

// An ASCII character that is neither cased nor case-ignorable. The final-sigma context that
// the full mapping looks at ends at such a character, so text cut there lower-cases the same
// piece by piece as whole.
bool is_context_break(unsigned char byte) {
  if (!is_ascii(byte)) return false;
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) return false;
  return byte != '\'' && byte != '.' && byte != ':' && byte != '^' && byte != '`';
}

void append_ascii_lower(std::string& out, std::string_view text) {
  const std::size_t at = out.size();
  out.resize(at + text.size());
  char* to = out.data() + at;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen at a time: 'A'..'Z' moved to the bottom of the signed range, where one compare finds them.
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - 'A'));
  const __m128i past_z = _mm_set1_epi8(static_cast<char>(0x80 + 26));
  const __m128i case_bit = _mm_set1_epi8(0x20);
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(bytes, shift), past_z);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_add_epi8(bytes, _mm_and_si128(upper, case_bit)));
  }
#endif
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    to[i] = static_cast<char>(c + (static_cast<unsigned>(c - 'A') < 26u ? 32 : 0));
  }
}

// The first byte at or after `from` that is not ASCII; the size when there is none.
std::size_t find_non_ascii(std::string_view text, std::size_t from) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, text.data() + i, sizeof chunk);
    if ((chunk & kHighBits) != 0) break;
  }
  while (i < text.size() && is_ascii(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

std::size_t count_characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return !is_continuation(static_cast<unsigned char>(c));
  }));
}

// The byte offset of character `index` of a valid UTF-8 text (the size for the end).
std::size_t character_offset(std::string_view text, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (seen == index) return i;
    ++seen;
  }
  return text.size();
}

// The index of the character of `text` whose lower-cased form holds byte `lower_offset` of
// the lower-cased text. Lower-casing may change a character's length (İ grows, K of the
// Kelvin sign shrinks), so each non-ASCII character is mapped on its own.
std::size_t character_at_lower_offset(std::string_view text, std::size_t lower_offset) {
  std::size_t lowered = 0;
  std::size_t index = 0;
  for (std::size_t i = 0; i < text.size(); ++index) {
    std::size_t length = 1;
    while (i + length < text.size() && is_continuation(static_cast<unsigned char>(text[i + length]))) ++length;
    const std::size_t lowered_length = length == 1 ? 1 : to_lower_unicode(text.substr(i, length)).size();
    if (lowered + lowered_length > lower_offset) return index;
    lowered += lowered_length;
    i += length;
  }
  return index;
}

}  // namespace

std::string lower_case_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;  // text before this is in `out`
  while (done < text.size()) {
    const std::size_t wide = find_non_ascii(text, done);
    if (wide == text.size()) break;
    std::size_t start = wide;
    while (start > done && !is_context_break(static_cast<unsigned char>(text[start - 1]))) --start;
    std::size_t end = wide;
    while (end < text.size() && !is_context_break(static_cast<unsigned char>(text[end]))) ++end;
    append_ascii_lower(out, text.substr(done, start - done));
    out += to_lower_unicode(text.substr(start, end - start));
    done = end;
  }
  append_ascii_lower(out, text.substr(done));
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

std::string search_snippet(std::string_view line, std::string_view lower_line, std::span<const std::string> words) {
  const std::string_view trimmed = trim_unicode_whitespace(line);
  const std::size_t length = count_characters(trimmed);
  if (length <= kSnippetLength) return std::string(trimmed);

  std::size_t first_match = lower_line.size();
  for (const std::string& word : words) first_match = std::min(first_match, lower_line.find(word));
  // White space lower-cases to itself and no word holds any, so the match lies inside the
  // trimmed text and its position there is its position in the line less the cut start.
  const std::size_t lead = count_characters(line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data())));
  const std::size_t at = character_at_lower_offset(line, first_match);
  const std::size_t match = at > lead ? at - lead : 0;

  const std::size_t start = std::min(match > kLeadContext ? match - kLeadContext : 0, length - kSnippetLength);
  const std::size_t from = character_offset(trimmed, start);
  const std::size_t to = character_offset(trimmed, start + kSnippetLength);
  std::string snippet;
  snippet.reserve(to - from + 2 * kEllipsis.size());
  if (start > 0) snippet += kEllipsis;
  snippet.append(trimmed.substr(from, to - from));
  if (start + kSnippetLength < length) snippet += kEllipsis;
  return snippet;
}

}  // namespace tarvo::core::detail
