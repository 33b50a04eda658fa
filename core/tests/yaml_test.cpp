#include "content/frontmatter/yaml_tree.hpp"
#include "content/frontmatter/yaml_simple.hpp"

#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_env.hpp"

using namespace tarvo::core;
namespace fs = std::filesystem;

namespace {

[[maybe_unused]] YamlValue parse_ok(std::string_view text) {
  auto r = parse_yaml_document(text);
  EXPECT_TRUE(r) << "'" << text << "': " << (r ? "" : r.error().detail);
  return r ? *r : YamlValue{};
}

std::string describe(const YamlValue& v);

}  // namespace

// ---- the YAML test suite --------------------------------------------------------------------

namespace {

// Whether our value agrees with the suite's JSON form of it. Tags are looked through (the
// suite's JSON carries none); mapping keys compare by their text.
std::string key_text(const YamlValue& key) {
  const YamlValue& k = key.untagged();
  switch (k.kind()) {
    case YamlValue::Kind::null: return "";
    case YamlValue::Kind::text: return k.as_text();
    default: return describe(k);
  }
}

bool agrees(const YamlValue& value, const nlohmann::json& json) {
  const YamlValue& v = value.untagged();
  switch (v.kind()) {
    case YamlValue::Kind::null: return json.is_null();
    case YamlValue::Kind::boolean: return json.is_boolean() && json.get<bool>() == v.as_bool();
    case YamlValue::Kind::integer: {
      if (!json.is_number()) return false;
      auto i = v.as_integer();
      if (json.is_number_unsigned()) return !i.negative && json.get<std::uint64_t>() == i.magnitude;
      if (json.is_number_integer())
        return json.get<std::int64_t>() ==
               (i.negative ? -static_cast<std::int64_t>(i.magnitude) : static_cast<std::int64_t>(i.magnitude));
      return false;
    }
    case YamlValue::Kind::floating:
      return json.is_number() && json.get<double>() == v.as_double();
    case YamlValue::Kind::text: return json.is_string() && json.get<std::string>() == v.as_text();
    case YamlValue::Kind::list: {
      if (!json.is_array() || json.size() != v.items().size()) return false;
      for (std::size_t i = 0; i < json.size(); ++i)
        if (!agrees(v.items()[i], json[i])) return false;
      return true;
    }
    case YamlValue::Kind::mapping: {
      if (!json.is_object() || json.size() != v.entries().size()) return false;
      for (const auto& e : v.entries()) {
        auto it = json.find(key_text(e.key));
        if (it == json.end() || !agrees(e.value, *it)) return false;
      }
      return true;
    }
    case YamlValue::Kind::tagged: break;
  }
  return false;
}

// The values of a JSON text holding zero or more JSON values one after the other.
std::vector<nlohmann::json> json_stream(const std::string& text) {
  std::vector<nlohmann::json> values;
  std::istringstream in(text);
  try {
    while (!(in >> std::ws).eof()) {
      nlohmann::json value;
      in >> value;
      values.push_back(std::move(value));
    }
  } catch (const nlohmann::json::exception&) {
    values.clear();
  }
  return values;
}

}  // namespace

// Valid cases that the reader refuses on purpose, and why. A refusal of any other valid case
// fails the test: it would be a new disagreement.
const std::map<std::string, std::string>& deliberate_refusals() {
  static const std::map<std::string, std::string> refusals = [] {
    std::map<std::string, std::string> m;
    auto add = [&](const char* why, std::initializer_list<const char*> ids) {
      for (const char* id : ids) m[id] = why;
    };
    add("a head is one document: streams of several are refused",
        {"35KP", "5TYM", "6WLZ", "6XDY", "6ZKB", "9DXL", "9KAX", "9WXW", "JHB9", "KSS4", "L383", "PUW8", "RZT7",
         "U9NS", "7Z25", "DK3J", "FP8R", "M7A3"});
    add("a stream without any document is refused", {"8G76", "98YD", "AVM7"});
    add("a repeated key is refused (two equal list keys)", {"X38W"});
    add("libyaml would cut an anchor name at ':'", {"2SXE", "Y2GN"});
    add("libyaml would read '?' before text in a flow collection as a key indicator", {"652Z", "HM87/01"});
    add("libyaml (a YAML 1.1 reader) cannot read this YAML 1.2 form",
        {"2JQS", "2LFX", "4ABK", "4MUZ/00", "4MUZ/01", "4MUZ/02", "58MP", "5MUD", "5T43", "6BCT", "6CA3", "6LVF",
         "6M2F", "8XYN", "96NN/00", "96NN/01", "9SA2", "A2M4", "BEC7", "CFD4", "DBG4", "DK95/00", "DK95/03",
         "DK95/04", "FRK4", "HM87/00", "HWV9", "K3WX", "M2N8/00", "MUS6/05", "MUS6/06", "NHX8", "NJ66", "NKF9",
         "Q5MG", "QT73", "R4YG", "S3PD", "SM9W/01", "UKK6/00", "UT92", "VJP3/01", "W4TN", "W5VH", "Y79Y/001",
         "Y79Y/010"});
    return m;
  }();
  return refusals;
}

