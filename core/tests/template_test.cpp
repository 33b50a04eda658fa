// The starter templates: the bundle of every language checked against the house format, the
// choice of bundle by locale, look-up by id and the reading of a template head.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "content/frontmatter/guidance.hpp"
#include "support/template_bundles.hpp"
#include "content/template/starter_templates.hpp"

using namespace tarvo::core;
using tarvo::test::BundleExpectation;
using tarvo::test::kTemplateCount;
using tarvo::test::TemplateExpectation;

namespace {

enum class Intro { plain, conditional, audit };

// What every language shares.
struct TemplateShape {
  std::string_view id;
  std::string_view doc_type;
  std::string_view clause;
  unsigned notes;
  Intro intro = Intro::plain;
  bool explained_fields = false;  // the fields carry an explanation in brackets
};

constexpr TemplateShape kShapes[kTemplateCount] = {
    {"qms-scope", "POL", "4.3", 4},
    {"process-landscape", "SPEC", "4.4", 6},
    {"quality-policy", "POL", "5.2", 4},
    {"quality-objectives", "SPEC", "6.2", 4},
    {"measuring-resources", "REC", "7.1.5.1", 5},
    {"competence", "REC", "7.2", 5},
    {"operational-control", "REC", "8.1", 5},
    {"requirements-review", "REC", "8.2.3", 4},
    {"design-development", "REC", "8.3", 3, Intro::conditional, true},
    {"external-providers", "REC", "8.4", 4},
    {"traceability", "REC", "8.5.2", 4, Intro::conditional},
    {"customer-property", "REC", "8.5.3", 4, Intro::conditional},
    {"change-control", "REC", "8.5.6", 4},
    {"product-release", "REC", "8.6", 4},
    {"nonconforming-outputs", "REC", "8.7", 4},
    {"performance-evaluation", "REC", "9.1", 4},
    {"internal-audit", "REC", "9.2", 8, Intro::audit},
    {"management-review", "REC", "9.3", 4},
    {"corrective-action", "REC", "10.2", 3},
};

constexpr std::string_view kNote = "> ✎ ";

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// The lines of a CR LF text whose last line is ended (checked separately).
std::vector<std::string_view> crlf_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find("\r\n"); end != std::string_view::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool is_note(std::string_view line) { return line.starts_with(kNote); }

// One level-2 section of a body: its heading and the lines up to the next one.
struct Section {
  std::string_view heading;
  std::vector<std::string_view> lines;
};

struct BodyShape {
  std::vector<std::string_view> preamble;  // the lines before the first section
  std::vector<Section> sections;
  std::vector<std::string_view> blocks;    // level-3 headings
  std::vector<std::string_view> fields;    // labels of "- **Label:**" lines
  std::vector<std::string_view> field_rests;  // what follows ":**" on those lines
  std::vector<std::string_view> lines3;    // three-field lines
};

BodyShape shape_of(const std::vector<std::string_view>& lines) {
  BodyShape shape;
  for (std::string_view line : lines) {
    if (line.starts_with("## ")) {
      shape.sections.push_back({line.substr(3), {}});
      continue;
    }
    (shape.sections.empty() ? shape.preamble : shape.sections.back().lines).push_back(line);
    if (line.starts_with("### ")) shape.blocks.push_back(line.substr(4));
    if (!line.starts_with("- **")) continue;
    if (line.find(":** — **") != std::string_view::npos) {
      shape.lines3.push_back(line);
      continue;
    }
    std::size_t end = line.find(":**");
    if (end == std::string_view::npos) continue;
    shape.fields.push_back(line.substr(4, end - 4));
    shape.field_rests.push_back(line.substr(end + 3));
  }
  return shape;
}

std::vector<std::string> texts(const std::vector<std::string_view>& views) { return {views.begin(), views.end()}; }

// One body against the house format; `common_intro` is the plain intro note of the bundle.
void check_body(const TemplateShape& fixed, const TemplateExpectation& words, const BundleExpectation& bundle,
                const std::string& body, const std::string& common_intro) {
  std::vector<std::string_view> lines = crlf_lines(body);
  BodyShape shape = shape_of(lines);

  // Title, then the intro note on its own.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "# {{title}}");
  EXPECT_EQ(lines[1], "");
  ASSERT_TRUE(is_note(lines[2]));
  EXPECT_EQ(lines[3], "");
  std::string intro(lines[2]);
  if (fixed.intro == Intro::plain) {
    EXPECT_EQ(intro, common_intro) << "the plain intro is the same in every template";
  } else {
    EXPECT_TRUE(intro.starts_with(common_intro) && intro.size() > common_intro.size() + 20)
        << "the intro adds to the common one: " << intro;
  }

  // Sections, blocks and fields.
  std::vector<std::string_view> headings;
  for (const Section& section : shape.sections) headings.push_back(section.heading);
  EXPECT_EQ(texts(headings), texts(words.sections));
  EXPECT_EQ(texts(shape.blocks), words.block.empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{std::string(words.block)});
  if (!words.block.empty() && words.block.back() != '1') {
    EXPECT_TRUE(words.block.ends_with(" —")) << "a record block heading ends in a dash";
  }
  EXPECT_EQ(texts(shape.fields), texts(words.fields));
  for (std::string_view rest : shape.field_rests) {
    if (fixed.explained_fields) {
      EXPECT_TRUE(rest.starts_with(" (") && rest.ends_with(")") && rest.size() > 4) << rest;
    } else {
      EXPECT_EQ(rest, "") << "a field's value is left empty";
    }
  }
  EXPECT_EQ(texts(shape.lines3), words.line.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{std::string(words.line)});

  // Pencil notes: the counted number, each on its own between blank lines.
  unsigned notes = 0;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (!lines[n].starts_with("> ✎")) continue;
    ++notes;
    EXPECT_TRUE(is_note(lines[n])) << "a note begins with the pencil and a space";
    EXPECT_GT(lines[n].size(), kNote.size() + 20) << lines[n];
    EXPECT_EQ(lines[n - 1], "");
    EXPECT_TRUE(n + 1 == lines.size() || lines[n + 1].empty()) << lines[n];
  }
  EXPECT_EQ(notes, fixed.notes);

