#include "features/search/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "features/search/parallel.hpp"
#include "features/search/quick_pass.hpp"
#include "features/search/search_text.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

using test::GitRepo;
namespace fs = std::filesystem;

const std::string kEllipsis = "\xE2\x80\xA6";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::vector<std::string> words(std::string_view query) { return lowercase_query_words(query); }

std::optional<RankedHit> match(std::string_view query, std::optional<std::string> title, std::string_view body) {
  const auto w = words(query);
  return match_document(w, SearchFacts{"POL-001", "/r/POL-001.md", std::move(title), "POL", std::nullopt, false}, body);
}

TEST(SearchText, LowerCasingEqualsTheFullMapping) {
  const char* cases[] = {
      "Plain ASCII, Mixed CASE 123 [link](HTTP://X.ORG/A_B)",
      "Prüfung der MASSNAHME und Äpfel: ÖL",
      "ΟΔΟΣ ΟΔΟΣ.", "ΑΣ'Β", "AΣ", "AΣ:", "AΣ b", "Σ", "xΣ\u0301y", "ΣΑΣ\nΣ",
      "İstanbul İ", "\u212A Kelvin \u212Aelvin", "\u023A\u2C6F wider and narrower",
      "bad \xFF bytes \xC3 ÄÖ \xE2\x82", "line\r\nend\r\n", "",
  };
  for (const char* text : cases) EXPECT_EQ(detail::lower_case_text(text), to_lower_unicode(text)) << text;
  const std::string long_text = repeat("Some Text with Ünïcödé and ΣΙΣ words. ", 500);
  EXPECT_EQ(detail::lower_case_text(long_text), to_lower_unicode(long_text));
}

TEST(SearchText, QueryWordsSplitAtUnicodeSpaceAndLowerCase) {
  EXPECT_EQ(words("  Audit\u00A0PLAN\t\u3000İX  "), (std::vector<std::string>{"audit", "plan", "i\u0307x"}));
  EXPECT_TRUE(words(" \t\n\u2003 ").empty());
  EXPECT_TRUE(words("").empty());
}

struct SnippetCase {
  const char* name;
  std::string line;
  const char* query;
  std::string expected;
};

TEST(SearchText, SnippetsCutLongLinesAroundTheFirstMatch) {
  const std::string at10 = repeat("a", 10) + "needle" + repeat("b", 284);
  const std::string at200 = repeat("a", 200) + "needle" + repeat("b", 94);
  const std::string exact = repeat("c", 80) + "needle" + repeat("d", 94);
  const std::string umlauts = repeat("ä", 10) + "needle" + repeat("ö", 284);
  const std::string dotted = repeat("İ", 50) + "needle" + repeat("x", 250);   // İ lower-cases to two characters
  const std::string kelvin = repeat("\u212A", 60) + "needle" + repeat("z", 240);  // K shrinks to one byte
  const std::string spaced = "  \t" + repeat("a", 100) + "needle" + repeat("b", 194) + "  ";
  const std::string two = repeat("a", 150) + "alpha" + repeat("b", 95) + "zeta" + repeat("c", 46);
  const std::vector<SnippetCase> cases = {
      {"300/10", at10, "needle", at10.substr(0, 180) + kEllipsis},
      {"300/200", at200, "needle", kEllipsis + at200.substr(120)},
      {"exactly 180", exact, "needle", exact},
      {"181 characters", "needle" + repeat("d", 175), "NEEDLE", "needle" + repeat("d", 174) + kEllipsis},
      {"short line trimmed", "  \tneedle here \u3000", "needle", "needle here"},
      {"characters, not bytes", umlauts, "needle", repeat("ä", 10) + "needle" + repeat("ö", 164) + kEllipsis},
      {"growing lower case", dotted, "needle", kEllipsis + repeat("İ", 40) + "needle" + repeat("x", 134) + kEllipsis},
      {"shrinking lower case", kelvin, "needle",
       kEllipsis + repeat("\u212A", 40) + "needle" + repeat("z", 134) + kEllipsis},
      {"counted from the trimmed text", spaced, "needle",
       kEllipsis + repeat("a", 40) + "needle" + repeat("b", 134) + kEllipsis},
      {"earliest of several words", two, "zeta alpha",
       kEllipsis + repeat("a", 40) + "alpha" + repeat("b", 95) + "zeta" + repeat("c", 36) + kEllipsis},
  };
  for (const auto& c : cases) {
    const auto w = words(c.query);
    EXPECT_EQ(detail::search_snippet(c.line, to_lower_unicode(c.line), w), c.expected) << c.name;
  }
  // A cut line holds at most 182 characters.
  const std::string middle = repeat("a", 150) + "needle" + repeat("b", 150);
  const auto w = words("needle");
  const std::string snippet = detail::search_snippet(middle, middle, w);
  EXPECT_EQ(snippet, kEllipsis + middle.substr(110, 180) + kEllipsis);
}

