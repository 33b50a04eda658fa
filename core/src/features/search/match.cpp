// Matching one document against the query words, and ranking the hits.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "features/search/quick_pass.hpp"
#include "features/search/search.hpp"
#include "features/search/search_text.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

using detail::contains;

// The next line of `text` from `start` on, without its line feed and a carriage return just
// before it; `start` moves past the line feed.
std::string_view next_line(std::string_view text, std::size_t& start) {
  const std::size_t feed = text.find('\n', start);
  const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
  std::string_view line = text.substr(start, end - start);
  start = feed == std::string_view::npos ? text.size() : feed + 1;
  if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool contains_any(std::string_view text, std::span<const std::string> words) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& word) { return contains(text, word); });
}

bool holds_line_break(const std::string& word) { return word.find_first_of("\r\n") != std::string::npos; }

// The lines of `text` that hold some word, counted into `score`, the first three giving
// snippets: `find(word, from)` gives the word's next place in `text`, whose lines pair up one to
// one with those of `body`; `lower_line` gives a line's lower-cased form for its snippet. The
// whole text is searched for the next place of any word, and the lines without one are passed
// at memory speed.
template <typename Find, typename LowerLine>
void matching_lines_of_text(std::string_view body, std::string_view text, std::span<const std::string> words,
                            std::uint64_t& score, std::vector<std::string>& snippets, const Find& find,
                            const LowerLine& lower_line_of) {
  constexpr std::size_t npos = std::string_view::npos;
  std::vector<std::size_t> next;  // each word's next occurrence at or after where it was looked for
  next.reserve(words.size());
  for (const std::string& word : words) next.push_back(find(word, 0));
  std::size_t from = 0;     // the text's lines before this are counted
  std::size_t body_at = 0;  // a line start of the body ...
  std::size_t text_at = 0;  // ... and of the text, the same line
  while (from < text.size()) {
    std::size_t found = npos;
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (next[k] != npos && next[k] < from) next[k] = find(words[k], from);
      found = std::min(found, next[k]);
    }
    if (found == npos) return;
    const std::size_t before = text.rfind('\n', found);
    const std::size_t line_start = before == npos || before < from ? from : before + 1;
    const std::size_t feed = text.find('\n', found);
    ++score;
    if (snippets.size() < kMaxSnippets) {
      const auto feeds = std::count(text.begin() + static_cast<std::ptrdiff_t>(text_at),
                                    text.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
      for (std::ptrdiff_t i = 0; i < feeds; ++i) body_at = body.find('\n', body_at) + 1;
      text_at = line_start;
      const std::string_view line = next_line(body, body_at);
      std::size_t text_line_at = text_at;
      const std::string_view text_line = next_line(text, text_line_at);
      snippets.push_back(detail::search_snippet(line, lower_line_of(text_line), words));
      text_at = text_line_at;
    }
    from = feed == npos ? text.size() : feed + 1;
  }
}

// The body lines some word occurs in, counted into `score`, the first three giving snippets.
// Lower-casing never makes or removes a line feed or a carriage return, so the lines of the
// lower-cased body pair up one to one with those of the body. A word without line breaks lies
// within one line, so the lower-cased body is searched whole for the next occurrence of any word
// and the lines without one are passed at memory speed.
void count_matching_lines(std::string_view body, std::string_view lower_body, std::span<const std::string> words,
                          std::uint64_t& score, std::vector<std::string>& snippets) {
  if (std::any_of(words.begin(), words.end(), holds_line_break)) {
    std::size_t at = 0;
    std::size_t lower_at = 0;
    while (at < body.size()) {
      const std::string_view line = next_line(body, at);
      const std::string_view lower_line = next_line(lower_body, lower_at);
      if (!contains_any(lower_line, words)) continue;
      ++score;
      if (snippets.size() < kMaxSnippets) snippets.push_back(detail::search_snippet(line, lower_line, words));
    }
    return;
  }
  matching_lines_of_text(
      body, lower_body, words, score, snippets,
      [&](std::string_view word, std::size_t from) { return lower_body.find(word, from); },
      [](std::string_view lower_line) { return lower_line; });
}

// Whether the words may be looked for in the body itself, in any mix of ASCII cases, instead of
// in its lower-cased copy: so they may when they are ASCII and the body holds neither of the two
// characters that lower-case to ASCII (see quick_pass.hpp). Most documents are so, and making
// the lower-cased copy cost more than the rest of matching.
bool words_found_in_body_itself(std::span<const std::string> words, std::string_view body) {
  return std::all_of(words.begin(), words.end(),
                     [](const std::string& word) { return detail::is_ascii_text(word) && !holds_line_break(word); }) &&
         !detail::holds_character_lowering_to_ascii(body);
}

}  // namespace

std::vector<std::string> lowercase_query_words(std::string_view query) {
  std::vector<std::string> words;
  for (std::string_view piece : split_unicode_whitespace(query)) words.push_back(to_lower_unicode(piece));
  return words;
}

std::optional<RankedHit> match_document(std::span<const std::string> words, SearchFacts facts, std::string_view body) {
  const std::string title = facts.title ? detail::lower_case_text(*facts.title) : std::string();
  RankedHit ranked;
  SearchHit& hit = ranked.hit;
  if (words_found_in_body_itself(words, body)) {
    const auto find = [&](std::string_view word, std::size_t from) {
      return detail::find_ascii_ignoring_case(body, word, from);
    };
    for (const std::string& word : words)
      if (!contains(title, word) && find(word, 0) == std::string_view::npos) return std::nullopt;
    hit.title_match = contains_any(title, words);
    matching_lines_of_text(body, body, words, ranked.score, hit.snippets, find,
                           [](std::string_view line) { return detail::lower_case_text(line); });
  } else {
    const std::string lower_body = detail::lower_case_text(body);
    for (const std::string& word : words)
      if (!contains(title, word) && !contains(lower_body, word)) return std::nullopt;
    hit.title_match = contains_any(title, words);
    count_matching_lines(body, lower_body, words, ranked.score, hit.snippets);
  }
  if (hit.title_match) ranked.score += kTitleMatchScore;

  hit.doc_id = std::move(facts.doc_id);
  hit.title = std::move(facts.title);
  hit.doc_type = std::move(facts.doc_type);
  hit.process = std::move(facts.process);
  hit.path = std::move(facts.path);
  hit.draft = facts.draft;
  return ranked;
}

void rank_search_hits(std::vector<RankedHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const RankedHit& a, const RankedHit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.hit.doc_id < b.hit.doc_id;
  });
}

std::vector<SearchHit> collect_search_hits(std::vector<RankedHit> released, std::vector<RankedHit> drafts) {
  std::vector<SearchHit> hits;
  hits.reserve(released.size() + drafts.size());
  for (auto* list : {&released, &drafts})
    for (RankedHit& ranked : *list) hits.push_back(std::move(ranked.hit));
  return hits;
}

SearchHitPage first_search_hits(std::vector<SearchHit> hits, std::size_t limit) {
  SearchHitPage page;
  for (SearchHit& hit : hits) {
    std::size_t& count = hit.draft ? page.draft_count : page.released_count;
    std::vector<SearchHit>& shown = hit.draft ? page.drafts : page.released;
    ++count;
    if (shown.size() < limit) shown.push_back(std::move(hit));
  }
  return page;
}

}  // namespace tarvo::core