TEST(YamlTestSuite, RefusesErrorCasesAndAgreesWithTheJsonOfAcceptedOnes) {
  auto shared = tarvo::test::shared_testdata();
  if (!shared || !fs::is_directory(*shared / "yaml-test-suite"))
    GTEST_SKIP() << "../shared/testdata/yaml-test-suite is not there; the peer suite is not run";
  std::vector<fs::path> cases;
  for (const auto& entry : fs::recursive_directory_iterator(*shared / "yaml-test-suite"))
    if (entry.path().filename() == "in.yaml") cases.push_back(entry.path().parent_path());
  std::sort(cases.begin(), cases.end());
  ASSERT_GT(cases.size(), 300u);

  const fs::path root = *shared / "yaml-test-suite";
  int accepted_errors = 0, disagreements = 0, refused_valid = 0;
  for (const auto& dir : cases) {
    std::string id = fs::relative(dir, root).string();
    std::string yaml = tarvo::test::read_file(dir / "in.yaml");
    auto r = parse_yaml_document(yaml);
    if (fs::exists(dir / "error")) {
      if (r) {
        ++accepted_errors;
        ADD_FAILURE() << "accepted error case " << id << ": " << tarvo::test::read_file(dir / "===");
      }
      continue;
    }
    if (!r) {
      ++refused_valid;
      if (!deliberate_refusals().contains(id))
        ADD_FAILURE() << "refused valid case " << id << " (" << tarvo::test::read_file(dir / "===")
                      << "): " << r.error().detail;
      continue;
    }
    if (!fs::exists(dir / "in.json")) continue;
    auto docs = json_stream(tarvo::test::read_file(dir / "in.json"));
    if (docs.size() != 1 || !agrees(*r, docs.front())) {
      ++disagreements;
      ADD_FAILURE() << "value differs in " << id << " (" << tarvo::test::read_file(dir / "===")
                    << "): ours " << describe(*r) << " json "
                    << (docs.size() == 1 ? docs.front().dump() : std::to_string(docs.size()) + " docs");
    }
  }
  std::cout << "accepted error cases: " << accepted_errors << ", disagreements: " << disagreements
            << ", valid cases refused: " << refused_valid << " of " << cases.size() << "\n";
}

namespace {
std::string describe(const YamlValue& v) {
  switch (v.kind()) {
    case YamlValue::Kind::null: return "null";
    case YamlValue::Kind::boolean: return v.as_bool() ? "true" : "false";
    case YamlValue::Kind::integer:
      return (v.as_integer().negative ? "-" : "") + std::to_string(v.as_integer().magnitude);
    case YamlValue::Kind::floating: return "float(" + std::to_string(v.as_double()) + ")";
    case YamlValue::Kind::text: return nlohmann::json(v.as_text()).dump();
    case YamlValue::Kind::list: {
      std::string s = "[";
      for (const auto& i : v.items()) s += describe(i) + ",";
      return s + "]";
    }
    case YamlValue::Kind::mapping: {
      std::string s = "{";
      for (const auto& e : v.entries()) s += describe(e.key) + ":" + describe(e.value) + ",";
      return s + "}";
    }
    case YamlValue::Kind::tagged: return v.tag() + " " + describe(v.inner());
  }
  return "?";
}
}  // namespace