TEST(MatchDocument, WordsCombineWithAndAcrossTitleAndBody) {
  auto hit = match("Audit plan", "Internal AUDIT programme", "We plan the year.\nNothing here\n");
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->hit.title_match);
  EXPECT_EQ(hit->hit.snippets, std::vector<std::string>{"We plan the year."});
  EXPECT_EQ(hit->score, 1001u);
  EXPECT_FALSE(match("Audit plan", "Internal audit programme", "Nothing to see\n"));
  EXPECT_FALSE(match("audit plan", std::nullopt, "only the audit\n"));
  // Both words in the body, none in the title.
  hit = match("audit plan", "Procedure", "audit\nplan\n");
  ASSERT_TRUE(hit);
  EXPECT_FALSE(hit->hit.title_match);
  EXPECT_EQ(hit->score, 2u);
}

TEST(MatchDocument, TitleOnlyMatchScoresAThousandWithoutSnippets) {
  const auto hit = match("audit", "Audit", "no match in the body\n");
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->hit.snippets.empty());
  EXPECT_EQ(hit->score, 1000u);
}

TEST(MatchDocument, EveryMatchingLineCountsButOnlyThreeGiveSnippets) {
  const auto hit = match("plan", std::nullopt, "Plan one\r\nskip\nplan two\n\nPLAN three\r\nplan four");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->score, 4u);
  EXPECT_EQ(hit->hit.snippets, (std::vector<std::string>{"Plan one", "plan two", "PLAN three"}));
  // A trailing carriage return without line feed stays part of the last line, but the
  // snippet trims it as white space.
  EXPECT_EQ(match("plan", std::nullopt, "plan\r")->hit.snippets, std::vector<std::string>{"plan"});
}

TEST(MatchDocument, MatchesTheMarkdownSource) {
  const std::string body = "See [the form](https://example.org/calibration-form).\nThe **audit**ing step.\n";
  EXPECT_EQ(match("calibration", std::nullopt, body)->hit.snippets,
            std::vector<std::string>{"See [the form](https://example.org/calibration-form)."});
  EXPECT_EQ(match("auditing", std::nullopt, body), std::nullopt);  // markers are not skipped
  EXPECT_EQ(match("**audit**ing", std::nullopt, body)->score, 1u);
  EXPECT_EQ(match("audit", std::nullopt, body)->hit.snippets, std::vector<std::string>{"The **audit**ing step."});
}

TEST(MatchDocument, CarriesTheFacts) {
  const auto w = words("x");
  const auto hit = match_document(w, SearchFacts{"NEW-010", "/r/NEW-010.md", std::nullopt, "NEW", "Sales", true}, "x");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->hit, (SearchHit{"NEW-010", std::nullopt, "NEW", "Sales", "/r/NEW-010.md", false, {"x"}, true}));
}

TEST(SupersededIds, FirstWordOfReleasedOrRetiredRows) {
  auto row = [](std::string id, std::optional<std::string> status, std::optional<std::string> supersedes) {
    DocumentSummary summary;
    summary.doc_id = std::move(id);
    summary.status = std::move(status);
    summary.supersedes = std::move(supersedes);
    return summary;
  };
  const std::vector<DocumentSummary> rows = {
      row("POL-009", "released", " POL-005 (old edition)"), row("PRO-003", "retired", "PRO-001"),
      row("WI-001", "draft", "WI-000"), row("WI-002", "Released", "WI-001"), row("SPEC-001", std::nullopt, "X-1"),
      row("POL-010", "released", std::nullopt), row("POL-011", "released", "  "),
  };
  EXPECT_EQ(superseded_ids_for_search(rows), (std::vector<std::string>{"POL-005", "PRO-001", "  "}));
}

