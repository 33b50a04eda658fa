// The knowledge engine: page format and its faults, look-up with fallback, rendering and the
// clause overview, on generated pages; then every page embedded in the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/embedded.hpp"
#include "features/knowledge/knowledge.hpp"
#include "support/knowledge_pages.hpp"

namespace tarvo::core {
namespace {

using test::generated_knowledge_page;
using test::knowledge_page_table;

// The position of a language in kKnowledgeLanguages, which is also its index in the page tables.
// An unknown language gives the position one past the last, so callers must pass a listed one.
std::size_t language_slot(std::string_view language) {
  return static_cast<std::size_t>(std::ranges::find(kKnowledgeLanguages, language) - kKnowledgeLanguages.begin());
}

// Tables that own their generated texts.
struct GeneratedTables {
  // The object must outlive any use of the tables built from it, because the texts live here. The
  // order within a language is the order of the add() calls, which matters where the first page
  // listing a clause wins.
  std::map<std::string, std::vector<std::string>> texts;  // by language
  KnowledgeTables tables;

  void add(const std::string& language, std::string text) { texts[language].push_back(std::move(text)); }
  const KnowledgeTables& build() {
    // Starts from empty tables, so a second build() does not list pages twice. A page added after
    // build() appears only once build() is called again.
    tables = {};
    for (const auto& [language, list] : texts) {
      for (const std::string& text : list) tables.pages[language_slot(language)].push_back(text);
    }
    return tables;
  }
};

// The whole page table in the given languages.
GeneratedTables full_tables(const std::vector<std::string>& languages) {
  // Returned without calling build(), so that a test can first add pages of its own.
  GeneratedTables generated;
  for (const std::string& language : languages) {
    for (const auto& row : knowledge_page_table()) generated.add(language, generated_knowledge_page(row, language));
  }
  return generated;
}

// A minimal valid head. Its id is why the expected messages below speak of node p. The clause is
// quoted because a bare 4.1 is a YAML number, which the reader refuses.
const std::string kHead = "---\r\nid: p\r\ntitle: P\r\neditions:\r\n  iso9001-2015: [\"4.1\"]\r\n---\r\n";

// A page with the head above and `body`, its lines joined by CR LF.
std::string page_with_body(const std::vector<std::string>& lines) {
  // An element of `lines` may itself contain line breaks, as the trimming test uses; a further CR
  // LF is added after each element, including the last.
  std::string text = kHead;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Gives two entries for each section, so section n (from 0) has its marker at index 2n and its
// content at 2n+1. The tests below break a page by these indexes: entry 3, for example, is the
// content of the second section, why_it_exists.
std::vector<std::string> all_sections(const std::string& content = "Some text.") {
  std::vector<std::string> lines;
  for (std::string_view name : kKnowledgeSectionNames) {
    lines.push_back("<!-- tarvo:" + std::string(name) + " -->");
    lines.push_back(content);
  }
  return lines;
}

TEST(KnowledgePage, AGeneratedPageReadsWithItsSectionsInOrder) {
  const auto& row = knowledge_page_table().front();  // has a second worked example
  const KnowledgeNode node = parse_knowledge_node(generated_knowledge_page(row, "en"));
  EXPECT_EQ(node.id, "organizational-context");
  EXPECT_EQ(node.title, "en: The company and its environment");
  EXPECT_EQ(node.clauses, (std::vector<std::string>{"4.1"}));
  std::vector<std::string> keys;
  for (const NodeSection& section : node.sections) keys.push_back(section.key);
  // The worked example is the one section that may occur twice; both stay separate entries in page
  // order, and only the profile tells them apart.
  EXPECT_EQ(keys, (std::vector<std::string>{"in_plain_words", "why_it_exists", "what_good_looks_like",
                                            "minimum_to_pass", "evidence_an_auditor_asks_for", "common_traps",
                                            "worked_example", "worked_example", "how_tarvo_covers_it"}));
  EXPECT_EQ(node.sections[6].profile, std::nullopt);
  EXPECT_EQ(node.sections[7].profile, "service");
  // The content ends in one line feed, although the page itself is written with CR LF.
  EXPECT_EQ(node.sections[0].content, "The plain words of organizational-context (en).\n");
}

TEST(KnowledgePage, SectionContentIsTrimmedAsAWholeAndLosesItsCarriageReturns) {
  std::vector<std::string> lines = all_sections();
  // Replaces the content of the first section. The blank lines and the indentation before "first
  // line" go, and so do the spaces after "last"; the empty line and the indentation between them
  // stay, since the text is trimmed as one block and not line by line.
  lines[1] = "\t \r\n   first line\r\n\r\n    indented\r\n  last  \r\n \r\n";
  const KnowledgeNode node = parse_knowledge_node(page_with_body(lines));
  EXPECT_EQ(node.sections[0].content, "first line\n\n    indented\n  last\n");
  EXPECT_EQ(node.sections[1].content, "Some text.\n");

  // LF-only pages read the same; blank lines before the first marker are skipped.
  std::string lf = "---\nid: p\ntitle: P\neditions: {}\n---\n\n  \n";
  // Adds the same sections with bare line feeds. The head has an empty editions map, which is
  // valid and leaves the page without clauses.
  for (const std::string& line : all_sections()) lf += line + "\n";
  const KnowledgeNode plain = parse_knowledge_node(lf);
  EXPECT_EQ(plain.sections.size(), 8u);
  EXPECT_TRUE(plain.clauses.empty());  // no iso9001-2015 edition
}

TEST(KnowledgePage, MarkerLinesAreRecognisedByTheirOpenerCloserAndWords) {
  struct Case {
    std::string line;
    // Without a value the line is no marker and counts as ordinary text of the page.
    std::optional<SectionMarker> marker;
  };
  // Blanks around the line and before the closer do not matter, but the opener must match exactly,
  // including case and its inner space. The first word is the key. The last word starting with
  // profile= wins, so "profile=a note profile=b" gives b, and other words are ignored. A bare
  // profile= gives an empty profile, which is different from none.
  const std::vector<Case> cases = {
      {"<!-- tarvo:common_traps -->", SectionMarker{"common_traps", std::nullopt}},
      {"   <!-- tarvo:common_traps-->\t", SectionMarker{"common_traps", std::nullopt}},
      {"<!-- tarvo:  worked_example   profile=service -->", SectionMarker{"worked_example", "service"}},
      {"<!-- tarvo:worked_example profile=a note profile=b -->", SectionMarker{"worked_example", "b"}},
      {"<!-- tarvo:worked_example profile= -->", SectionMarker{"worked_example", ""}},
      {"<!-- tarvo:worked_example xprofile=a -->", SectionMarker{"worked_example", std::nullopt}},
      {"<!-- tarvo: -->", std::nullopt},
      {"<!-- tarvo:-->", std::nullopt},
      {"<!-- tarvo:->", std::nullopt},
      {"<!--tarvo:common_traps -->", std::nullopt},
      {"<!-- TARVO:common_traps -->", std::nullopt},
      {"<!-- tarvo:common_traps --> more", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::parse_section_marker(c.line), c.marker) << c.line;
}

// A faulty page with the whole message expected for it; `name` only labels a failure.
struct FaultCase {
  const char* name;
  std::string text;
  std::string message;
};

TEST(KnowledgePage, EachBreachOfTheFormatIsItsOwnFixedMessage) {
  std::vector<std::string> unknown = all_sections();
  // Entry 4 is the marker of the third section.
  unknown[4] = "<!-- tarvo:what_great_looks_like -->";
  std::vector<std::string> before = all_sections();
  before.insert(before.begin(), "Intro text.");
  std::vector<std::string> empty_marker = all_sections();
  // A marker without a name is read as text, so the fault reported is content before the first
  // marker and not an unknown marker.
  empty_marker.insert(empty_marker.begin(), "<!-- tarvo: -->");
  std::vector<std::string> one_char = all_sections();
  // After trimming, one character is left, which still counts as empty. The check at the end of
  // this test shows that two characters are enough.
  one_char[3] = "  x  ";
  std::vector<std::string> repeated = all_sections();
  // Inserted right after the first section, so the same key follows itself. Only the worked
  // example may do that.
  repeated.insert(repeated.begin() + 2, {"<!-- tarvo:in_plain_words -->", "Again."});
  std::vector<std::string> swapped = all_sections();
  // Swaps just the two markers; the contents are all the same text, so the page differs from a
  // good one only in the order of its keys.
  std::swap(swapped[0], swapped[2]);
  std::vector<std::string> missing = all_sections();
  // Drops the last marker and its content, how_tarvo_covers_it.
  missing.resize(missing.size() - 2);
  std::vector<std::string> again_later = all_sections();
  // A worked example may repeat, but only in its own place: one after the closing section is an
  // order fault and not a repeat.
  again_later.insert(again_later.end(), {"<!-- tarvo:worked_example -->", "Late."});

  const std::vector<FaultCase> cases = {
      {"no_head", "# Title\r\n", "bundled knowledge node has a frontmatter head"},
      {"head_not_yaml", "---\r\nid: [p\r\n---\r\n", "bundled knowledge head is valid YAML"},
      {"head_without_editions", "---\r\nid: p\r\ntitle: P\r\n---\r\n", "bundled knowledge head is valid YAML"},
      {"head_without_title", "---\r\nid: p\r\neditions: {}\r\n---\r\n", "bundled knowledge head is valid YAML"},
      {"unquoted_clause", "---\r\nid: p\r\ntitle: P\r\neditions:\r\n  iso9001-2015: [4.1]\r\n---\r\n",
       "bundled knowledge head is valid YAML"},
      {"unknown_marker", page_with_body(unknown), "knowledge node p: unknown section marker what_great_looks_like"},
      {"content_before", page_with_body(before), "knowledge node p: content before the first section marker"},
      {"empty_marker_is_text", page_with_body(empty_marker), "knowledge node p: content before the first section marker"},
      {"one_character", page_with_body(one_char), "knowledge node p: section why_it_exists is empty"},
      {"no_sections", kHead + "\r\n  \r\n", "knowledge node p has no sections"},
      {"repeats", page_with_body(repeated), "knowledge node p: section in_plain_words repeats"},
      {"out_of_order", page_with_body(swapped),
       "knowledge node p: sections out of order or incomplete: [\"why_it_exists\", \"in_plain_words\", "
       "\"what_good_looks_like\", \"minimum_to_pass\", \"evidence_an_auditor_asks_for\", \"common_traps\", "
       "\"worked_example\", \"how_tarvo_covers_it\"]"},
      {"incomplete", page_with_body(missing),
       "knowledge node p: sections out of order or incomplete: [\"in_plain_words\", \"why_it_exists\", "
       "\"what_good_looks_like\", \"minimum_to_pass\", \"evidence_an_auditor_asks_for\", \"common_traps\", "
       "\"worked_example\"]"},
      {"example_after_the_last", page_with_body(again_later),
       "knowledge node p: sections out of order or incomplete: [\"in_plain_words\", \"why_it_exists\", "
       "\"what_good_looks_like\", \"minimum_to_pass\", \"evidence_an_auditor_asks_for\", \"common_traps\", "
       "\"worked_example\", \"how_tarvo_covers_it\", \"worked_example\"]"},
  };
  for (const FaultCase& c : cases) {
    auto node = detail::read_knowledge_node(c.text);
    // Must be an ASSERT, because the next line reads the error, which exists only when reading
    // failed.
    ASSERT_FALSE(node.has_value()) << c.name;
    EXPECT_EQ(node.error().message, c.message) << c.name;
  }

  std::vector<std::string> two_chars = all_sections();
  two_chars[3] = "ab";
  EXPECT_TRUE(detail::read_knowledge_node(page_with_body(two_chars)).has_value());
}

TEST(KnowledgePageDeathTest, ABrokenPageStopsTheProgramWithItsMessage) {
  // The threadsafe style runs the test binary afresh for the death test instead of going on from a
  // fork of the running process, which is less reliable once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // parse_knowledge_node returns a plain node and has no way to report a fault, so it ends the
  // program. The second argument is a pattern searched for in the standard error output.
  EXPECT_DEATH(parse_knowledge_node(kHead + "Intro\r\n"), "knowledge node p: content before the first section marker");
}

TEST(KnowledgeLookup, ALocaleSelectsItsTableAndMissingPagesFallBackToEnglishThenGerman) {
  const auto& rows = knowledge_page_table();
  GeneratedTables generated = full_tables({"en", "de"});
  // Row 2 is qms-scope, which makes it the only French page; any other id asked for in French has
  // to fall back.
  generated.add("fr", generated_knowledge_page(rows[2], "fr"));
  // A page only German has.
  generated.add("de", generated_knowledge_page("german-only", "Nur deutsch", {"4.1"}, false, "de"));
  // Built only after the last add(), so that the French and the German-only page are included.
  const KnowledgeTables& tables = generated.build();

  EXPECT_EQ(find_knowledge_node(tables, "qms-scope", "fr")->title, "fr: The scope");
  EXPECT_EQ(find_knowledge_node(tables, "qms-scope", "de")->title, "de: The scope");
  // Both English and German have this page, so the result shows that English is tried first.
  EXPECT_EQ(find_knowledge_node(tables, "interested-parties", "fr")->title, "en: Interested parties");
  EXPECT_EQ(find_knowledge_node(tables, "german-only", "fr")->title, "Nur deutsch");
  EXPECT_EQ(find_knowledge_node(tables, "german-only", "it")->title, "Nur deutsch");
  // A locale has to match a language exactly. "EN" and "de-CH" are not reduced to a known language
  // but get the English page, as do the empty and the path-like locale.
  for (std::string_view locale : {"en", "EN", "de-CH", "", "../de", "pt"}) {
    EXPECT_EQ(find_knowledge_node(tables, "qms-scope", locale)->title, "en: The scope") << locale;
  }
  // An id found in no table gives an empty result even after all fallbacks. Ids are compared with
  // case, as the next line shows.
  EXPECT_EQ(find_knowledge_node(tables, "no-such-page", "de"), std::nullopt);
  EXPECT_EQ(find_knowledge_node(tables, "QMS-SCOPE", "en"), std::nullopt);
}

TEST(KnowledgeLookup, APageIsRenderedSectionBySectionWithRawHtmlKeptAsText) {
  std::vector<std::string> lines = all_sections();
  // Holds Markdown that must be rendered, a raw tag that must come out as visible text, and a link
  // whose script target must not reach the HTML.
  lines[1] = "A **bold** claim with <script>alert(1)</script> and [a link](javascript:alert(1)).";
  GeneratedTables generated;
  generated.add("en", page_with_body(lines));
  const KnowledgeTables& tables = generated.build();

  // Only English has the page, so the Italian request also shows that the rendered look-up uses
  // the same fallback.
  auto page = find_knowledge_page(tables, "p", "it");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->id, "p");
  EXPECT_EQ(page->clauses, (std::vector<std::string>{"4.1"}));
  ASSERT_EQ(page->sections.size(), 8u);
  const std::string& html = page->sections[0].html;
  EXPECT_NE(html.find("<strong>bold</strong>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos) << html;
  EXPECT_EQ(html.find("javascript:"), std::string::npos) << html;
  // Pins the exact HTML of a plain section: one paragraph followed by a line feed.
  EXPECT_EQ(page->sections[1].html, "<p>Some text.</p>\n");
  EXPECT_EQ(find_knowledge_page(tables, "q", "en"), std::nullopt);
}

TEST(KnowledgeOverview, EveryClauseHasARowAndSixtyEightOfThemAPage) {
  GeneratedTables generated = full_tables({"en", "de"});
  const KnowledgeTables& tables = generated.build();
  const ClauseModel model = load_clause_model();

  const auto rows = build_knowledge_overview(tables, model, "en");
  // The 75 rows are the 68 clauses that have a page plus the seven top-level ones, 4 to 10, that
  // have none.
  ASSERT_EQ(rows.size(), 75u);
  std::set<std::string> without_page;
  std::size_t with_page = 0, titled = 0;
  for (const ClauseOverviewRow& row : rows) {
    if (row.node_id) ++with_page;
    else without_page.insert(row.clause);
    if (row.node_title) ++titled;
  }
  EXPECT_EQ(with_page, 68u);
  // A page's title is given only at the first clause it lists, so the 68 linked rows carry just 30
  // titles.
  EXPECT_EQ(titled, 30u);
  EXPECT_EQ(without_page, (std::set<std::string>{"4", "5", "6", "7", "8", "9", "10"}));

  // Returns a copy of the row for a clause. The search result is dereferenced unchecked, so the
  // clause must be in the list.
  auto row = [&](const std::vector<ClauseOverviewRow>& list, std::string_view clause) {
    return *std::ranges::find(list, clause, &ClauseOverviewRow::clause);
  };
  EXPECT_EQ(row(rows, "5.1"), (ClauseOverviewRow{"5.1", "Leadership and commitment", "leadership-and-commitment",
                                                  "en: Leadership and commitment"}));
  // Linked to the same page as 5.1 but without its title, since 5.1 is the first clause that page
  // lists.
  EXPECT_EQ(row(rows, "5.1.1"), (ClauseOverviewRow{"5.1.1", "General", "leadership-and-commitment", std::nullopt}));
  EXPECT_EQ(row(rows, "5.1.2").node_title, std::nullopt);
  EXPECT_EQ(row(rows, "5"), (ClauseOverviewRow{"5", "Leadership", std::nullopt, std::nullopt}));

  // German clause titles and German page titles; a locale without titles falls back to English.
  const auto german = build_knowledge_overview(tables, model, "de");
  EXPECT_EQ(row(german, "5.1").title, "Führung und Verpflichtung");
  EXPECT_EQ(row(german, "5.1").node_title, "de: Leadership and commitment");
  // Compares the whole list, so clause titles, links and page titles all have to fall back to
  // English together.
  EXPECT_EQ(build_knowledge_overview(tables, model, "pt"), rows);
  // French titles of the clauses, English pages where French ones are missing.
  const auto french = build_knowledge_overview(tables, model, "fr");
  EXPECT_EQ(row(french, "7.5").title, "Informations documentées");
  EXPECT_EQ(row(french, "7.5").node_title, "en: Documented information");
}

TEST(KnowledgeOverview, TheGermanTableDecidesWhichPagesAreLinked) {
  const auto& rows = knowledge_page_table();
  GeneratedTables generated = full_tables({"en"});
  // The English table is complete and would link 68 clauses, so a low count can only come from the
  // German table.
  generated.add("de", generated_knowledge_page(rows[4], "de"));  // leadership-and-commitment only
  const KnowledgeTables& tables = generated.build();
  const auto overview = build_knowledge_overview(tables, load_clause_model(), "en");
  std::size_t linked = 0;
  for (const ClauseOverviewRow& row : overview) linked += row.node_id ? 1 : 0;
  // The single German page covers 5.1, 5.1.1 and 5.1.2.
  EXPECT_EQ(linked, 3u);
  // No pages at all: every clause listed, none linked.
  GeneratedTables none;
  for (const ClauseOverviewRow& row : build_knowledge_overview(none.build(), load_clause_model(), "en"))
    EXPECT_EQ(row.node_id, std::nullopt);
}

TEST(KnowledgeOverview, TheFirstPageListingAClauseTakesItAndTitlesOnlyItsFirstClause) {
  const std::vector<ClauseEntry> clauses = {{"4.1", "One", {}}, {"4.2", "Two", {}}, {"4.3", "Three", {}}};
  // Page a lists 4.2 before 4.1, against the order of the clauses, and both pages claim 4.1. This
  // separates a page's own first clause from the first row it gets.
  const std::vector<KnowledgeNode> nodes = {{"a", "A", {"4.2", "4.1"}, {}}, {"b", "B", {"4.1", "4.3"}, {}}};
  const auto rows = collect_clause_rows(clauses, nodes, "en");
  // Both pages list 4.1 and a comes first, so a takes it. The row has no title, because a's first
  // clause is 4.2.
  EXPECT_EQ(rows[0], (ClauseOverviewRow{"4.1", "One", "a", std::nullopt}));
  EXPECT_EQ(rows[1], (ClauseOverviewRow{"4.2", "Two", "a", "A"}));
  // The first clause of b is 4.1, which a has already taken, so the title B appears in no row and
  // 4.3 gets only the link.
  EXPECT_EQ(rows[2], (ClauseOverviewRow{"4.3", "Three", "b", std::nullopt}));
}

// Every page embedded in the program, through the same reader the commands use: the format,
// the page table (ids, clause lists, which pages have a service example) and CR LF line ends.
// A language folder may be partly written; once it holds all pages its table must be exactly
// the page table, in order.
TEST(EmbeddedKnowledgePages, EveryPageOfEveryBundlePasses) {
  const auto& table = knowledge_page_table();
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(table.size(), kKnowledgePageIds.size());
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].id, kKnowledgePageIds[i]);

  const KnowledgeTables tables = embedded_knowledge_tables();
  for (std::string_view language : kKnowledgeLanguages) {
    const std::string prefix = "knowledge/" + std::string(language) + "/";
    std::vector<std::string> ids;
    for (std::string_view name : data::embedded_names(prefix)) {
      SCOPED_TRACE(std::string(name));
      const std::string_view file = name.substr(prefix.size());
      ASSERT_TRUE(file.ends_with(".md")) << "only pages belong in a language folder";
      const std::string text(*data::embedded_text(name));
      // Uses the reader that returns its fault, so a broken page fails with its message and detail
      // instead of ending the test program.
      auto node = detail::read_knowledge_node(text);
      ASSERT_TRUE(node.has_value()) << node.error().message << ": " << node.error().detail;
      // Removes the three characters of ".md", so qms-scope.md must contain the id qms-scope.
      EXPECT_EQ(node->id, file.substr(0, file.size() - 3)) << "the file is named by the page id";
      ids.push_back(node->id);

      auto row = std::ranges::find(table, node->id, &test::KnowledgePageRow::id);
      ASSERT_NE(row, table.end()) << "not a page of the table: " << node->id;
      EXPECT_EQ(node->clauses, row->clauses);
      // The page table holds English titles only; in the other languages a title just has to be
      // present.
      if (language == "en") {
        EXPECT_EQ(node->title, row->english_title);
      }
      EXPECT_FALSE(node->title.empty());
      std::vector<std::optional<std::string>> examples;
      for (const NodeSection& section : node->sections) {
        if (section.key == kRepeatableSection) examples.push_back(section.profile);
        else EXPECT_EQ(section.profile, std::nullopt) << section.key;
      }
      using Profiles = std::vector<std::optional<std::string>>;
      // The order counts: the general example without a profile comes first, then the one for
      // service companies.
      const Profiles expected_examples = row->service_example ? Profiles{std::nullopt, "service"} : Profiles{std::nullopt};
      EXPECT_EQ(examples, expected_examples);

      // Checks the raw bytes, because the reader drops carriage returns and so accepts pages with
      // bare line feeds.
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
          ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at byte " << i;
        }
      }
      EXPECT_TRUE(text.ends_with("\r\n"));
    }
    // The table the engine builds holds the folder's pages in page-table order.
    const auto slot = tables.of(language);
    // No page of the folder may be lost or added when the engine builds its table.
    ASSERT_EQ(slot.size(), ids.size()) << language;
    std::vector<std::string> table_ids;
    for (std::string_view text : slot) table_ids.push_back(parse_knowledge_node(text).id);
    std::vector<std::string> expected_order;
    // Filters the page table down to the ids found, which gives the right order even for a folder
    // that is only partly written.
    for (const auto& row : table) {
      if (std::ranges::find(ids, row.id) != ids.end()) expected_order.push_back(row.id);
    }
    EXPECT_EQ(table_ids, expected_order) << language;
    // Equal counts alone could hide one page missing and another given twice, so the ids are
    // counted again without duplicates.
    if (!ids.empty() && ids.size() == table.size()) {
      std::set<std::string> unique(ids.begin(), ids.end());
      EXPECT_EQ(unique.size(), table.size()) << language << ": an id is given twice";
    }
  }
  // With the German bundle complete the overview links 68 clauses.
  if (tables.of("de").size() == table.size()) {
    std::size_t linked = 0;
    for (const ClauseOverviewRow& row : build_knowledge_overview("de")) linked += row.node_id ? 1 : 0;
    EXPECT_EQ(linked, 68u);
  }
}

// The clause numbers a text refers to: "4.1" to "10.3.2", a top-level number of 4 to 10 with
// one to three single-digit parts. A decimal ("2.4", "7,5"), a date ("10.02.2026") or a part of
// a longer number is not one; a full stop after the number is.
std::set<std::string> clause_references(std::string_view text) {
  // The cast is needed because the pages hold UTF-8: bytes above 7F can be negative as char, and
  // isdigit is undefined for those.
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  std::set<std::string> found;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!digit(text[at])) continue;
    // A digit that follows another digit, a dot or a comma belongs to a longer number and cannot
    // start a reference.
    if (at > 0 && (digit(text[at - 1]) || text[at - 1] == '.' || text[at - 1] == ',')) continue;
    // Takes in digits, dots and commas together, so that a date such as 10.02.2026 is judged as a
    // whole and its beginning is not taken for a clause. Punctuation at the end is then cut off,
    // which turns "5.3." into "5.3".
    std::size_t end = at;
    while (end < text.size() && (digit(text[end]) || text[end] == '.' || text[end] == ',')) ++end;
    std::string_view token = text.substr(at, end - at);
    while (!token.empty() && (token.back() == '.' || token.back() == ',')) token.remove_suffix(1);
    // Moves on before any of the tests below can skip the token. The loop then steps over the
    // character at `end`, which is never a digit, so in "6.1/6.2" only the slash is passed over.
    at = end;
    std::size_t dot = token.find('.');
    // Without a dot it is a bare number such as the 8 in "clause 8"; with a comma it is a decimal
    // such as 7,5.
    if (dot == std::string_view::npos || token.find(',') != std::string_view::npos) continue;
    const std::string_view top = token.substr(0, dot);
    if (top != "10" && (top.size() != 1 || top[0] < '4' || top[0] > '9')) continue;
    std::size_t parts = 0;
    bool single_digits = true;
    for (std::size_t i = dot; i < token.size(); i += 2) {
      single_digits = single_digits && i + 1 < token.size() && token[i] == '.' && token[i + 1] >= '1' &&
                      token[i + 1] <= '9' && (i + 2 == token.size() || token[i + 2] == '.');
      ++parts;
    }
    // With four parts, 4.1.7.3.2 is too deep to be a clause number.
    if (single_digits && parts <= 3) found.insert(std::string(token));
  }
  return found;
}

