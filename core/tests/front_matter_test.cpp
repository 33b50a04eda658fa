#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/frontmatter/meta.hpp"
#include "content/frontmatter/reader.hpp"
#include "support/test_env.hpp"
#include "base/json.hpp"

using namespace tarvo::core;
using namespace std::string_literals;

namespace {

const std::string kFixtures = std::string(TARVO_FIXTURES_DIR) + "/frontmatter/";

DocumentMeta full_record() {
  DocumentMeta m;
  m.doc_id = "PRO-004";
  m.title = "Control of documented information";
  m.version = "1.2";
  m.status = "released";
  m.author = "Anna Berg";
  m.created = "2025-01-10";
  m.reviewed_by = "Jonas Keller";
  m.reviewed_at = "2025-01-20";
  m.approved_by = "Maria Lind";
  m.approved_at = "2025-02-01";
  m.also_approved_by = {"Peter Horn (2025-01-31)", "Eva Stone (2025-02-01)"};
  m.next_review = "2026-02-01";
  m.supersedes = "PRO-001";
  m.addresses = {"7.5.1", "7.5.2", "7.5.3"};
  m.process = "Document control";
  m.relates_to = {"REC-002", "REC-007"};
  m.audit_scope = "Purchasing";
  m.audit_date = "2025-03-03";
  m.auditor = "Lena Wolf";
  m.due = "2025-04-30";
  m.effectiveness_on = "2025-06-15";
  m.closed_on = "2025-06-20";
  m.legacy_id = "QM-7.5/01";
  m.imported_from = "C:\\Handbook\\\"2019\".docx";
  m.imported_sha256 = "3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b";
  m.imported_on = "2025-01-09";
  m.imported_original = "assets/3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b.docx";
  m.change_note = "Clarified retention periods";
  m.retired_on = "2025-12-31";
  m.retired_reason = "Merged into PRO-009";
  return m;
}

DocumentMeta parse_meta(const std::string& text) {
  auto parsed = parse_document(text);
  EXPECT_TRUE(parsed) << text << "\n" << (parsed ? "" : parsed.error().detail);
  return parsed ? parsed->meta : DocumentMeta{};
}

Error parse_error(const std::string& text) {
  auto parsed = parse_document(text);
  EXPECT_FALSE(parsed) << "accepted:\n" << text;
  return parsed ? Error{CoreErrorCode::read_failed, "accepted"} : parsed.error();
}

std::string head(const std::string& yaml) { return "---\n" + yaml + "---\nbody\n"; }

}  // namespace

// ---- the writer ------------------------------------------------------------------------------

TEST(FrontMatterWriter, EmptyRecordWritesTheFifteenLineHead) {
  EXPECT_EQ(write_front_matter(DocumentMeta{}),
            "---\n"
            "doc_id: \ntitle: \nversion: \nstatus: \nauthor: \ncreated: \nreviewed_by: \nreviewed_at: \n"
            "approved_by: \napproved_at: \nnext_review: \nsupersedes: \n"
            "addresses: []\n"
            "---\n");
}