TEST(RankSearchHits, ScoreDescendingThenDocIdBytewiseAndReleasedFirst) {
  auto ranked = [](std::string id, std::uint64_t score, bool draft = false) {
    RankedHit hit;
    hit.score = score;
    hit.hit.doc_id = std::move(id);
    hit.hit.draft = draft;
    return hit;
  };
  std::vector<RankedHit> released = {ranked("b", 2), ranked("a", 2), ranked("B", 2), ranked("z", 1000),
                                     ranked("c", 999)};
  std::vector<RankedHit> drafts = {ranked("d", 1, true), ranked("e", 5000, true)};
  rank_search_hits(released);
  rank_search_hits(drafts);
  std::vector<std::string> order;
  for (const auto& hit : collect_search_hits(std::move(released), std::move(drafts))) order.push_back(hit.doc_id);
  EXPECT_EQ(order, (std::vector<std::string>{"z", "c", "B", "a", "b", "e", "d"}));
}

// A page is a prefix of each part of the answer, in its order, with each part's full count.
TEST(FirstSearchHits, EachPartUpToTheLimitWithItsCount) {
  auto hit = [](std::string id, bool draft) {
    SearchHit h;
    h.doc_id = std::move(id);
    h.draft = draft;
    return h;
  };
  const std::vector<SearchHit> answer = {hit("c", false), hit("a", false), hit("b", false), hit("e", true),
                                         hit("d", true)};
  struct Case {
    std::vector<SearchHit> hits;
    std::size_t limit;
    std::vector<std::string> released, drafts;
    std::size_t released_count, draft_count;
  };
  const std::vector<Case> cases = {
      {answer, 0, {}, {}, 3, 2},
      {answer, 1, {"c"}, {"e"}, 3, 2},
      {answer, 2, {"c", "a"}, {"e", "d"}, 3, 2},
      {answer, 50, {"c", "a", "b"}, {"e", "d"}, 3, 2},
      {{answer[0], answer[1]}, 1, {"c"}, {}, 2, 0},
      {{answer[3], answer[4]}, 1, {}, {"e"}, 0, 2},
      {{}, 50, {}, {}, 0, 0},
  };
  const auto ids = [](const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const SearchHit& h : hits) out.push_back(h.doc_id);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hits.size() << " hits, limit " << c.limit);
    const SearchHitPage page = first_search_hits(c.hits, c.limit);
    EXPECT_EQ(ids(page.released), c.released);
    EXPECT_EQ(ids(page.drafts), c.drafts);
    EXPECT_EQ(page.released_count, c.released_count);
    EXPECT_EQ(page.draft_count, c.draft_count);
    for (const SearchHit& h : page.released) EXPECT_FALSE(h.draft);
    for (const SearchHit& h : page.drafts) EXPECT_TRUE(h.draft);
  }
}

// An item that fails on a helper thread must reach the caller after every thread is joined,
// never end the process.
TEST(RunInParallel, AFailureOnAHelperThreadReachesTheCaller) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "no helper threads on one core";
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> helper_failed{false};
  auto work = [&](std::size_t) {
    if (std::this_thread::get_id() == caller) return;
    helper_failed = true;
    throw std::runtime_error("item");
  };
  auto beside = [&] {  // holds the calling thread back until a helper has taken an item
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!helper_failed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  };
  EXPECT_THROW(detail::run_in_parallel(1000, work, beside), std::runtime_error);
  EXPECT_TRUE(helper_failed);
}