// The targets of a text's Markdown links and autolinks.
std::set<std::string> link_targets(std::string_view text) {
  std::set<std::string> found;
  // A target runs from behind "](" to the next closing parenthesis; the link text is not looked
  // at. An opening without a closing parenthesis gives nothing.
  for (std::size_t at = text.find("]("); at != std::string_view::npos; at = text.find("](", at + 2)) {
    const std::size_t end = text.find(')', at + 2);
    if (end != std::string_view::npos) found.insert(std::string(text.substr(at + 2, end - at - 2)));
  }
  // The opening angle bracket is part of the search text, so a bare address in running text is not
  // counted. It is left out of the stored target.
  for (std::string_view scheme : {"<http:", "<https:", "<mailto:"}) {
    for (std::size_t at = text.find(scheme); at != std::string_view::npos; at = text.find(scheme, at + 1)) {
      const std::size_t end = text.find('>', at);
      if (end != std::string_view::npos) found.insert(std::string(text.substr(at + 1, end - at - 1)));
    }
  }
  return found;
}

TEST(EmbeddedKnowledgePages, ClauseReferencesAreTheClauseNumbersOfTheText) {
  struct Case {
    std::string_view text;
    std::set<std::string> references;
  };
  // These cases pin the two helpers themselves, since the comparison of the languages below would
  // also pass if both found nothing.
  const std::vector<Case> cases = {
      {"Clause 7.1.5.2 asks, like 4.1.", {"7.1.5.2", "4.1"}},
      {"(8.2.3) and 10.2, then 9.3.2; see 6.1/6.2", {"8.2.3", "10.2", "9.3.2", "6.1", "6.2"}},
      {"2.4 minutes, 7,5 Stunden, Ra 0,8, 12.5 %, 4.12", {}},
      {"am 10.02.2026, bis 31.10., Los 4.1.7.3.2", {}},
      {"ISO 9001:2015, clause 8 and 10", {}},
      {"von 5.3 zu 5.3.", {"5.3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(clause_references(c.text), c.references) << c.text;
  EXPECT_EQ(link_targets("See [the scope](qms-scope) and <https://example.org/x>."),
            (std::set<std::string>{"qms-scope", "https://example.org/x"}));
}

// Every language holds every page of the table, written in its own language, with the same
// link targets and the same clause references as the English page.
TEST(EmbeddedKnowledgePages, EveryPageExistsInEveryLanguageWithTheSameLinksAndClauseReferences) {
  const KnowledgeTables tables = embedded_knowledge_tables();
  // Each table parsed once: the pages the engine serves, by language and id.
  std::map<std::string, std::map<std::string, KnowledgeNode>> served;
  for (std::string_view language : kKnowledgeLanguages) {
    for (std::string_view text : tables.of(language)) {
      KnowledgeNode node = parse_knowledge_node(text);
      // The id can still be used as the key here: std::move is only a cast, and the map entry
      // builds its key before it takes over the node. If an id came twice, the first page would
      // stay.
      served[std::string(language)].emplace(node.id, std::move(node));
    }
  }
  for (std::string_view id : kKnowledgePageIds) {
    SCOPED_TRACE(std::string(id));
    // Stays valid while other languages are looked up below, because inserting into a std::map
    // does not move its existing entries.
    const auto& english_table = served["en"];
    const auto english = english_table.find(std::string(id));
    ASSERT_NE(english, english_table.end());
    for (std::string_view language : kKnowledgeLanguages) {
      SCOPED_TRACE(std::string(language));
      // Reads the file directly by its name, apart from the engine's tables. The comparison with
      // the table's page below then shows that both ways lead to the same content.
      const auto text = data::embedded_text("knowledge/" + std::string(language) + "/" + std::string(id) + ".md");
      ASSERT_TRUE(text) << "page missing";
      const KnowledgeNode page = parse_knowledge_node(*text);
      const auto& table = served[std::string(language)];
      const auto in_table = table.find(std::string(id));
      ASSERT_NE(in_table, table.end()) << "the page is in its language's table";
      EXPECT_EQ(in_table->second, page);
      // Must be an ASSERT, because the loop reads the English sections with the same index.
      ASSERT_EQ(page.sections.size(), english->second.sections.size());
      // Collected over the whole page, so a reference may stand in another section than in the
      // English text, and how often it occurs does not count.
      std::set<std::string> references, source_references, links, source_links;
      for (std::size_t i = 0; i < page.sections.size(); ++i) {
        const NodeSection& own = page.sections[i];
        const NodeSection& source = english->second.sections[i];
        EXPECT_EQ(own.key, source.key);
        EXPECT_EQ(own.profile, source.profile);
        references.merge(clause_references(own.content));
        source_references.merge(clause_references(source.content));
        links.merge(link_targets(own.content));
        source_links.merge(link_targets(source.content));
        // A section equal to the English one in full was not translated; one that is only partly
        // translated passes this check.
        if (language != "en") {
          EXPECT_NE(own.content, source.content) << own.key << " left in English";
        }
      }
      EXPECT_EQ(references, source_references);
      EXPECT_EQ(links, source_links);
      if (language != "en") {
        EXPECT_NE(page.title, english->second.title) << "a title left in English";
      }
    }
  }
  // The look-up answers each language with its own page, not the English fallback; the last
  // page of the table is the one a look-up reaches after parsing all the others.
  const std::string last(kKnowledgePageIds.back());
  for (std::string_view language : kKnowledgeLanguages) {
    // An empty result would differ from any page, and the English fallback would differ too, as
    // the title check above has shown.
    EXPECT_EQ(find_knowledge_node(tables, last, language), served[std::string(language)].at(last)) << language;
  }
}

}  // namespace
}  // namespace tarvo::core