  // Placeholders: the title, and the company once in the first section (never in the audit).
  bool audit = fixed.intro == Intro::audit;
  std::size_t placeholders = audit ? 1 : 2;
  EXPECT_EQ(occurrences(body, "{{"), placeholders);
  EXPECT_EQ(occurrences(body, "{{title}}"), 1u);
  EXPECT_EQ(count_guidance_markers(body), fixed.notes + placeholders);
  ASSERT_FALSE(shape.sections.empty());
  std::size_t company_in_first = 0;
  for (std::string_view line : shape.sections.front().lines) company_in_first += occurrences(line, "{{company}}");
  EXPECT_EQ(company_in_first, audit ? 0u : 1u);

  // Records end with the retention section, a single note.
  if (fixed.doc_type == "REC") {
    const Section& last = shape.sections.back();
    EXPECT_EQ(last.heading, bundle.retention);
    std::vector<std::string_view> content;
    std::copy_if(last.lines.begin(), last.lines.end(), std::back_inserter(content),
                 [](std::string_view line) { return !line.empty(); });
    ASSERT_EQ(content.size(), 1u);
    EXPECT_TRUE(is_note(content.front()));
  }
  if (audit) {
    for (const Section& section : shape.sections) {
      for (std::string_view line : section.lines) {
        EXPECT_TRUE(line.empty() || is_note(line)) << section.heading << ": " << line;
      }
    }
  }
  if (fixed.id == "corrective-action") {
    std::string runs;
    for (std::string_view line : shape.sections[2].lines) runs += line;
    EXPECT_EQ(occurrences(runs, "→"), 5u) << "one fixed sentence through the six steps";
    EXPECT_FALSE(is_note(runs));
  }
}

class TemplateBundle : public ::testing::TestWithParam<const BundleExpectation*> {
 protected:
  const BundleExpectation& bundle() const { return *GetParam(); }
};

TEST_P(TemplateBundle, ListsTheNineteenTemplatesInBundleOrder) {
  std::vector<TemplateInfo> rows = list_starter_templates(bundle().locale);
  ASSERT_EQ(rows.size(), kTemplateCount);
  for (std::size_t i = 0; i < kTemplateCount; ++i) {
    SCOPED_TRACE(kShapes[i].id);
    EXPECT_EQ(rows[i], (TemplateInfo{std::string(kShapes[i].id), "iso9001-2015", std::string(kShapes[i].doc_type),
                                     std::string(bundle().templates[i].title), {std::string(kShapes[i].clause)}}));
  }
}