// The quick pass looks at 32 starts at a time and compares letters with their case bit set:
// it must agree with a plain search at every place a word can stand, across the block edges,
// and must not take a byte that only differs in that bit from a non-letter ("@" for "`").
void quick_pass_agrees_with_a_plain_search() {
  const auto plain = [](std::string_view text, std::string_view word) {
    std::string t(text), w(word);
    for (std::string* s : {&t, &w}) std::transform(s->begin(), s->end(), s->begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return t.find(w) != std::string::npos;
  };
  const std::vector<std::string> found_words = {"welding", "x", "ab", "iso-9001", "`q", "[z", "a@", repeat("ab", 20)};
  for (const std::string& word : found_words) {
    for (std::size_t at = 0; at < 70; ++at) {
      for (std::size_t after : {0u, 1u, 15u, 40u}) {
        std::string text(at, '.');
        std::string placed = word;
        if (at % 2 == 1) std::transform(placed.begin(), placed.end(), placed.begin(), [](unsigned char c) {
          return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        });
        text += placed + std::string(after, '.');
        EXPECT_TRUE(detail::contains_ascii_ignoring_case(text, word)) << word << " at " << at << " + " << after;
        // Cut one byte short of the word's end: gone.
        const std::string cut = text.substr(0, at + word.size() - 1);
        EXPECT_EQ(detail::contains_ascii_ignoring_case(cut, word), plain(cut, word)) << word << " cut at " << at;
      }
    }
  }
  // Bytes one case bit away from a non-letter are other characters.
  const std::vector<std::pair<std::string, std::string>> absent = {
      {repeat("@q", 40), "`q"}, {repeat("{z", 40), "[z"}, {repeat("a`", 40), "a@"}, {repeat("welding", 9), "weldingx"},
      {"", "a"}, {"wel", "welding"}, {repeat("\xC3\xA9", 40), "e"}};
  for (const auto& [text, word] : absent) {
    EXPECT_FALSE(detail::contains_ascii_ignoring_case(text, word)) << word;
    EXPECT_EQ(plain(text, word), false) << word;
  }
  EXPECT_TRUE(detail::contains_ascii_ignoring_case("anything", ""));
}

TEST(SearchQuickPass, FindsAWordExactlyWhereAPlainSearchDoes) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "256-bit vectors" : "128-bit vectors");
    detail::quick_pass_use_wide_vectors(wide);
    quick_pass_agrees_with_a_plain_search();
  }
  detail::quick_pass_use_wide_vectors(true);
}

// A document or draft is passed over only where no reading of it could give a hit (or, for a
// working file, a row that leaves another out).
TEST(SearchQuickPass, PassesOverOnlyTextsThatCannotMatter) {
  const auto w = words("welding plan");
  struct Case {
    std::string text;
    bool document_skipped;
    bool draft_skipped;
  };
  const std::vector<Case> cases = {
      {"---\ndoc_id: A-1\n---\nplan only\n", true, true},
      {"---\ndoc_id: A-1\n---\nWELDING Plan\n", false, false},
      {"---\ndoc_id: A-1\ntitle: Welding\n---\nplan\n", false, false},
      {"no head: plan only\n", true, true},
      {"no head: welding plan\n", true, false},  // no row, but a draft without a head is all body
      {"---\ndoc_id: A-1\ntitle: \"w\\x65lding\"\n---\nplan\n", false, false},  // an escape in the head
      {"---\ndoc_id: A-1\n---\nplan, a back\\slash\n", true, false},
      {"---\ndoc_id: A-1\nsupersedes: B-2\n---\nplan only\n", false, true},
      {"---\ndoc_id: A-1\n---\nplan \u212A\n", false, false},  // the Kelvin sign lower-cases to k
      {"---\ndoc_id: A-1\n---\nplan \u0130\n", false, false},  // and the dotted capital I to i
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::cannot_matter(c.text, w), c.document_skipped) << c.text;
    EXPECT_EQ(detail::draft_cannot_match(c.text, w), c.draft_skipped) << c.text;
  }
  // A word that is not ASCII is never ruled out by the quick pass.
  EXPECT_FALSE(detail::cannot_matter("---\ndoc_id: A-1\n---\nnothing\n", words("pr\u00FCfung")));
}

// The two characters that lower-case to ASCII are found wherever they stand, and nothing else
// that shares their first bytes is taken for them.
TEST(SearchQuickPass, FindsTheCharactersThatLowerCaseToAsciiAnywhere) {
  for (std::size_t at = 0; at < 70; ++at) {
    for (const std::string mark : {"\u212A", "\u0130"}) {
      const std::string text = std::string(at, 'x') + mark + std::string(at % 17, 'y');
      EXPECT_TRUE(detail::holds_character_lowering_to_ascii(text)) << at;
      EXPECT_TRUE(detail::holds_character_lowering_to_ascii(text.substr(0, at + mark.size()))) << at;
      // Cut short, or a neighbour of theirs: the same first bytes, another character.
      EXPECT_FALSE(detail::holds_character_lowering_to_ascii(text.substr(0, at + mark.size() - 1))) << at;
    }
    for (const std::string other : {"\u2129", "\u2122", "\u0131", "\u0100\u00B0"})
      EXPECT_FALSE(detail::holds_character_lowering_to_ascii(std::string(at, 'x') + other + "yy")) << at << other;
  }
}

