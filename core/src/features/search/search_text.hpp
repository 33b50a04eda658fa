#pragma once
// The text work of the search: lower-casing whole bodies, substring tests and snippets.
// Internal to the search module; exposed for its tests.

#include <span>
#include <string>
#include <string_view>

namespace tarvo::core::detail {

// Exactly to_lower_unicode(text), but runs of ASCII are folded in place and only the pieces
// around non-ASCII characters go through the full mapping, so a mostly-ASCII body is folded
// at memory speed.
std::string lower_case_text(std::string_view text);

bool contains(std::string_view haystack, std::string_view needle);

// The snippet of one body line (without its line break) that some query word occurs in.
// `lower_line` is the line lower-cased; `words` are the lower-cased query words. The line
// trimmed of white space when it has at most 180 characters; otherwise a window of 180
// characters that starts 40 characters before the earliest match (as far as the line
// allows), with "…" marking each side that was cut.
std::string search_snippet(std::string_view line, std::string_view lower_line, std::span<const std::string> words);

}  // namespace tarvo::core::detail
