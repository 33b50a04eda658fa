#pragma once
// Full-text search over the released documents of the working folder and the tips of the
// local draft branches. There is no index: every search reads the documents again, and
// nothing is kept between calls, so searches may run on any thread.
//
// A query is an AND of words: split at Unicode white space and lower-cased with the full
// Unicode mapping. Every comparison is a substring test on lower-cased Markdown source (no
// stemming, no word boundaries, markup is not stripped).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/document/document.hpp"
#include "base/error.hpp"
#include "git/session.hpp"

namespace tarvo::core {

// One answered document. JSON keys in field order, all always present.
struct SearchHit {
  std::string doc_id;                   // for a draft: the branch name after "wip/"
  std::optional<std::string> title;
  std::optional<std::string> doc_type;  // doc_id before its first "-"; none without "-"
  std::optional<std::string> process;
  std::string path;                     // the document file's path in the working folder
  bool title_match = false;             // some query word occurs in the title
  std::vector<std::string> snippets;    // up to three matching body lines, shortened
  bool draft = false;

  bool operator==(const SearchHit&) const = default;
};

// A hit with the rank it is sorted by: the number of matching body lines, plus 1000 when
// the title matched.
struct RankedHit {
  std::uint64_t score = 0;
  SearchHit hit;

  bool operator==(const RankedHit&) const = default;
};

// What match_document is told about a document besides its body.
struct SearchFacts {
  std::string doc_id;
  std::string path;
  std::optional<std::string> title;
  std::optional<std::string> doc_type;
  std::optional<std::string> process;
  bool draft = false;
};

inline constexpr std::uint64_t kTitleMatchScore = 1000;
inline constexpr std::size_t kMaxSnippets = 3;
inline constexpr std::size_t kSnippetLength = 180;  // in characters (Unicode scalar values)

// The query's words: the pieces between runs of Unicode white space, each lower-cased.
std::vector<std::string> lowercase_query_words(std::string_view query);

// The hit of one document, or none when some word occurs neither in its title nor in its
// body. `words` must be lower-cased and not empty.
std::optional<RankedHit> match_document(std::span<const std::string> words, SearchFacts facts, std::string_view body);

// The ids that released or retired rows supersede: the first word of each such row's
// `supersedes` (the whole value when it has no word).
std::vector<std::string> superseded_ids_for_search(std::span<const DocumentSummary> rows);

// Orders hits by score descending, then doc_id byte for byte; the sort is stable.
void rank_search_hits(std::vector<RankedHit>& hits);

// The released hits followed by the draft hits, each list in its given order.
std::vector<SearchHit> collect_search_hits(std::vector<RankedHit> released, std::vector<RankedHit> drafts);

// The first hits of each part of an answer, for a page that shows a few at a time and the rest
// on demand: a common word finds every document, and sending thousands of hits with their
// snippets cost the page more than finding them.
struct SearchHitPage {
  std::vector<SearchHit> released;  // the first `limit` released hits, in answer order
  std::size_t released_count = 0;   // all released hits
  std::vector<SearchHit> drafts;    // the first `limit` draft hits, in answer order
  std::size_t draft_count = 0;      // all draft hits

  bool operator==(const SearchHitPage&) const = default;
};

// The page of `hits` (an answer of search_repository: released hits, then draft hits) that
// holds up to `limit` hits of each part.
SearchHitPage first_search_hits(std::vector<SearchHit> hits, std::size_t limit);

// The hits of a query in the session's repository: the released documents of the working
// folder (found by the listing's rules; superseded ones left out), then the drafts, each part
// ranked. A query without words answers the empty list at once, without opening the repository.
// `not_in_git_repo`, `git_failed`; a document or draft that cannot be read is left out. Each
// file is read once; the files are spread over a few short-lived threads of the call (the
// session is used by the calling thread only).
Result<std::vector<SearchHit>> search_repository(RepoSession& session, std::string_view query);

}  // namespace tarvo::core