// Matching lines are found by searching the whole lower-cased body: the lines, their count and
// the first three snippets are those of a line-by-line reading.
TEST(MatchDocument, LinesFoundInTheWholeBodyPairWithTheBodysLines) {
  struct Case {
    std::string query;
    std::string body;
    std::uint64_t score;
    std::vector<std::string> snippets;
  };
  const std::vector<Case> cases = {
      {"plan", "plan", 1, {"plan"}},
      {"plan", "\n\n\nlast PLAN", 1, {"last PLAN"}},
      {"plan", "plan plan plan\nplan\n", 2, {"plan plan plan", "plan"}},
      {"audit plan", "plan\naudit\nboth audit plan\nnone\nplan\n", 4, {"plan", "audit", "both audit plan"}},
      {"plan", "x\r\nPlan \u0130stanbul\r\ny\r\n\u0130\u0130 plan\r\nplan", 3,
       {"Plan \u0130stanbul", "\u0130\u0130 plan", "plan"}},
      {"k\u00E9", "\u212A\u00C9 one\nno\nK\u00C9\n", 2, {"\u212A\u00C9 one", "K\u00C9"}},
      {"plan", "  plan  \n\tplan\t\n", 2, {"plan", "plan"}},
  };
  for (const Case& c : cases) {
    const auto hit = match(c.query, std::nullopt, c.body);
    ASSERT_TRUE(hit) << c.body;
    EXPECT_EQ(hit->score, c.score) << c.body;
    EXPECT_EQ(hit->hit.snippets, c.snippets) << c.body;
  }
  // Words holding a line break (never from a query, which splits there) are looked for line by line.
  const std::vector<std::string> broken = {"a\nb"};
  const auto hit = match_document(broken, SearchFacts{"POL-001", "/r", std::string("a\nb"), "POL", {}, false}, "a\nb\n");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->score, kTitleMatchScore);
  EXPECT_TRUE(hit->hit.snippets.empty());
}

// Whatever the words and the body, the hit is what lower-casing each line on its own gives: the
// lines holding a word, the first three as snippets. Bodies are made of pieces around the two
// characters that lower-case to ASCII, final sigma, changing lengths and line ends.
TEST(MatchDocument, AgreesWithLowerCasingEachLineOnGeneratedBodies) {
  const std::vector<std::string> pieces = {"PLAN", "plan", "Plan", "pl", "AN", " ", "  ", "\n", "\r\n", "\r", "x",
                                           "\u00C4", "\u00DF", "\u03A3", "\u03C3", "\u212A", "\u0130", "\u00E9",
                                           "\u01C5", "K", "i", ".", "'", std::string(70, 'y'), "\u00C4\u00C4\u00C4"};
  const std::vector<std::string> queries = {"plan", "an", "pl an", "k", "i", "plan\u00E4", "\u00DF", "n\u03C3",
                                            "y plan"};
  std::mt19937 random(1217);
  std::size_t hits = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    for (std::size_t n = random() % 40; n > 0; --n) body += pieces[random() % pieces.size()];
    const std::string query = queries[random() % queries.size()];
    const std::vector<std::string> words = lowercase_query_words(query);

    std::uint64_t score = 0;
    std::vector<std::string> snippets;
    std::size_t at = 0;
    while (at < body.size()) {
      const std::size_t feed = body.find('\n', at);
      std::string_view line = std::string_view(body).substr(at, feed == std::string::npos ? std::string::npos : feed - at);
      at = feed == std::string::npos ? body.size() : feed + 1;
      if (feed != std::string::npos && line.ends_with('\r')) line.remove_suffix(1);
      const std::string lower = to_lower_unicode(line);
      if (std::none_of(words.begin(), words.end(), [&](const std::string& w) { return lower.find(w) != std::string::npos; }))
        continue;
      ++score;
      if (snippets.size() < kMaxSnippets) snippets.push_back(detail::search_snippet(line, lower, words));
    }
    const std::string lower_body = to_lower_unicode(body);
    const bool every_word = std::all_of(words.begin(), words.end(),
                                        [&](const std::string& w) { return lower_body.find(w) != std::string::npos; });

    const auto hit = match_document(words, SearchFacts{"POL-001", "/r", std::nullopt, "POL", {}, false}, body);
    ASSERT_EQ(hit.has_value(), every_word) << query << " in " << ::testing::PrintToString(body);
    if (!hit) continue;
    ++hits;
    EXPECT_EQ(hit->score, score) << query << " in " << ::testing::PrintToString(body);
    EXPECT_EQ(hit->hit.snippets, snippets) << query << " in " << ::testing::PrintToString(body);
  }
  EXPECT_GT(hits, 300u);
}