TEST(FrontMatterWriter, FullRecordMatchesTheGoldenHeadAndReadsBack) {
  std::string golden = tarvo::test::read_file(kFixtures + "full_head.md");
  std::string written = write_front_matter(full_record());
  EXPECT_EQ(written, golden);
  auto parsed = parse_document(written + "# Body\n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->meta, full_record());
  EXPECT_EQ(parsed->body, "# Body\n");
}

TEST(FrontMatterWriter, FormsOfSingleValues) {
  struct Case {
    const char* what;
    DocumentMeta meta;
    std::vector<std::string> lines;     // lines the head must hold
    std::vector<std::string> no_lines;  // key prefixes the head must not hold
  };
  auto with = [](auto set) {
    DocumentMeta m;
    set(m);
    return m;
  };
  const Case cases[] = {
      {"present empty plain text is written like an absent one", with([](DocumentMeta& m) { m.title = ""; }),
       {"title: "}, {}},
      {"present empty quoted keys are two double quotes", with([](DocumentMeta& m) {
         m.legacy_id = "";
         m.imported_from = "";
         m.change_note = "";
         m.retired_reason = "";
       }),
       {"legacy_id: \"\"", "imported_from: \"\"", "change_note: \"\"", "retired_reason: \"\""}, {}},
      {"backslash and double quote are escaped in quoted keys",
       with([](DocumentMeta& m) { m.change_note = "a \\ b \"c\""; }), {"change_note: \"a \\\\ b \\\"c\\\"\""}, {}},
      {"and in list items", with([](DocumentMeta& m) { m.addresses = {"a\\b", "\"q\""}; }),
       {"addresses: [\"a\\\\b\", \"\\\"q\\\"\"]"}, {}},
      {"a double quote inside a plain title is written as it is",
       with([](DocumentMeta& m) { m.title = "The \"new\" policy"; }), {"title: The \"new\" policy"}, {}},
      {"empty also_approved_by and relates_to write no line; empty addresses writes []",
       with([](DocumentMeta& m) { m.doc_id = "POL-001"; }), {"addresses: []"}, {"also_approved_by", "relates_to"}},
      {"a present empty optional plain key writes its key line", with([](DocumentMeta& m) { m.due = ""; }),
       {"due: "}, {}},
  };
  for (const auto& c : cases) {
    std::string written = write_front_matter(c.meta);
    for (const auto& line : c.lines)
      EXPECT_NE(written.find("\n" + line + "\n"), std::string::npos) << c.what << "\n" << written;
    for (const auto& key : c.no_lines) EXPECT_EQ(written.find("\n" + key), std::string::npos) << c.what;
  }
}

TEST(FrontMatterWriter, OptionalKeysComeAfterAddressesInTheirOwnOrder) {
  DocumentMeta m;
  m.process = "Purchasing";
  std::string written = write_front_matter(m);
  EXPECT_TRUE(written.ends_with("supersedes: \naddresses: []\nprocess: Purchasing\n---\n")) << written;

  m.retired_reason = "r";
  m.relates_to = {"REC-001"};
  m.also_approved_by = {"X"};
  m.imported_on = "2025-01-01";
  m.closed_on = "2025-02-02";
  written = write_front_matter(m);
  EXPECT_TRUE(written.ends_with("addresses: []\nalso_approved_by: [\"X\"]\nrelates_to: [\"REC-001\"]\n"
                                "process: Purchasing\nclosed_on: 2025-02-02\nimported_on: 2025-01-01\n"
                                "retired_reason: \"r\"\n---\n"))
      << written;
}

TEST(FrontMatterWriter, EmptyPlainValueReadsBackAsAbsent) {
  DocumentMeta m;
  m.title = "";
  m.auditor = "";
  DocumentMeta back = parse_meta(write_front_matter(m));
  EXPECT_FALSE(back.title);
  EXPECT_FALSE(back.auditor);
}

// Values that read back unchanged are written exactly as held; any other is quoted with
// escapes, and every value, tricky or not, reads back as written.
TEST(FrontMatterWriter, EveryValueReadsBackUnchanged) {
  struct Value {
    std::string text;
    bool plain;  // written as it is in a plain key
  };
  const Value values[] = {
      {"0.1", true}, {"1.0", true}, {"2", true}, {"1.2", true}, {"POL-001", true}, {"Quality policy", true},
      {"2025-03-31", true}, {"true", true}, {"false", true}, {"yes", true}, {"on", true}, {"a:b", true},
      {"a#b", true}, {"50%", true}, {"C:\\temp", true}, {"Müller & Söhne", true}, {"✎ note", true},
      {"x - y", true}, {"a, b", true}, {"-1", true}, {"0", true}, {"1e3", false}, {"100", true},
      {"1.10", false}, {"1.20", false}, {"007", false}, {"0x1F", false}, {"+1", false}, {"1_000", true},
      {"null", false}, {"Null", false}, {"~", false}, {"True", false}, {"TRUE", false}, {".inf", true},
      {".nan", true}, {"-.inf", true}, {"1e400", false}, {"99999999999999999999", false},
      {"a: b", false}, {"key:", false}, {"a #b", false}, {"[x", false}, {"[x]", false}, {"{a: 1}", false},
      {"&anchor", false}, {"*alias", false}, {"!tag x", false}, {"!!str x", false}, {"|", false}, {">", false},
      {"'single'", false}, {"\"double\"", false}, {"\"", false}, {"%YAML", false}, {"@x", false}, {"`x", false},
      {"- item", false}, {"? q", false}, {"-", false}, {"---", true}, {"...", true}, {"#comment", false},
      {" leading", false}, {"trailing ", false}, {"\ttab", false}, {"a\tb", true},
      {"line\nbreak", false}, {"two\n\nlines", false}, {"cr\rbreak", false}, {"crlf\r\nbreak", false},
      {"x\n---\ny", false}, {"x\n---", false}, {"\n", false}, {"bell\a", false}, {"nul\0x"s, false},
      {"del\x7f", false}, {"nel\xC2\x85x", false}, {"ls\xE2\x80\xA8x", false}, {"ps\xE2\x80\xA9x", false},
      {"bom\xEF\xBB\xBFx", true}, {"\xEF\xBB\xBF" "bom", true}, {"c1\xC2\x9Bx", false}, {"\xEF\xBF\xBE", false},
      {"back\\slash \"quote\"", true}, {"ends with backslash\\", true}, {"\\\"", true}, {"emoji 😀", true},
  };
  for (const auto& v : values) {
    const std::string& text = v.text;
    SCOPED_TRACE("value " + nlohmann::json(text).dump());
    // In every kind of field: plain, quoted, optional plain, list item.
    DocumentMeta m;
    m.title = text;
    m.version = text;
    m.auditor = text;
    m.legacy_id = text;
    m.retired_reason = text;
    m.imported_original = text;
    m.addresses = {text, "4.1"};
    m.also_approved_by = {text};
    m.relates_to = {"REC-001", text};
    std::string written = write_front_matter(m);
    EXPECT_EQ(parse_meta(written + "body"), m) << written;
    EXPECT_EQ(written.find("\ntitle: " + text + "\n") != std::string::npos, v.plain) << written;
    // Where the quoted form with only backslash and double quote escaped reads back as the
    // value, that is the form written.
    std::string simply_quoted = "\"";
    for (char c : text) simply_quoted += c == '\\' ? "\\\\" : c == '"' ? "\\\"" : std::string(1, c);
    simply_quoted += '"';
    auto simple = parse_document("---\nlegacy_id: " + simply_quoted + "\n---\n");
    if (simple && simple->meta.legacy_id == text) {
      EXPECT_NE(written.find("\nlegacy_id: " + simply_quoted + "\n"), std::string::npos) << written;
    }
    // A value with a line break never puts one into the head.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 21) << written;
    EXPECT_EQ(written.find('\r'), std::string::npos);
  }
}

TEST(FrontMatterWriter, TextsThatAreNotUtf8AreWrittenWithReplacementCharacters) {
  DocumentMeta m;
  m.title = "bad \xFF byte";
  m.change_note = "\xC3";
  std::string written = write_front_matter(m);
  DocumentMeta back = parse_meta(written);
  EXPECT_EQ(back.title, "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(back.change_note, "\xEF\xBF\xBD");
}

TEST(FrontMatterWriter, WriteReadWriteKeepsTheBytesOfAWholeDocument) {
  std::string document = tarvo::test::read_file(kFixtures + "full_head.md") + "\n\n# Purpose\n\nText.\n";
  auto parsed = parse_document(document);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->body, "\n\n# Purpose\n\nText.\n");
  EXPECT_EQ(write_front_matter(parsed->meta) + parsed->body, document);
}

// ---- record facts and the JSON form ----------------------------------------------------------

TEST(RecordFacts, ReplaceOnlyTheFactFields) {
  DocumentMeta m = full_record();
  RecordFacts facts;
  facts.relates_to = {"REC-010"};
  facts.audit_scope = "Production";
  facts.due = "2026-01-31";
  apply_record_facts(m, facts);

  DocumentMeta expected = full_record();
  expected.relates_to = {"REC-010"};
  expected.audit_scope = "Production";
  expected.audit_date.reset();
  expected.auditor.reset();
  expected.due = "2026-01-31";
  expected.effectiveness_on.reset();
  expected.closed_on.reset();
  EXPECT_EQ(m, expected);

  apply_record_facts(m, RecordFacts{});
  EXPECT_TRUE(m.relates_to.empty());
  EXPECT_FALSE(m.audit_scope || m.audit_date || m.auditor || m.due || m.effectiveness_on || m.closed_on);
  EXPECT_EQ(m.process, "Document control");
  EXPECT_EQ(m.addresses, full_record().addresses);
}

TEST(DocumentMetaJson, AllThirtyKeysInDeclaredOrder) {
  DocumentMeta m;
  m.doc_id = "POL-001";
  m.title = "";
  m.addresses = {"4.3"};
  EXPECT_EQ(json_compact(document_meta_to_json(m)),
            R"({"doc_id":"POL-001","title":"","version":null,"status":null,"author":null,"created":null,)"
            R"("reviewed_by":null,"reviewed_at":null,"approved_by":null,"approved_at":null,"also_approved_by":[],)"
            R"("next_review":null,"supersedes":null,"addresses":["4.3"],"process":null,"relates_to":[],)"
            R"("audit_scope":null,"audit_date":null,"auditor":null,"due":null,"effectiveness_on":null,)"
            R"("closed_on":null,"legacy_id":null,"imported_from":null,"imported_sha256":null,"imported_on":null,)"
            R"("imported_original":null,"change_note":null,"retired_on":null,"retired_reason":null})");
  auto full = document_meta_to_json(full_record());
  ASSERT_EQ(full.size(), kDocumentMetaFieldCount);
  std::size_t i = 0;
  for (const auto& [key, value] : full.items())
    EXPECT_EQ(key, document_meta_key(static_cast<DocumentMetaField>(i++)));
}

// ---- finding the head ------------------------------------------------------------------------

TEST(FindFrontMatter, MarkerRules) {
  struct Case {
    std::string text;
    bool found;
    std::string head, body;
  };
  const Case cases[] = {
      {"---\na: 1\n---\nbody\n", true, "a: 1\n", "body\n"},
      {"---\n---\n", true, "", ""},
      {"---\na: 1\n---", true, "a: 1\n", ""},
      {"---\na: 1\n---\n\n\nbody", true, "a: 1\n", "\n\nbody"},
      {"---\r\na: 1\r\n---\r\nbody\r\n", true, "a: 1\r\n", "body\r\n"},
      {"---\na: 1\n---\rbody", true, "a: 1\n", "body"},
      {"---\na: 1\n--- \nb: 2\n---\nbody", true, "a: 1\n--- \nb: 2\n", "body"},
      {"---\na: 1\n----\nb: 2\n---\nbody", true, "a: 1\n----\nb: 2\n", "body"},
      {"---\na: x---y\n---\n", true, "a: x---y\n", ""},
      {"\xEF\xBB\xBF---\na: 1\n---\n", false, "", ""},
      {"\n---\na: 1\n---\n", false, "", ""},
      {" ---\na: 1\n---\n", false, "", ""},
      {"---", false, "", ""},
      {"---\n", false, "", ""},
      {"--- \na: 1\n---\n", false, "", ""},
      {"----\na: 1\n---\n", false, "", ""},
      {"---\na: 1\n--- \n", false, "", ""},
      {"---\na: 1\n----\n", false, "", ""},
      {"# no head\n", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nlohmann::json(c.text).dump());
    auto found = find_front_matter(c.text);
    ASSERT_EQ(found.has_value(), c.found);
    auto split = split_front_matter(c.text);
    auto parsed = parse_document(c.text);
    if (!c.found) {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(split.block, "");
      EXPECT_EQ(split.body, c.text);
      EXPECT_EQ(parsed->body, c.text);
      EXPECT_EQ(parsed->meta, DocumentMeta{});
      continue;
    }
    EXPECT_EQ(found->head, c.head);
    EXPECT_EQ(found->body, c.body);
    EXPECT_EQ(split.block + split.body, c.text);
    EXPECT_EQ(split.body, c.body);
    if (parsed) {
      EXPECT_EQ(parsed->body, c.body);
    }
  }
}

// ---- reading the head ------------------------------------------------------------------------

TEST(ParseDocument, LenientValueRules) {
  struct Case {
    const char* what;
    std::string yaml;
    DocumentMeta expected;
  };
  auto with = [](auto set) {
    DocumentMeta m;
    set(m);
    return m;
  };
  const Case cases[] = {
      {"empty head", "", {}},
      {"blank head", "  \n\t\n", {}},
      {"a single scalar", "just text\n", {}},
      {"a list", "- a\n- b\n", {}},
      {"a tagged mapping", "!thing\ntitle: x\n", {}},
      {"nothing after the colon is absent", "title:\n", {}},
      {"two double quotes are the empty text", "title: \"\"\n", with([](DocumentMeta& m) { m.title = ""; })},
      {"an integer", "version: 2\n", with([](DocumentMeta& m) { m.version = "2"; })},
      {"a float keeps one decimal", "version: 1.0\n", with([](DocumentMeta& m) { m.version = "1.0"; })},
      {"a float in shortest form", "version: 2.50\n", with([](DocumentMeta& m) { m.version = "2.5"; })},
      {"a boolean", "status: true\n", with([](DocumentMeta& m) { m.status = "true"; })},
      {"yes is a text", "status: yes\n", with([](DocumentMeta& m) { m.status = "yes"; })},
      {"a date is a text", "created: 2025-01-31\n", with([](DocumentMeta& m) { m.created = "2025-01-31"; })},
      {"a list under a text key", "title: [a, b]\n", with([](DocumentMeta& m) { m.title = "a, b"; })},
      {"scalars of a list under a text key", "title: [1, ~, [x], true, !t y, 2.0]\n",
       with([](DocumentMeta& m) { m.title = "1, true, 2.0"; })},
      {"an empty list under a text key", "title: []\n", with([](DocumentMeta& m) { m.title = ""; })},
      {"a tag around a text", "title: !custom Hello\n", with([](DocumentMeta& m) { m.title = "Hello"; })},
      {"a core tag keeps the written form", "version: !!str 1.10\n", with([](DocumentMeta& m) { m.version = "1.10"; })},
      {"a tag on the key", "!k title: x\n", with([](DocumentMeta& m) { m.title = "x"; })},
      {"addresses as a single number", "addresses: 4.3\n", with([](DocumentMeta& m) { m.addresses = {"4.3"}; })},
      {"addresses as a single text", "addresses: \"9.2\"\n", with([](DocumentMeta& m) { m.addresses = {"9.2"}; })},
      {"addresses as null", "addresses: ~\n", {}},
      {"addresses as a mapping", "addresses: {a: 1}\n", {}},
      {"addresses as a tagged value", "addresses: !x [4.3]\n", {}},
      {"addresses with items that have no text", "addresses: [~, [1], 4.3, \"9.2\", {a: b}, !t 5]\n",
       with([](DocumentMeta& m) { m.addresses = {"4.3", "9.2"}; })},
      {"also_approved_by as written", "also_approved_by: [\"A (2025-01-01)\", \"B (2025-01-02)\"]\n",
       with([](DocumentMeta& m) { m.also_approved_by = {"A (2025-01-01)", "B (2025-01-02)"}; })},
      {"a block list", "relates_to:\n  - REC-001\n  - REC-002\n",
       with([](DocumentMeta& m) { m.relates_to = {"REC-001", "REC-002"}; })},
      {"unknown keys are ignored whatever they hold", "Title: x\nextra: {a: [1, {b: 2}]}\nmore: !t {x: 1}\n", {}},
      {"a mapping under an unknown key", "other:\n  nested: 1\ntitle: t\n", with([](DocumentMeta& m) { m.title = "t"; })},
      {"a comment line with keys", "# note\ntitle: t # trailing\n", with([](DocumentMeta& m) { m.title = "t"; })},
      {"CR LF line endings", "title: t\r\nversion: 0.1\r\n", with([](DocumentMeta& m) {
         m.title = "t";
         m.version = "0.1";
       })},
      {"a null field given once", "title: ~\n", {}},
      {"an integer beyond 64 bits is a float", "version: 123456789012345678901\n",
       with([](DocumentMeta& m) { m.version = "1.2345678901234568e20"; })},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_meta(head(c.yaml)), c.expected) << c.what;
    EXPECT_EQ(parse_document_lenient(head(c.yaml)), c.expected) << c.what;
  }
}