// ---- the reader's own rules ------------------------------------------------------------------

TEST(YamlReader, PlainScalarsFollowTheCoreSchema) {
  struct Case {
    const char* yaml;
    YamlValue expected;
  };
  auto text = [](const char* t) { return YamlValue::text(t); };
  auto integer = [](bool negative, std::uint64_t m) { return YamlValue::integer({negative, m}); };
  const Case cases[] = {
      {"~", YamlValue{}}, {"null", YamlValue{}}, {"Null", YamlValue{}}, {"NULL", YamlValue{}}, {"nULL", text("nULL")},
      {"true", YamlValue::boolean(true)}, {"True", YamlValue::boolean(true)}, {"FALSE", YamlValue::boolean(false)},
      {"tRUE", text("tRUE")}, {"yes", text("yes")}, {"no", text("no")}, {"on", text("on")}, {"off", text("off")},
      {"y", text("y")}, {"2025-01-31", text("2025-01-31")}, {"12:30:00", text("12:30:00")},
      {"0", integer(false, 0)}, {"-0", integer(false, 0)}, {"+12", integer(false, 12)}, {"-12", integer(true, 12)},
      {"007", integer(false, 7)}, {"0o17", integer(false, 15)}, {"0x1f", integer(false, 31)},
      {"0b101", text("0b101")}, {"0o18", text("0o18")}, {"0xG", text("0xG")}, {"1_000", text("1_000")},
      {"0x10000000000000000", text("0x10000000000000000")},
      {"1.5", YamlValue::floating(1.5)}, {"-.5", YamlValue::floating(-0.5)}, {"1e2", YamlValue::floating(100)},
      {"1E-2", YamlValue::floating(0.01)}, {"1.", YamlValue::floating(1)}, {".", text(".")}, {"1e", text("1e")},
      {"1.2.3", text("1.2.3")}, {".inf", YamlValue::floating(HUGE_VAL)}, {"-.INF", YamlValue::floating(-HUGE_VAL)},
      {".nan", YamlValue::floating(std::nan(""))}, {"-.nan", text("-.nan")}, {"inf", text("inf")},
      {"'1.0'", text("1.0")}, {"\"true\"", text("true")}, {"! 12", text("12")},
      {"|\n  12\n", text("12\n")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ok(c.yaml), c.expected) << c.yaml;
}

TEST(YamlReader, CoreTagsAreResolvedAndOtherTagsKept) {
  EXPECT_EQ(parse_ok("!!str 1.10"), YamlValue::text("1.10"));
  EXPECT_EQ(parse_ok("!!str"), YamlValue::text(""));
  EXPECT_EQ(parse_ok("!<tag:yaml.org,2002:str> 2"), YamlValue::text("2"));
  EXPECT_EQ(parse_ok("!!int \"12\""), YamlValue::integer({false, 12}));
  EXPECT_EQ(parse_ok("!!float 1"), YamlValue::floating(1.0));
  EXPECT_EQ(parse_ok("!!bool 'true'"), YamlValue::boolean(true));
  EXPECT_EQ(parse_ok("!!null ''"), YamlValue{});
  EXPECT_EQ(parse_ok("!!seq [a]"), YamlValue::list({YamlValue::text("a")}));
  EXPECT_EQ(parse_ok("!!map {}"), YamlValue::mapping());
  EXPECT_EQ(parse_ok("!local 1.5"), YamlValue::tagged("!local", YamlValue::floating(1.5)));
  EXPECT_EQ(parse_ok("!local '1.5'"), YamlValue::tagged("!local", YamlValue::text("1.5")));
  EXPECT_EQ(parse_ok("!!binary aGk="), YamlValue::tagged("tag:yaml.org,2002:binary", YamlValue::text("aGk=")));
  EXPECT_EQ(parse_ok("%TAG !e! tag:example.com,2000:\n--- !e!x [1]\n"),
            YamlValue::tagged("tag:example.com,2000:x", YamlValue::list({YamlValue::integer({false, 1})})));
  for (const char* bad : {"!a !b x", "!!int x", "!!int 1.5", "!!bool yes", "!!null 0", "!!float x", "!!seq x", "!!map x",
                          "!!str [a]", "!!map [a]", "!!seq {a: 1}", "!!int {}"}) {
    auto r = parse_yaml_document(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, CoreErrorCode::frontmatter_invalid);
  }
}

TEST(YamlReader, RepeatedKeysAreRefusedByValue) {
  for (const char* yaml : {"a: 1\na: 2", "{a: 1, a: 2}", "a: 1\n'a': 2", "1: x\n0x1: y", "~: a\nnull: b",
                           ".nan: a\n.NaN: b", "0.0: a\n-0.0: b", "[1, 2]: a\n[1, 2]: b",
                           "{x: 1, y: 2}: a\n{y: 2, x: 1}: b", "!t a: 1\n!t a: 2", "outer:\n  k: 1\n  k: 2",
                           "&k a: 1\n*k : 2"}) {
    auto r = parse_yaml_document(yaml);
    ASSERT_FALSE(r) << yaml;
    EXPECT_NE(r.error().detail.find("twice"), std::string::npos) << r.error().detail;
  }
  for (const char* yaml : {"1: a\n1.0: b", "a: 1\n!t a: 2", "true: a\n'true': b", "[1, 2]: a\n[2, 1]: b",
                           "a: 1\nA: 2", "x: {k: 1}\ny: {k: 2}"})
    EXPECT_TRUE(parse_yaml_document(yaml)) << yaml;
}

TEST(YamlReader, AnchorsAliasesAndTheirLimit) {
  YamlValue v = parse_ok("base: &b {x: 1}\ncopy: *b\nlist: [&s one, *s]\n");
  ASSERT_TRUE(v.is_mapping());
  EXPECT_EQ(v.entries()[1].value, v.entries()[0].value);
  EXPECT_EQ(v.entries()[2].value, YamlValue::list({YamlValue::text("one"), YamlValue::text("one")}));
  EXPECT_EQ(parse_ok("a: &x 1\nb: &x 2\nc: *x\n").entries()[2].value, YamlValue::integer({false, 2}));
  // "<<" is an ordinary key under the core schema: no merging.
  EXPECT_EQ(parse_ok("a: &m {k: 1}\nb:\n  <<: *m\n").entries()[1].value.entries()[0].key, YamlValue::text("<<"));

  for (const char* bad : {"a: *nowhere", "&a [*a]", "&a {k: *a}"}) EXPECT_FALSE(parse_yaml_document(bad)) << bad;

  // Nine levels of ten aliases each would expand to a billion nodes.
  std::string laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) laughs += std::string(j ? ", " : "") + "*a" + std::to_string(i - 1);
    laughs += "]\n";
  }
  auto r = parse_yaml_document(laughs);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().detail.find("aliases expand"), std::string::npos) << r.error().detail;
}