// Each thread that takes items makes its own worker and is the only one to use it; every item
// is handled once.
TEST(RunInParallel, EachThreadHasAWorkerOfItsOwn) {
  std::mutex mutex;
  std::map<std::size_t, std::set<std::thread::id>> users;  // worker number -> threads that used it
  std::vector<int> handled(5000, 0);
  std::atomic<std::size_t> made{0};
  bool beside_ran = false;
  detail::run_in_parallel_with_workers(
      handled.size(),
      [&] {
        return [&, number = made++](std::size_t i) {
          ++handled[i];
          const std::lock_guard lock(mutex);
          users[number].insert(std::this_thread::get_id());
        };
      },
      [&] { beside_ran = true; });
  EXPECT_TRUE(beside_ran);
  EXPECT_TRUE(std::all_of(handled.begin(), handled.end(), [](int n) { return n == 1; }));
  EXPECT_LE(made.load(), 8u);
  for (const auto& [number, threads] : users) EXPECT_EQ(threads.size(), 1u) << number;
}

// --- the repository --------------------------------------------------------------------

std::string document(const std::string& id, const std::string& title, const std::string& status,
                     const std::string& body, const std::string& extra = "") {
  return "---\ndoc_id: " + id + "\ntitle: " + title + "\nstatus: " + status + "\n" + extra + "---\n" + body;
}

std::vector<std::string> summary(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& hit : hits) out.push_back(hit.doc_id + (hit.draft ? " draft" : ""));
  return out;
}

class SearchRepository : public ::testing::Test {
 protected:
  SearchRepository() {
    repo.commit_file("POL-001.md", document("POL-001", "Audit policy", "released", "We plan.\nplan again\n"));
    repo.commit_file("PRO-002.md", document("PRO-002", "Procedure", "released", "audit\nplan\nan audit plan\n",
                                            "process: Purchasing\n"));
    repo.commit_file("PRO-003.md", document("PRO-003", "Audit plan", "released", "Nothing.\n"));
    repo.commit_file("SPEC-004.md", document("SPEC-004", "Spec", "released", "only audit\n"));
    repo.commit_file("POL-005.md", document("POL-005", "Old", "released", "audit plan\n"));
    repo.commit_file("sub/POL-009.md", document("POL-009", "New", "released", "audit plan\n",
                                                "supersedes: POL-005 (old edition)\n"));
    repo.commit_file("REC-006.md", document("REC-006", "Retired", "retired", "audit plan\n"));
    repo.commit_file("WI-007.md", document("WI-007", "Draft", "draft", "audit plan\n"));
    repo.commit_file("WI-008.md", document("WI-008", "Same score", "released", "the audit plan\n"));
    repo.commit_file("node_modules/X-1.md", document("X-1", "Skipped", "released", "audit plan\n"));
  }

  void commit_on_branch(const std::string& branch, const std::string& file, const std::string& text) {
    repo.git({"checkout", "-q", "-b", branch, "main"});
    repo.commit_file(file, text);
    repo.git({"checkout", "-q", "main"});
  }

  GitRepo repo;
};

TEST_F(SearchRepository, ReleasedHitsRankedThenDraftHits) {
  commit_on_branch("wip/PRO-002", "PRO-002.md",
                   document("PRO-002", "Audit procedure", "draft", "plan\n", "process: Sales\n"));
  commit_on_branch("wip/NEW-010", "NEW-010.md", document("NEW-010", "New one", "draft", "audit plan\n"));
  commit_on_branch("wip/ODD", "ODD.md", "no head at all: audit plan\n");
  commit_on_branch("wip/GONE-011", "other.md", document("GONE-011", "Elsewhere", "draft", "audit plan\n"));
  commit_on_branch("wip/BAD-012", "BAD-012.md", "audit plan \xFF\n");

  // The same answer with the objects loose and packed (read straight from the pack), and each
  // time without the remembered draft texts.
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "loose");
    if (packed) repo.git({"gc", "-q"});
    fs::remove_all(repo.path() / ".git" / "tarvo");
    const auto hits = search_repository(test::open_session(repo.path() / "sub"), "AUDIT  Plan").value();
    EXPECT_EQ(summary(hits), (std::vector<std::string>{"POL-001", "PRO-003", "PRO-002", "POL-009", "WI-008",
                                                       "PRO-002 draft", "NEW-010 draft", "ODD draft"}));
    ASSERT_EQ(hits.size(), 8u);
    EXPECT_EQ(hits[0].snippets, (std::vector<std::string>{"We plan.", "plan again"}));
    EXPECT_EQ(hits[2], (SearchHit{"PRO-002", "Procedure", "PRO", "Purchasing", (repo.path() / "PRO-002.md").string(),
                                  false, {"audit", "plan", "an audit plan"}, false}));
    EXPECT_EQ(hits[3].path, (repo.path() / "sub/POL-009.md").string());
    EXPECT_EQ(hits[5], (SearchHit{"PRO-002", "Audit procedure", "PRO", "Sales", (repo.path() / "PRO-002.md").string(),
                                  true, {"plan"}, true}));
    EXPECT_EQ(hits[7].title, std::nullopt);
    EXPECT_EQ(hits[7].doc_type, std::nullopt);
    EXPECT_EQ(hits[7].path, (repo.path() / "ODD.md").string());
  }
}

