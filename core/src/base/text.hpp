#pragma once
// Small text helpers: UTF-8 validation, Unicode white space, case folding, hex, splitting, replacing.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// True for the 25 code points with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t code_point);

// The text without Unicode White_Space at either end. Bytes that are not valid UTF-8 count as
// non-space, so they are never cut.
std::string_view trim_unicode_whitespace(std::string_view text);
std::string_view trim_unicode_whitespace_start(std::string_view text);
std::string_view trim_unicode_whitespace_end(std::string_view text);

// The pieces of the text between runs of Unicode White_Space; no empty pieces.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// Folds only A to Z.
std::string to_lower_ascii(std::string_view text);
bool equals_ascii_ci(std::string_view a, std::string_view b);

// Full Unicode lower-casing: the mapping of every code point, plus the special cases of full
// lower-casing (U+0130 → "i̇"; capital sigma at the end of a word → final sigma "ς").
// Bytes that are not valid UTF-8 are kept as they are.
std::string to_lower_unicode(std::string_view text);

std::string hex_lower(std::span<const unsigned char> bytes);
std::string hex_lower(std::string_view bytes);

// All pieces between separators, empty ones kept: split("a,,b", ',') = {"a", "", "b"};
// split("", ',') = {""}.
std::vector<std::string_view> split(std::string_view text, char separator);

// Every occurrence of `from` replaced by `to`, left to right; the inserted text is not searched
// again. An empty `from` leaves the text as it is.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace tarvo::core