TEST(YamlReader, NestingIsBounded) {
  std::string deep(100'000, '[');
  auto r = parse_yaml_document(deep);
  ASSERT_FALSE(r);
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_yaml_document(ok));
  std::string too_deep = std::string(129, '[') + std::string(129, ']');
  r = parse_yaml_document(too_deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().detail.find("nested deeper"), std::string::npos);
  std::string block;
  for (int i = 0; i < 200; ++i) block += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  EXPECT_FALSE(parse_yaml_document(block));
}

TEST(YamlReader, ExactlyOneDocument) {
  EXPECT_EQ(parse_ok("--- a\n"), YamlValue::text("a"));
  EXPECT_EQ(parse_ok("a\n...\n"), YamlValue::text("a"));
  EXPECT_EQ(parse_ok("---\n"), YamlValue{});
  EXPECT_EQ(parse_ok("%YAML 1.2\n---\nx: 1\n").entries().size(), 1u);
  for (const char* bad : {"", "# only a comment\n", "   \n", "a\n--- b\n", "a: 1\n--- \nb: 2\n", "a\n...\n--- b\n",
                          "a\n...\nb\n", "%YAML 2.0\n---\nx\n"}) {
    auto r = parse_yaml_document(bad);
    ASSERT_FALSE(r) << nlohmann::json(bad).dump();
    EXPECT_EQ(r.error().code, CoreErrorCode::frontmatter_invalid);
    EXPECT_FALSE(r.error().detail.empty());
  }
}

// Each YAML 1.2 rule that libyaml does not check, against a near twin that is valid.
TEST(YamlReader, StricterThanLibyaml) {
  struct Case {
    const char* bad;
    const char* good;
  };
  const Case cases[] = {
      {"key: \"value\"# c\n", "key: \"value\" # c\n"},
      {"[a, b]#c\n", "[a, b] #c\n"},
      {"[a,#c\n b]\n", "[a, #c\n b]\n"},
      {"k: >#c\n  x\n", "k: > #c\n  x\n"},
      {"k: |2#c\n   x\n", "k: |2 #c\n   x\n"},
      {"%YAML 1.2#c\n---\nx\n", "%YAML 1.2 #c\n---\nx\n"},
      {"k: [a,\nb]\n", "k: [a,\n b]\n"},
      {"k: [a,\n b\n]\n", "k: [a,\n b\n ]\n"},
      {"- [a,\n\tb]\n", "- [a,\n \tb]\n"},
      {"k: \"a\nb\"\n", "k: \"a\n b\"\n"},
      {"k: 'a\n\tb'\n", "k: 'a\n \tb'\n"},
      {"- k: \"a\n  b\"\n", "- k: \"a\n   b\"\n"},
      {"k: >\n   \n x\n", "k: >\n \n   x\n"},
      {"[-]\n", "[-x]\n"},
      {"[a, -]\n", "[a, '-']\n"},
      {"{ ?x: 1 }\n", "{ ? x: 1 }\n"},
      {"[?x]\n", "[? x]\n"},
      {"k: &a:b v\n", "k: &a v\n"},
      {"a: &x 1\nb: *x:c\n", "a: &x 1\nb: *x\n"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_yaml_document(c.bad)) << nlohmann::json(c.bad).dump();
    EXPECT_TRUE(parse_yaml_document(c.good)) << nlohmann::json(c.good).dump() << ": "
                                              << parse_yaml_document(c.good).error().detail;
  }
  // Continuation lines of a root flow value need no indentation; comment lines in a flow need none.
  EXPECT_TRUE(parse_yaml_document("[a,\nb]\n"));
  EXPECT_TRUE(parse_yaml_document("\"a\nb\"\n"));
  EXPECT_TRUE(parse_yaml_document("k: [a,\n# note\n  b]\n"));
  // Marks count characters; the checks must still find the right bytes after non-ASCII text.
  EXPECT_TRUE(parse_yaml_document("ä: \"ö\" # c\nk: [ü,\n é]\n"));
  EXPECT_FALSE(parse_yaml_document("ä: \"ö\"# c\n"));
  EXPECT_FALSE(parse_yaml_document("ä: ö\nk: [ü,\né]\n"));
  // A block collection whose properties stand on the line before its first key.
  EXPECT_TRUE(parse_yaml_document("outer: &m\n  k: [a,\n   b]\n"));
  EXPECT_FALSE(parse_yaml_document("outer: &m\n  k: [a,\n  b]\n"));
  EXPECT_TRUE(parse_yaml_document("k:\n- [a,\n b]\n"));
}

TEST(YamlReader, ATrailingLineOfSpacesKeepsItsMeaning) {
  EXPECT_EQ(parse_ok("foo: |\n  x\n   ").entries()[0].value, YamlValue::text("x\n \n"));
  EXPECT_EQ(parse_ok("- |+\n   ").items()[0], YamlValue::text("\n"));
  EXPECT_EQ(parse_ok("foo: |\n  x").entries()[0].value, YamlValue::text("x"));
}

TEST(YamlReader, RefusesCharactersThatYaml11ReadsAsLineBreaks) {
  for (const char* bad : {"k: a\xC2\x85" "b\n", "k: \"a\xE2\x80\xA8" "b\"\n", "# c\xE2\x80\xA9" "k: v\nx: 1\n"})
    EXPECT_FALSE(parse_yaml_document(bad)) << bad;
  EXPECT_EQ(parse_ok("k: \"a\\Nb\\Lc\\Pd\"\n").entries()[0].value,
            YamlValue::text("a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d"));
}

TEST(YamlReader, NeverGuessesAnotherEncoding) {
  // Bytes that would announce UTF-16 are not UTF-8: refused, not reinterpreted.
  EXPECT_FALSE(parse_yaml_document(std::string("\xFF\xFE" "a\0:\0 \0b\0", 10)));
  EXPECT_FALSE(parse_yaml_document(std::string("a: \0", 4)));
  EXPECT_EQ(parse_ok("\xEF\xBB\xBF" "a: 1").entries().size(), 1u);
}

// ---- the quick reader of simple heads ---------------------------------------------------------

namespace {

// Whether the quick reader's answer for `text`, if it gives one, is exactly the full reader's.
::testing::AssertionResult quick_agrees_with_full(const std::string& text, bool& answered) {
  const auto quick = detail::read_simple_yaml_mapping(text);
  answered = quick.has_value();
  if (!quick) return ::testing::AssertionSuccess();
  const auto full = detail::read_yaml_document_fully(text, YamlLimits{});
  if (!full)
    return ::testing::AssertionFailure() << nlohmann::json(text).dump() << ": quick " << describe(*quick)
                                         << ", full refuses: " << full.error().detail;
  // describe keeps the entries' order, == compares numbers exactly.
  if (!(*quick == *full) || describe(*quick) != describe(*full))
    return ::testing::AssertionFailure() << nlohmann::json(text).dump() << ": quick " << describe(*quick)
                                         << ", full " << describe(*full);
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(YamlSimpleReader, AnswersTheProgramsOwnHeadsAndLeavesTheRestToTheFullReader) {
  struct Case {
    const char* yaml;
    bool quick;
  };
  const Case cases[] = {
      {"doc_id: SOP-00012\ntitle: Procedure of welding and brazing\nversion: \"2.1\"\nstatus: released\n"
       "author: Mira Okafor\ncreated: 2024-01-03\napproved_at: 2024-02-01\n"
       "addresses: [\"8.5.1\", \"7.5\"]\nprocess: Production\n",
       true},
      {"title: Einkauf, Wareneingang und Prüfung – Übersicht\nprocess:\nrelates_to: []\n", true},
      {"version: 1.0\ncount: 12\nflag: true\nnothing: ~\nlist: [a b, 7.5, \"\", null]\n", true},
      {"title: O'Donnell's check?  \nk: a - b\n\nz: x!y&z*w\n", true},
      {"title: \"  spaced  \"   \n", true},
      {"reviewed_by: \nreviewed_at:    \napproved_by:\n", true},  // empty keys, as the head writer leaves them
      {"a: b\n  c\n", false},                 // a continued plain scalar
      {"a: 'x'\n", false},                    // single quotes
      {"a: \"x\\ny\"\n", false},              // an escape
      {"a: b #c\n", false},                   // a comment
      {"a: [x, ]\n", false},                  // a trailing comma
      {"a: [x,\n y]\n", false},               // a list over two lines
      {"a:b\n", false},                       // no space after the colon: one plain scalar
      {"a: 1\na: 2\n", false},                // repeated: the full reader names it
      {"a:\tb\n", false},                     // a tab
      {"a: b\r\n", false},                    // a carriage return
      {"\xEF\xBB\xBF" "a: 1\n", false},       // a byte order mark
      {"- a\n", false},                       // not a mapping
      {"a:\n- x\n", false},                   // a block list
      {"a: &x 1\n", false},                   // an anchor
      {"a: \xC2\x85\n", false},               // a YAML 1.1 line break
      {"a: x\xC2\x9F\n", false},              // a control character
      {"a: {b: 1}\n", false},                 // a flow mapping
      {"a: x\n   \n", false},                 // a line of spaces
      {"", false},
  };
  for (const auto& c : cases) {
    bool answered = false;
    EXPECT_TRUE(quick_agrees_with_full(c.yaml, answered));
    EXPECT_EQ(answered, c.quick) << nlohmann::json(c.yaml).dump();
    // Through the public reader the answer or the refusal is the full reader's.
    const auto mine = parse_yaml_document(c.yaml);
    const auto full = detail::read_yaml_document_fully(c.yaml, YamlLimits{});
    ASSERT_EQ(mine.has_value(), full.has_value()) << nlohmann::json(c.yaml).dump();
    if (mine) EXPECT_EQ(describe(*mine), describe(*full));
    else EXPECT_EQ(mine.error().detail, full.error().detail);
  }
  // A nesting limit below a list's depth leaves every head to the full reader.
  EXPECT_FALSE(parse_yaml_document("a: [1]\n", YamlLimits{1, 100}));
}

// Lines made of pieces near every edge of the simple form: each head the quick reader answers
// must read the same as libyaml and the YAML 1.2 checks read it.
TEST(YamlSimpleReader, AgreesWithTheFullReaderOnGeneratedHeads) {
  const std::vector<std::string> keys = {"title", "doc_id", "Title", "null", "True", "a-b", "_x", "k1", "x y", "-k",
                                          "7", "ä", "a#", "NULL", "FALSE", "nan", "Inf"};
  const std::vector<std::string> colons = {": ", ": ", ": ", ":", ":  ", " :", ":\t", "", ": \"", ":#"};
  // Mostly pieces the quick reader takes, so that it answers often, and now and then one near an
  // edge of the simple form.
  const std::vector<std::string> plain_pieces = {"a", "Z", "0", "1", "9", ".", "-", "_", " ", "  ", ",", ", ", "'",
                                                 "!", "&", "*", "?", "|", ">", "%", "@", "`", "~", "+", "(", ")", "/",
                                                 "ä", "€", "\xF0\x9F\x98\x80", "\xC2\xA0", "e", "E", "0x", "0o",
                                                 ".inf", ".NaN", "true", "null", "1.5", "-3", "1e5", "2024-01-01"};
  const std::vector<std::string> edge_pieces = {":", ": ", "#", " #", "[", "]", "{", "}", "\"", "\\", "\t", "\r",
                                                "\xEF\xBB\xBF", "\xC2\x9F", "\xEF\xBF\xBE", "\x7F", "\xFF",
                                                "\xC2\x85", "\xE2\x80\xA8"};
  std::mt19937 random(20261217);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  auto run_of_pieces = [&](std::size_t most) {
    std::string s;
    for (std::size_t n = 1 + random() % most; n > 0; --n) s += pick(random() % 12 == 0 ? edge_pieces : plain_pieces);
    return s;
  };
  auto value = [&]() -> std::string {
    switch (random() % 6) {
      case 0: return "\"" + run_of_pieces(4) + "\"" + (random() % 4 == 0 ? run_of_pieces(2) : "");
      case 1: {
        std::string list = "[";
        for (std::size_t n = random() % 4; n > 0; --n) list += (random() % 2 ? "\"" + run_of_pieces(2) + "\"" : run_of_pieces(2)) + pick({",", ", ", " , ", ",,"});
        return list + (random() % 2 ? run_of_pieces(2) : "") + (random() % 5 ? "]" : "");
      }
      case 2: return "";
      // Half of the plain values start with a letter, as most do; the rest start anywhere.
      default: return (random() % 2 ? "a" : "") + run_of_pieces(6);
    }
  };
  std::size_t answered_count = 0;
  constexpr std::size_t kHeads = 20000;
  for (std::size_t h = 0; h < kHeads; ++h) {
    std::string head;
    for (std::size_t n = 1 + random() % 4; n > 0; --n) {
      if (random() % 10 == 0) head += pick({"\n", "  ", "  more\n", "- x\n"});
      // Most lines are a key, ": " and a value, as in a real head.
      const bool usual = random() % 4 != 0;
      head += (usual ? pick({"title", "doc_id", "process", "k1"}) : pick(keys)) + (usual ? ": " : pick(colons)) +
              value() + (random() % 8 ? "\n" : "");
    }
    bool answered = false;
    ASSERT_TRUE(quick_agrees_with_full(head, answered));
    answered_count += answered ? 1 : 0;
  }
  // The generator must reach the quick reader often enough for the comparison to mean something.
  EXPECT_GT(answered_count, kHeads / 10);
}