TEST_F(SearchRepository, CurrentDraftBranchIsFoundOnlyAsDraft) {
  repo.git({"checkout", "-q", "-b", "wip/PRO-002"});
  repo.commit_file("PRO-002.md", document("PRO-002", "Procedure", "draft", "an audit plan\n"));
  EXPECT_EQ(summary(search_repository(test::open_session(repo.path()), "audit plan").value()),
            (std::vector<std::string>{"POL-001", "PRO-003", "POL-009", "WI-008", "PRO-002 draft"}));
}

TEST_F(SearchRepository, BlankQueriesAndPathsOutsideRepositories) {
  test::TempDir outside;
  EXPECT_EQ(search_repository(test::open_session(outside.path() / "missing"), " \t ").value(), std::vector<SearchHit>{});
  EXPECT_EQ(search_repository(test::open_session(outside.path()), "audit").error(), CoreErrorCode::not_in_git_repo);
  EXPECT_EQ(search_repository(test::open_session(repo.path()), "nowhere").value(), std::vector<SearchHit>{});
}

// Documents whose text lacks a word are passed over unparsed; these are the texts where the
// word is there only once the head is read or the text lower-cased, and a document without the
// word whose head still leaves another one out.
TEST(SearchRepositoryShortcuts, WordsSpelledOnlyByTheHeadOrLowerCasingAreFound) {
  GitRepo repo;
  repo.commit_file("POL-001.md", document("POL-001", "\"Cal\\x69bration\"", "released", "of gauges\n"));
  repo.commit_file("POL-002.md", document("POL-002", "Scales", "released", "\u212AELVIN calibration\n"));
  repo.commit_file("POL-003.md", document("POL-003", "Temperature", "released", "in kelvin\n"));
  repo.commit_file("POL-004.md", document("POL-004", "Old kelvin", "released", "calibration\n"));
  repo.commit_file("POL-005.md", document("POL-005", "New", "released", "no such word\n",
                                          "\"supersed\\x65s\": POL-004\n"));
  repo.commit_file("POL-006.md", document("POL-006", "Newer", "released", "nothing\n", "supersedes: POL-003\n"));
  repo.commit_file("POL-007.md", "no head: kelvin calibration\n");
  EXPECT_EQ(summary(search_repository(test::open_session(repo.path()), "calibration").value()),
            (std::vector<std::string>{"POL-001", "POL-002"}));
  EXPECT_EQ(summary(search_repository(test::open_session(repo.path()), "Kelvin").value()), (std::vector<std::string>{"POL-002"}));
}

// Drafts are passed over unread the same way; these drafts hold the word only once read.
TEST(SearchRepositoryShortcuts, DraftsSpelledOnlyByTheHeadOrLowerCasingAreFound) {
  GitRepo repo;
  repo.commit_file("POL-001.md", document("POL-001", "Other", "released", "nothing\n"));
  const auto draft = [&](const std::string& id, const std::string& text) {
    repo.git({"checkout", "-q", "-b", "wip/" + id, "main"});
    repo.commit_file(id + ".md", text);
    repo.git({"checkout", "-q", "main"});
  };
  draft("POL-002", document("POL-002", "\"Cal\\x69bration\"", "draft", "of gauges\n"));
  draft("POL-003", document("POL-003", "Scales", "draft", "\u212AELVIN calibration\n"));
  draft("POL-004", "no head: calibration\n");
  draft("POL-005", document("POL-005", "Scales", "draft", "no such word\n"));
  EXPECT_EQ(summary(search_repository(test::open_session(repo.path()), "calibration").value()),
            (std::vector<std::string>{"POL-002 draft", "POL-003 draft", "POL-004 draft"}));
  EXPECT_EQ(summary(search_repository(test::open_session(repo.path()), "kelvin").value()), (std::vector<std::string>{"POL-003 draft"}));
}