TEST(ParseDocument, FailuresAreFrontmatterInvalid) {
  struct Case {
    const char* what;
    std::string yaml;
  };
  const Case cases[] = {
      {"only a comment", "# nothing here\n"},
      {"a syntax error", "title: [unclosed\n"},
      {"a second document", "title: a\n--- b\n"},
      {"the same key twice", "title: a\ntitle: b\n"},
      {"an unknown key twice", "x: 1\nx: 2\n"},
      {"the same field twice through a tag", "title: a\n!k title: b\n"},
      {"a field twice even as null", "title:\n!k title: b\n"},
      {"a mapping under a text key", "title:\n  nested: x\n"},
      {"a tag around a mapping", "title: !t {a: 1}\n"},
      {"a tag around a number", "version: !t 1.0\n"},
      {"a tag around a list", "title: !t [a]\n"},
      {"a numeric key", "1: x\n"},
      {"a boolean key", "true: x\n"},
      {"a null key", "~: x\n"},
      {"a list key", "[a]: x\n"},
      {"a core tag that does not fit", "version: !!int abc\n"},
      {"not UTF-8", "title: \xFF\n"},
  };
  for (const auto& c : cases) {
    Error e = parse_error(head(c.yaml));
    EXPECT_EQ(e.code, CoreErrorCode::frontmatter_invalid) << c.what;
    EXPECT_FALSE(e.detail.empty()) << c.what;
    EXPECT_EQ(parse_document_lenient(head(c.yaml)), DocumentMeta{}) << c.what;
  }
}