TEST_P(TemplateBundle, TextsHaveTheFixedHeadAndCrLfLineEnds) {
  std::vector<std::string_view> stored = starter_template_texts(bundle().locale);
  ASSERT_EQ(stored.size(), kTemplateCount);
  for (std::size_t i = 0; i < kTemplateCount; ++i) {
    SCOPED_TRACE(kShapes[i].id);
    std::string_view text = stored[i];
    EXPECT_TRUE(text.ends_with("\r\n"));
    EXPECT_EQ(occurrences(text, "\n"), occurrences(text, "\r\n")) << "a line ends without CR LF";
    EXPECT_EQ(occurrences(text, "\r"), occurrences(text, "\r\n")) << "a lone CR";
    std::string head = fmt::format("---\r\nid: {}\r\nstandard: iso9001-2015\r\ndoc_type: {}\r\ntitle: {}\r\n"
                                   "addresses: [\"{}\"]\r\n---\r\n# {{{{title}}}}\r\n",
                                   kShapes[i].id, kShapes[i].doc_type, bundle().templates[i].title, kShapes[i].clause);
    EXPECT_TRUE(text.starts_with(head)) << text.substr(0, head.size());
    EXPECT_TRUE(parse_starter_template(text).body.starts_with("# {{title}}\r\n"));
  }
}

TEST_P(TemplateBundle, BodiesFollowTheHouseStructure) {
  std::vector<std::string_view> stored = starter_template_texts(bundle().locale);
  ASSERT_EQ(stored.size(), kTemplateCount);
  std::string first_body = parse_starter_template(stored[0]).body;
  std::vector<std::string_view> first = crlf_lines(first_body);
  ASSERT_GE(first.size(), 3u);
  std::string common_intro(first[2]);
  for (std::size_t i = 0; i < kTemplateCount; ++i) {
    SCOPED_TRACE(kShapes[i].id);
    check_body(kShapes[i], bundle().templates[i], bundle(), parse_starter_template(stored[i]).body, common_intro);
  }
}

TEST_P(TemplateBundle, FindsEveryTemplateByItsId) {
  std::vector<std::string_view> stored = starter_template_texts(bundle().locale);
  ASSERT_EQ(stored.size(), kTemplateCount);
  for (std::size_t i = 0; i < kTemplateCount; ++i) {
    auto found = find_starter_template(kShapes[i].id, bundle().locale);
    ASSERT_TRUE(found) << kShapes[i].id;
    EXPECT_EQ(*found, parse_starter_template(stored[i]));
  }
  auto audit = find_starter_template("internal-audit", bundle().locale);
  ASSERT_TRUE(audit);
  EXPECT_NE(audit->body.find("{{title}}"), std::string::npos);
  EXPECT_EQ(audit->body.find("{{company}}"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Languages, TemplateBundle, ::testing::ValuesIn(tarvo::test::template_bundles()),
                         [](const auto& info) { return std::string(info.param->locale); });

TEST(StarterTemplates, LocaleChoosesTheBundle) {
  struct Case {
    std::string_view locale;
    std::string_view language;
  };
  for (auto [locale, language] : {Case{"de", "de"}, Case{"fr", "fr"}, Case{"it", "it"}, Case{"es", "es"},
                                  Case{"en", "en"}, Case{"", "en"}, Case{"EN", "en"}, Case{"DE", "en"},
                                  Case{"de-CH", "en"}, Case{"fr-CA", "en"}, Case{" de", "en"}, Case{"pt", "en"},
                                  Case{std::string_view("de\0", 3), "en"}}) {
    EXPECT_EQ(template_bundle_language(locale), language) << locale;
  }
  std::vector<TemplateInfo> english = list_starter_templates("en");
  ASSERT_EQ(english.size(), kTemplateCount);
  EXPECT_EQ(english.front().id, "qms-scope");
  EXPECT_EQ(english.back().id, "corrective-action");
  for (std::string_view locale : {"", "EN", "pt", "fr-CA", "de-CH"}) {
    EXPECT_EQ(list_starter_templates(locale), english) << locale;
  }
}

TEST(StarterTemplates, FindAnswersNoneForAnIdNotInTheBundle) {
  for (std::string_view id : {"Quality-Policy", "", "quality-policy ", "quality", "qms-scope.md", "01-qms-scope"}) {
    EXPECT_FALSE(find_starter_template(id, "en")) << id;
  }
  ASSERT_TRUE(find_starter_template("quality-policy", "xx"));
  EXPECT_EQ(find_starter_template("quality-policy", "xx")->info.title, "Quality policy");
}

TEST(StarterTemplates, JsonRowHasTheFiveKeysInOrder) {
  TemplateInfo info{"qms-scope", "iso9001-2015", "POL", "Scope \"QMS\"", {"4.3", "4.4"}};
  EXPECT_EQ(json_compact(template_info_to_json(info)),
            R"({"id":"qms-scope","standard":"iso9001-2015","doc_type":"POL","title":"Scope \"QMS\"",)"
            R"("addresses":["4.3","4.4"]})");
  info.addresses.clear();
  EXPECT_EQ(json_compact(template_info_to_json(info)),
            R"({"id":"qms-scope","standard":"iso9001-2015","doc_type":"POL","title":"Scope \"QMS\"","addresses":[]})");
}