// The quick pass that skips documents lacking a word must find the word wherever and in whatever
// ASCII case it stands: each body below holds the word once, and each must be a hit.
TEST(SearchRepositoryShortcuts, TheQuickPassFindsTheWordInAnyCaseAndPlace) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"welding", "welding"},                // the whole body
      {"welding", "WELDING starts it"},      // at the start, upper case
      {"welding", "it ends in WeLdInG"},     // at the very end, mixed case
      {"welding", "weldin weld welding"},    // after partial matches
      {"aab", "aaaab"},                      // a repeated letter before the match
      {"abab", "abaabab"},                   // a self-overlapping word
      {"x", "X"},                            // one letter
      {"iso-9001", "per ISO-9001."},         // digits and punctuation
  };
  for (const auto& [word, body] : cases) {
    GitRepo repo;
    repo.commit_file("POL-001.md", document("POL-001", "Title", "released", body + "\n"));
    repo.commit_file("POL-002.md", document("POL-002", "Other", "released", "nothing here\n"));
    EXPECT_EQ(summary(search_repository(test::open_session(repo.path()), word).value()), (std::vector<std::string>{"POL-001"}))
        << word << " in " << body;
  }
}

// The search reads the working folder by the listing's rules: the same files, in the same order
// when every hit scores alike, however the work is spread over threads.
TEST(SearchRepositoryFiles, SameDocumentsAsTheWorkingFolderListing) {
  GitRepo repo;
  test::TempDir outside;
  const fs::path root = repo.path();
  for (int n = 0; n < 150; ++n) {
    const std::string id = "DOC-" + std::to_string((n * 37) % 150);
    test::write_file(root / ("folder" + std::to_string(n % 7)) / (id + (n % 2 ? ".md" : ".markdown")),
                     document(id, "T", "released", "a needle\n"));
  }
  test::write_file(root / "same/DUP-1.md", document("DUP-1", "First", "released", "needle\n"));
  test::write_file(root / "same/sub/DUP-1.md", document("DUP-1", "Second", "released", "needle\n"));
  for (const char* skipped : {".hidden", "node_modules", "dist", "target"})
    test::write_file(root / skipped / "HID-1.md", document("HID-1", "T", "released", "needle\n"));
  test::write_file(root / "broken.md", "---\ntitle: [x\n---\nneedle\n");
  test::write_file(root / "no-id.md", "---\nstatus: released\n---\nneedle\n");
  test::write_file(outside / "OUT-1.md", document("OUT-1", "T", "released", "needle\n"));
  fs::create_symlink(outside.path(), root / "outside-folder");
  fs::create_symlink(outside / "OUT-1.md", root / "OUT-1.md");
  fs::create_symlink(root / "same", root / "folder0/same-again");
  fs::create_symlink(root / "same/DUP-1.md", root / "LINK-1.md");
  fs::create_symlink(root, root / "folder1/loop");

  const auto listed = list_worktree_documents(root).value();
  std::vector<std::string> expected;
  for (const auto& row : listed) expected.push_back(row.doc_id + " " + row.path);
  std::vector<std::string> found;
  const auto hits = search_repository(test::open_session(root), "needle").value();
  for (const auto& hit : hits) found.push_back(hit.doc_id + " " + hit.path);
  EXPECT_EQ(found, expected);
  EXPECT_EQ(found.size(), 153u);  // 150, the two DUP-1 once each, and LINK-1
}

TEST(SearchRepositoryWithoutCommits, SearchesTheWorkingFolder) {
  GitRepo repo;
  test::write_file(repo.path() / "POL-001.md", document("POL-001", "Policy", "released", "Qualität zählt\n"));
  EXPECT_EQ(summary(search_repository(test::open_session(repo.path()), "QUALITÄT").value()), std::vector<std::string>{"POL-001"});
}

}  // namespace
}  // namespace tarvo::core
