// The knowledge engine: page format and its faults, look-up with fallback, rendering and the
// clause overview, on generated pages; then every page embedded in the program.

#include <gtest/gtest.h>

#include <algorithm>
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

std::size_t language_slot(std::string_view language) {
  return static_cast<std::size_t>(std::ranges::find(kKnowledgeLanguages, language) - kKnowledgeLanguages.begin());
}

// Tables that own their generated texts.
struct GeneratedTables {
  std::map<std::string, std::vector<std::string>> texts;  // by language
  KnowledgeTables tables;

  void add(const std::string& language, std::string text) { texts[language].push_back(std::move(text)); }
  const KnowledgeTables& build() {
    tables = {};
    for (const auto& [language, list] : texts) {
      for (const std::string& text : list) tables.pages[language_slot(language)].push_back(text);
    }
    return tables;
  }
};

// The whole page table in the given languages.
GeneratedTables full_tables(const std::vector<std::string>& languages) {
  GeneratedTables generated;
  for (const std::string& language : languages) {
    for (const auto& row : knowledge_page_table()) generated.add(language, generated_knowledge_page(row, language));
  }
  return generated;
}

const std::string kHead = "---\r\nid: p\r\ntitle: P\r\neditions:\r\n  iso9001-2015: [\"4.1\"]\r\n---\r\n";

// A page with the head above and `body`, its lines joined by CR LF.
std::string page_with_body(const std::vector<std::string>& lines) {
  std::string text = kHead;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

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
  EXPECT_EQ(keys, (std::vector<std::string>{"in_plain_words", "why_it_exists", "what_good_looks_like",
                                            "minimum_to_pass", "evidence_an_auditor_asks_for", "common_traps",
                                            "worked_example", "worked_example", "how_tarvo_covers_it"}));
  EXPECT_EQ(node.sections[6].profile, std::nullopt);
  EXPECT_EQ(node.sections[7].profile, "service");
  EXPECT_EQ(node.sections[0].content, "The plain words of organizational-context (en).\n");
}

TEST(KnowledgePage, SectionContentIsTrimmedAsAWholeAndLosesItsCarriageReturns) {
  std::vector<std::string> lines = all_sections();
  lines[1] = "\t \r\n   first line\r\n\r\n    indented\r\n  last  \r\n \r\n";
  const KnowledgeNode node = parse_knowledge_node(page_with_body(lines));
  EXPECT_EQ(node.sections[0].content, "first line\n\n    indented\n  last\n");
  EXPECT_EQ(node.sections[1].content, "Some text.\n");

  // LF-only pages read the same; blank lines before the first marker are skipped.
  std::string lf = "---\nid: p\ntitle: P\neditions: {}\n---\n\n  \n";
  for (const std::string& line : all_sections()) lf += line + "\n";
  const KnowledgeNode plain = parse_knowledge_node(lf);
  EXPECT_EQ(plain.sections.size(), 8u);
  EXPECT_TRUE(plain.clauses.empty());  // no iso9001-2015 edition
}

TEST(KnowledgePage, MarkerLinesAreRecognisedByTheirOpenerCloserAndWords) {
  struct Case {
    std::string line;
    std::optional<SectionMarker> marker;
  };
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

struct FaultCase {
  const char* name;
  std::string text;
  std::string message;
};

TEST(KnowledgePage, EachBreachOfTheFormatIsItsOwnFixedMessage) {
  std::vector<std::string> unknown = all_sections();
  unknown[4] = "<!-- tarvo:what_great_looks_like -->";
  std::vector<std::string> before = all_sections();
  before.insert(before.begin(), "Intro text.");
  std::vector<std::string> empty_marker = all_sections();
  empty_marker.insert(empty_marker.begin(), "<!-- tarvo: -->");
  std::vector<std::string> one_char = all_sections();
  one_char[3] = "  x  ";
  std::vector<std::string> repeated = all_sections();
  repeated.insert(repeated.begin() + 2, {"<!-- tarvo:in_plain_words -->", "Again."});
  std::vector<std::string> swapped = all_sections();
  std::swap(swapped[0], swapped[2]);
  std::vector<std::string> missing = all_sections();
  missing.resize(missing.size() - 2);
  std::vector<std::string> again_later = all_sections();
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
    ASSERT_FALSE(node.has_value()) << c.name;
    EXPECT_EQ(node.error().message, c.message) << c.name;
  }

  std::vector<std::string> two_chars = all_sections();
  two_chars[3] = "ab";
  EXPECT_TRUE(detail::read_knowledge_node(page_with_body(two_chars)).has_value());
}

