// Matching one document against the query words, and ranking the hits.

#include <algorithm>
#include <utility>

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

}  // namespace

std::vector<std::string> lowercase_query_words(std::string_view query) {
  std::vector<std::string> words;
  for (std::string_view piece : split_unicode_whitespace(query)) words.push_back(to_lower_unicode(piece));
  return words;
}

std::optional<RankedHit> match_document(std::span<const std::string> words, SearchFacts facts, std::string_view body) {
  const std::string title = facts.title ? detail::lower_case_text(*facts.title) : std::string();
  const std::string lower_body = detail::lower_case_text(body);
  for (const std::string& word : words)
    if (!contains(title, word) && !contains(lower_body, word)) return std::nullopt;

  RankedHit ranked;
  SearchHit& hit = ranked.hit;
  hit.title_match = contains_any(title, words);
  // Lower-casing never makes or removes a line feed or a carriage return, so the lines of the
  // lower-cased body pair up one to one with those of the body.
  std::size_t at = 0;
  std::size_t lower_at = 0;
  while (at < body.size()) {
    const std::string_view line = next_line(body, at);
    const std::string_view lower_line = next_line(lower_body, lower_at);
    if (!contains_any(lower_line, words)) continue;
    ++ranked.score;
    if (hit.snippets.size() < kMaxSnippets) hit.snippets.push_back(detail::search_snippet(line, lower_line, words));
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

}  // namespace tarvo::core
