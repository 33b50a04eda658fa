#pragma once
// The search's quick pass: whether a document's text can be passed over unparsed. Internal to
// the search module; exposed for its tests.

#include <span>
#include <string>
#include <string_view>

namespace tarvo::core::detail {

// Whether `text` holds the ASCII `word` in any mix of ASCII cases.
bool contains_ascii_ignoring_case(std::string_view text, std::string_view word);

// Whether the quick pass may use the processor's 256-bit vectors where it has them (the default);
// for tests, which check both ways.
void quick_pass_use_wide_vectors(bool use);

// Whether the document text can give neither a hit for the lower-cased `words` nor a row that
// leaves another document out (see the .cpp for why the test is exact).
bool cannot_matter(std::string_view text, std::span<const std::string> words);

// Whether a draft's text can give no hit for the lower-cased `words` (drafts give no rows).
bool draft_cannot_match(std::string_view text, std::span<const std::string> words);

}  // namespace tarvo::core::detail