TEST(KnowledgePageDeathTest, ABrokenPageStopsTheProgramWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(parse_knowledge_node(kHead + "Intro\r\n"), "knowledge node p: content before the first section marker");
}

TEST(KnowledgeLookup, ALocaleSelectsItsTableAndMissingPagesFallBackToEnglishThenGerman) {
  const auto& rows = knowledge_page_table();
  GeneratedTables generated = full_tables({"en", "de"});
  generated.add("fr", generated_knowledge_page(rows[2], "fr"));
  // A page only German has.
  generated.add("de", generated_knowledge_page("german-only", "Nur deutsch", {"4.1"}, false, "de"));
  const KnowledgeTables& tables = generated.build();

  EXPECT_EQ(find_knowledge_node(tables, "qms-scope", "fr")->title, "fr: The scope");
  EXPECT_EQ(find_knowledge_node(tables, "qms-scope", "de")->title, "de: The scope");
  EXPECT_EQ(find_knowledge_node(tables, "interested-parties", "fr")->title, "en: Interested parties");
  EXPECT_EQ(find_knowledge_node(tables, "german-only", "fr")->title, "Nur deutsch");
  EXPECT_EQ(find_knowledge_node(tables, "german-only", "it")->title, "Nur deutsch");
  for (std::string_view locale : {"en", "EN", "de-CH", "", "../de", "pt"}) {
    EXPECT_EQ(find_knowledge_node(tables, "qms-scope", locale)->title, "en: The scope") << locale;
  }
  EXPECT_EQ(find_knowledge_node(tables, "no-such-page", "de"), std::nullopt);
  EXPECT_EQ(find_knowledge_node(tables, "QMS-SCOPE", "en"), std::nullopt);
}

TEST(KnowledgeLookup, APageIsRenderedSectionBySectionWithRawHtmlKeptAsText) {
  std::vector<std::string> lines = all_sections();
  lines[1] = "A **bold** claim with <script>alert(1)</script> and [a link](javascript:alert(1)).";
  GeneratedTables generated;
  generated.add("en", page_with_body(lines));
  const KnowledgeTables& tables = generated.build();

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
  EXPECT_EQ(page->sections[1].html, "<p>Some text.</p>\n");
  EXPECT_EQ(find_knowledge_page(tables, "q", "en"), std::nullopt);
}

TEST(KnowledgeOverview, EveryClauseHasARowAndSixtyEightOfThemAPage) {
  GeneratedTables generated = full_tables({"en", "de"});
  const KnowledgeTables& tables = generated.build();
  const ClauseModel model = load_clause_model();

  const auto rows = build_knowledge_overview(tables, model, "en");
  ASSERT_EQ(rows.size(), 75u);
  std::set<std::string> without_page;
  std::size_t with_page = 0, titled = 0;
  for (const ClauseOverviewRow& row : rows) {
    if (row.node_id) ++with_page;
    else without_page.insert(row.clause);
    if (row.node_title) ++titled;
  }
  EXPECT_EQ(with_page, 68u);
  EXPECT_EQ(titled, 30u);
  EXPECT_EQ(without_page, (std::set<std::string>{"4", "5", "6", "7", "8", "9", "10"}));

  auto row = [&](const std::vector<ClauseOverviewRow>& list, std::string_view clause) {
    return *std::ranges::find(list, clause, &ClauseOverviewRow::clause);
  };
  EXPECT_EQ(row(rows, "5.1"), (ClauseOverviewRow{"5.1", "Leadership and commitment", "leadership-and-commitment",
                                                  "en: Leadership and commitment"}));
  EXPECT_EQ(row(rows, "5.1.1"), (ClauseOverviewRow{"5.1.1", "General", "leadership-and-commitment", std::nullopt}));
  EXPECT_EQ(row(rows, "5.1.2").node_title, std::nullopt);
  EXPECT_EQ(row(rows, "5"), (ClauseOverviewRow{"5", "Leadership", std::nullopt, std::nullopt}));

  // German clause titles and German page titles; a locale without titles falls back to English.
  const auto german = build_knowledge_overview(tables, model, "de");
  EXPECT_EQ(row(german, "5.1").title, "Führung und Verpflichtung");
  EXPECT_EQ(row(german, "5.1").node_title, "de: Leadership and commitment");
  EXPECT_EQ(build_knowledge_overview(tables, model, "pt"), rows);
  // French titles of the clauses, English pages where French ones are missing.
  const auto french = build_knowledge_overview(tables, model, "fr");
  EXPECT_EQ(row(french, "7.5").title, "Informations documentées");
  EXPECT_EQ(row(french, "7.5").node_title, "en: Documented information");
}

