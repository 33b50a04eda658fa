#pragma once
// The search's quick pass: whether a document's text can be passed over unparsed. Internal to
// the search module; exposed for its tests.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::core::detail {

// Whether `text` holds the ASCII `word` in any mix of ASCII cases.
bool contains_ascii_ignoring_case(std::string_view text, std::string_view word);

// Where `text` next holds, at or after `from`, the lower-case ASCII `lower_word` in any mix of
// ASCII cases; npos when it does not.
std::size_t find_ascii_ignoring_case(std::string_view text, std::string_view lower_word, std::size_t from);

// Whether the text holds the Kelvin sign or the capital I with dot above: the only characters
// that lower-case to ASCII. Without them, an ASCII word is in a text's lower-cased form exactly
// where the text holds it in any mix of ASCII cases.
bool holds_character_lowering_to_ascii(std::string_view text);

bool is_ascii_text(std::string_view text);

// Whether the quick pass may use the processor's 256-bit vectors where it has them (the default);
// for tests, which check both ways.
void quick_pass_use_wide_vectors(bool use);

// Whether the document text can give neither a hit for the lower-cased `words` nor a row that
// leaves another document out (see the .cpp for why the test is exact).
bool cannot_matter(std::string_view text, std::span<const std::string> words);

// Whether a draft's text can give no hit for the lower-cased `words` (drafts give no rows).
bool draft_cannot_match(std::string_view text, std::span<const std::string> words);

}  // namespace tarvo::core::detail