// ---- reading a template text -------------------------------------------------------------

TEST(TemplateHead, ReadsScalarsAsTextsAndSkipsOtherKeys) {
  struct Case {
    std::string_view text;
    TemplateInfo info;
    std::string_view body;
  };
  const Case cases[] = {
      {"---\nid: a\nstandard: s\ndoc_type: REC\ntitle: T\naddresses: [\"4.3\"]\n---\nbody\n",
       {"a", "s", "REC", "T", {"4.3"}}, "body\n"},
      // Keys in another order, numbers, booleans, an unknown key with a mapping, a block list.
      {"---\r\ntitle: 2.50\r\nextra: {x: [1]}\r\naddresses:\r\n  - 4.3\r\n  - 10\r\n  - true\r\nid: 7\r\n"
       "doc_type: no\r\nstandard: iso\r\n---\r\n\r\n# {{title}}\r\n",
       {"7", "iso", "no", "2.5", {"4.3", "10", "true"}}, "\r\n# {{title}}\r\n"},
      // An alias reads as the node it names; an empty list is a list.
      {"---\nid: &x same\nstandard: *x\ndoc_type: POL\ntitle: !!str 1.0\naddresses: []\n---",
       {"same", "same", "POL", "1.0", {}},
       ""},
  };
  for (const Case& c : cases) {
    auto parsed = detail::read_starter_template(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().detail;
    EXPECT_EQ(parsed->info, c.info) << c.text;
    EXPECT_EQ(parsed->body, c.body) << c.text;
  }
}

TEST(TemplateHead, RefusesIncompleteOrMalformedHeads) {
  constexpr std::string_view kNoHead = "bundled template has a frontmatter head";
  constexpr std::string_view kBadHead = "bundled template head is valid YAML";
  const std::string_view complete = "id: a\nstandard: s\ndoc_type: REC\ntitle: T\naddresses: [\"4.3\"]\n";
  struct Case {
    std::string text;
    std::string_view message;
  };
  const Case cases[] = {
      {"# {{title}}\n", kNoHead},
      {"\xEF\xBB\xBF---\n" + std::string(complete) + "---\n", kNoHead},
      {"---\n" + std::string(complete) + "--- \nbody\n", kNoHead},
      {"---\n---\n# {{title}}\n", kBadHead},
      {"---\n# only a comment\n---\n", kBadHead},
      {"---\n- id\n- a\n---\n", kBadHead},
      {"---\nid: a\nstandard: s\ndoc_type: REC\ntitle: T\n---\n", kBadHead},
      {"---\n" + std::string(complete) + "id: b\n---\n", kBadHead},
      {"---\n" + std::string(complete) + "!!str id: b\n---\n", kBadHead},
      {"---\nid: a\nstandard: s\ndoc_type: REC\ntitle: T\naddresses: \"4.3\"\n---\n", kBadHead},
      {"---\nid: a\nstandard: s\ndoc_type: REC\ntitle: T\naddresses: [[4.3]]\n---\n", kBadHead},
      {"---\nid: a\nstandard: s\ndoc_type: REC\ntitle: {x: 1}\naddresses: []\n---\n", kBadHead},
      {"---\nid:\nstandard: s\ndoc_type: REC\ntitle: T\naddresses: []\n---\n", kBadHead},
      {"---\nid: [a\n---\n", kBadHead},
  };
  for (const Case& c : cases) {
    auto parsed = detail::read_starter_template(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message, c.message) << c.text;
  }
}

TEST(TemplateHeadDeathTest, AnEmbeddedTemplateThatDoesNotReadStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(parse_starter_template("# {{title}}\r\n"), "bundled template has a frontmatter head");
  EXPECT_DEATH(parse_starter_template("---\r\nid: a\r\n---\r\n"),
               "bundled template head is valid YAML: missing key standard");
}

}  // namespace