TEST(KnowledgeOverview, TheGermanTableDecidesWhichPagesAreLinked) {
  const auto& rows = knowledge_page_table();
  GeneratedTables generated = full_tables({"en"});
  generated.add("de", generated_knowledge_page(rows[4], "de"));  // leadership-and-commitment only
  const KnowledgeTables& tables = generated.build();
  const auto overview = build_knowledge_overview(tables, load_clause_model(), "en");
  std::size_t linked = 0;
  for (const ClauseOverviewRow& row : overview) linked += row.node_id ? 1 : 0;
  EXPECT_EQ(linked, 3u);
  // No pages at all: every clause listed, none linked.
  GeneratedTables none;
  for (const ClauseOverviewRow& row : build_knowledge_overview(none.build(), load_clause_model(), "en"))
    EXPECT_EQ(row.node_id, std::nullopt);
}

TEST(KnowledgeOverview, TheFirstPageListingAClauseTakesItAndTitlesOnlyItsFirstClause) {
  const std::vector<ClauseEntry> clauses = {{"4.1", "One", {}}, {"4.2", "Two", {}}, {"4.3", "Three", {}}};
  const std::vector<KnowledgeNode> nodes = {{"a", "A", {"4.2", "4.1"}, {}}, {"b", "B", {"4.1", "4.3"}, {}}};
  const auto rows = collect_clause_rows(clauses, nodes, "en");
  EXPECT_EQ(rows[0], (ClauseOverviewRow{"4.1", "One", "a", std::nullopt}));
  EXPECT_EQ(rows[1], (ClauseOverviewRow{"4.2", "Two", "a", "A"}));
  EXPECT_EQ(rows[2], (ClauseOverviewRow{"4.3", "Three", "b", std::nullopt}));
}

// Every page embedded in the program, through the same reader the commands use: the format,
// the page table (ids, clause lists, which pages have a service example) and CR LF line ends.
// A language folder may be partly written; once it holds all pages its table must be exactly
// the page table, in order.
TEST(EmbeddedKnowledgePages, EveryPageOfEveryBundlePasses) {
  const auto& table = knowledge_page_table();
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
      auto node = detail::read_knowledge_node(text);
      ASSERT_TRUE(node.has_value()) << node.error().message << ": " << node.error().detail;
      EXPECT_EQ(node->id, file.substr(0, file.size() - 3)) << "the file is named by the page id";
      ids.push_back(node->id);

      auto row = std::ranges::find(table, node->id, &test::KnowledgePageRow::id);
      ASSERT_NE(row, table.end()) << "not a page of the table: " << node->id;
      EXPECT_EQ(node->clauses, row->clauses);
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
      const Profiles expected_examples = row->service_example ? Profiles{std::nullopt, "service"} : Profiles{std::nullopt};
      EXPECT_EQ(examples, expected_examples);

      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
          ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at byte " << i;
        }
      }
      EXPECT_TRUE(text.ends_with("\r\n"));
    }
    // The table the engine builds holds the folder's pages in page-table order.
    const auto slot = tables.of(language);
    ASSERT_EQ(slot.size(), ids.size()) << language;
    std::vector<std::string> table_ids;
    for (std::string_view text : slot) table_ids.push_back(parse_knowledge_node(text).id);
    std::vector<std::string> expected_order;
    for (const auto& row : table) {
      if (std::ranges::find(ids, row.id) != ids.end()) expected_order.push_back(row.id);
    }
    EXPECT_EQ(table_ids, expected_order) << language;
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

}  // namespace
}  // namespace tarvo::core