TEST(ParseDocument, FieldNamesMatchExactly) {
  EXPECT_EQ(match_document_meta_field("doc_id"), DocumentMetaField::doc_id);
  EXPECT_EQ(match_document_meta_field("retired_reason"), DocumentMetaField::retired_reason);
  EXPECT_EQ(match_document_meta_field("relates_to"), DocumentMetaField::relates_to);
  for (const char* other : {"Title", "title ", "doc-id", "", "DOC_ID", "titles"})
    EXPECT_FALSE(match_document_meta_field(other)) << other;
  for (std::size_t i = 0; i < kDocumentMetaFieldCount; ++i) {
    auto field = static_cast<DocumentMetaField>(i);
    EXPECT_EQ(match_document_meta_field(document_meta_key(field)), field);
  }
}

TEST(YamlScalarText, NumbersInShortestForm) {
  struct Case {
    const char* yaml;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"1.0", "1.0"}, {"2.50", "2.5"}, {"0.1", "0.1"}, {"-0.0", "-0.0"}, {"1e3", "1000.0"},
      {"1.5e-7", "1.5e-7"}, {"1e-5", "0.00001"}, {"0.00012", "0.00012"}, {"1e-6", "1e-6"},
      {"1e15", "1000000000000000.0"}, {"1e16", "1e16"}, {"123456789.125", "123456789.125"},
      {"2.5e20", "2.5e20"}, {"1e400", ".inf"}, {".NaN", ".nan"}, {".inf", ".inf"}, {"-.Inf", "-.inf"},
      {"+.inf", ".inf"}, {"0.1e1", "1.0"}, {".5", "0.5"}, {"5.", "5.0"},
      {"42", "42"}, {"-17", "-17"}, {"+3", "3"}, {"-0", "0"}, {"0o17", "15"}, {"0x1F", "31"},
      {"18446744073709551615", "18446744073709551615"}, {"-18446744073709551615", "-18446744073709551615"},
      {"true", "true"}, {"False", "false"}, {"text", "text"}, {"~", std::nullopt}, {"[1]", std::nullopt},
      {"{a: 1}", std::nullopt}, {"!t x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = parse_yaml_document(c.yaml);
    ASSERT_TRUE(value) << c.yaml;
    EXPECT_EQ(yaml_scalar_text(*value), c.text) << c.yaml;
  }
}
