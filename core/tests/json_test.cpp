#include "base/json.hpp"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

using namespace tarvo::core;
namespace fs = std::filesystem;

namespace {

// JSON texts (ASCII, non-ASCII given as escapes) whose values both writers must lay out exactly as
// Python's json.dumps(..., ensure_ascii=False) does.
const std::vector<std::string> kWriterCases = {
    R"("")",
    R"("plain")",
    R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f")",
    R"("\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f")",
    R"("quote \" backslash \\ solidus / del \u007f")",
    R"("caf\u00e9 \u00fc\u00df \u4e2d\u6587 \ud83d\ude00 \u2028 \u2029 \ufeff \u0085")",
    R"("C:\\Users\\a\\file.md")",
    R"("<script>&'")",
    R"([])",
    R"({})",
    R"([[]])",
    R"([{}, [], {"a": []}, {"b": {}}])",
    R"({"z": 1, "a": 2, "m": [1, 2, {"y": null, "b": true}], "": false})",
    R"({"k\n\"ey\u00e9": "v\t"})",
    R"([0, -0, 1, -1, 42, 18446744073709551615, -9223372036854775808, 9223372036854775807])",
    R"([1.5, -2.25, 0.1, 100.0, 1e-07, 123456789.125, -0.0, 3.141592653589793])",
    R"([true, false, null, "x", [null, [true, [false, ["deep"]]]]])",
    R"({"name": "Ac\u0308me", "roles": ["admin", "author"], "nested": {"list": [{"a": 1}, {"b": [2, 3]}]}})",
};

}  // namespace

TEST(JsonWriter, MatchesPythonOnTrickyValues) {
  std::string input;
  for (const auto& text : kWriterCases) input += text + "\n";
  const std::string script =
      "import json, sys\n"
      "out = []\n"
      "for line in sys.stdin.read().splitlines():\n"
      "    v = json.loads(line)\n"
      "    out.append([json.dumps(v, ensure_ascii=False, separators=(',', ':')),\n"
      "                json.dumps(v, ensure_ascii=False, indent=2)])\n"
      "sys.stdout.write(json.dumps(out))\n";
  auto result = tarvo::test::run({"python3", "-c", script}, {}, input);
  if (result.exit_code == 127) GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto expected = Json::parse(result.out);
  ASSERT_EQ(expected.size(), kWriterCases.size());
  for (std::size_t i = 0; i < kWriterCases.size(); ++i) {
    auto value = OrderedJson::parse(kWriterCases[i]);
    EXPECT_EQ(json_compact(value), expected[i][0].get<std::string>()) << kWriterCases[i];
    EXPECT_EQ(json_pretty(value), expected[i][1].get<std::string>()) << kWriterCases[i];
  }
}

TEST(JsonWriter, EscapesExactlyTheControlCharacters) {
  EXPECT_EQ(json_quote("a\x1f" "b/\xc3\xa9\t\n\"\\"), "\"a\\u001fb/\xc3\xa9\\t\\n\\\"\\\\\"");
  EXPECT_EQ(json_compact(Json{{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})");  // the sorted kind sorts
  OrderedJson ordered;
  ordered["b"] = 1;
  ordered["a"] = OrderedJson::array();
  EXPECT_EQ(json_compact(ordered), R"({"b":1,"a":[]})");
  EXPECT_EQ(json_pretty(ordered), "{\n  \"b\": 1,\n  \"a\": []\n}");
}

TEST(JsonWriter, ReplacesInvalidUtf8InsteadOfThrowing) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(json_quote("a\xFF" "b"), "\"a" + replacement + "b\"");
  Json value = {{"k\xC3", std::string("\xE2\x82")}};
  EXPECT_EQ(json_compact(value), "{\"k" + replacement + "\":\"" + replacement + "\"}");
  EXPECT_EQ(json_pretty(value), "{\n  \"k" + replacement + "\": \"" + replacement + "\"\n}");
}

TEST(JsonStrictReader, AcceptsOrdinaryValues) {
  auto value = parse_json_strict(" \t\r\n{\"a\": [1, -2, 3.5, \"x\", null, true], \"b\": {\"a\": 1}} \n");
  ASSERT_TRUE(value) << value.error().detail;
  EXPECT_EQ((*value)["a"].size(), 6u);
  EXPECT_TRUE((*value)["a"][1].is_number_integer());
  EXPECT_EQ((*value)["b"]["a"], 1);  // the same key in two different objects is fine
  EXPECT_TRUE(parse_json_strict_ordered(R"({"a": {"a": {"a": 1}}, "b": [{"a": 1}, {"a": 2}]})"));

  auto ordered = parse_json_strict_ordered(R"({"z": 1, "a": 2})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(json_compact(*ordered), R"({"z":1,"a":2})");
  EXPECT_EQ(*parse_json_strict("\"\\ud83d\\ude00\""), "\xF0\x9F\x98\x80");
}

TEST(JsonStrictReader, RefusesEachBadFormWithItsOwnDetail) {
  struct Case {
    std::string text;
    std::string detail;  // a part of the detail that names the kind
  };
  const std::vector<Case> cases = {
      {"", "empty input"},
      {" \n ", "empty input"},
      {"{\"a\": 1, \"a\": 1}", "repeated key \"a\""},
      {"{\"x\": {\"b\": 1, \"c\": 2, \"b\": 3}}", "repeated key \"b\""},
      {"[{\"a\": 1}, {\"a\": 2, \"a\": 2}]", "repeated key \"a\""},
      {"{} {}", "trailing content"},
      {"1 x", "trailing content"},
      {std::string("{}\0", 3), "NUL byte"},
      {std::string("[\"a\0\"]", 6), "NUL byte"},
      {"[1]\f", "trailing content"},  // form feed is not JSON white space
      {"\"a\"\xC2\xA0", "trailing content"},  // nor is a no-break space
      {"\xEF\xBB\xBF{}", "byte order mark"},
      {"{\"a\": \"\xFF\"}", "invalid utf-8"},
      {"\"\xED\xA0\x80\"", "invalid utf-8"},  // an encoded surrogate
      {"\"\xC0\xAF\"", "invalid utf-8"},  // an overlong form
      {"{\"a\": 1,}", "syntax error"},
      {"[1, 2", "syntax error"},
      {"\"\\ud800\"", "syntax error"},  // a lone surrogate escape
      {"{'a': 1}", "syntax error"},
      {"/* c */ 1", "syntax error"},
      {"NaN", "syntax error"},
      {std::string(65, '[') + std::string(65, ']'), "too deeply nested"},
  };
  for (const auto& c : cases) {
    auto value = parse_json_strict(c.text, {.error = CoreErrorCode::comment_invalid});
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error().code, CoreErrorCode::comment_invalid) << c.text;
    EXPECT_NE(value.error().detail.find(c.detail), std::string::npos)
        << c.text << " gave " << value.error().detail;
    auto ordered = parse_json_strict_ordered(c.text);
    ASSERT_FALSE(ordered) << c.text;
    EXPECT_EQ(ordered.error().code, CoreErrorCode::release_invalid);
    EXPECT_EQ(ordered.error().detail, value.error().detail);
  }
}

TEST(JsonStrictReader, ByteOrderMarkAndDepthFollowTheOptions) {
  auto with_bom = parse_json_strict("\xEF\xBB\xBF{\"a\": 1}", {.allow_bom = true});
  ASSERT_TRUE(with_bom);
  EXPECT_EQ((*with_bom)["a"], 1);
  EXPECT_FALSE(parse_json_strict("\xEF\xBB\xBF\xEF\xBB\xBF{}", {.allow_bom = true}));
  EXPECT_FALSE(parse_json_strict(" \xEF\xBB\xBF{}", {.allow_bom = true}));  // only at the very start

  const std::string depth64 = std::string(64, '[') + std::string(64, ']');
  EXPECT_TRUE(parse_json_strict(depth64));
  EXPECT_FALSE(parse_json_strict(depth64, {.max_depth = 63}));
  EXPECT_TRUE(parse_json_strict("{\"a\": {\"b\": 1}}", {.max_depth = 2}));
  EXPECT_FALSE(parse_json_strict("{\"a\": {\"b\": []}}", {.max_depth = 2}));
  // Very deep input is refused at the bound without recursion or a crash.
  EXPECT_FALSE(parse_json_strict(std::string(1'000'000, '[')));
  EXPECT_FALSE(parse_json_strict(std::string(200'000, '{')));
}

TEST(JsonStrictReader, RunsTheJsonTestSuite) {
  auto testdata = tarvo::test::shared_testdata();
  if (!testdata || !fs::is_directory(*testdata / "json-test-suite/test_parsing")) {
    GTEST_SKIP() << "JSONTestSuite not found under ../shared/testdata/json-test-suite/test_parsing";
  }
  // Valid JSON that our stricter rules refuse on purpose.
  const std::set<std::string> refused_on_purpose = {
      "y_object_duplicated_key.json",
      "y_object_duplicated_key_and_value.json",
  };
  int counted = 0;
  for (const auto& entry : fs::directory_iterator(*testdata / "json-test-suite/test_parsing")) {
    const std::string name = entry.path().filename().string();
    const std::string text = tarvo::test::read_file(entry.path());
    auto value = parse_json_strict(text);
    EXPECT_EQ(parse_json_strict_ordered(text).has_value(), value.has_value()) << name;
    ++counted;
    if (name.starts_with("n_")) {
      EXPECT_FALSE(value) << name << " was accepted";
    } else if (name.starts_with("y_")) {
      if (refused_on_purpose.contains(name)) {
        EXPECT_FALSE(value) << name;
      } else {
        EXPECT_TRUE(value) << name << ": " << value.error().detail;
      }
    } else {
      // i_ files: either answer is fine; a value must at least write back.
      if (value) (void)json_compact(*value);
    }
  }
  EXPECT_GT(counted, 300);
}

TEST(JsonObjectReader, ReadsRecordsByTheRules) {
  auto value = parse_json_strict(R"({
    "name": "Ann", "count": 4294967295, "big": 18446744073709551615, "neg": -9223372036854775808,
    "flag": true, "missing_opt": null, "tags": ["a", "b"], "extra": {"x": 1}
  })");
  ASSERT_TRUE(value);
  auto reader = JsonObjectReader::from(*value, CoreErrorCode::comment_invalid);
  ASSERT_TRUE(reader);
  EXPECT_EQ(*reader->required_string("name"), "Ann");
  EXPECT_EQ(*reader->required_u32("count"), 4294967295u);
  EXPECT_EQ(*reader->required_u64("big"), 18446744073709551615u);
  EXPECT_EQ(*reader->required_i64("neg"), INT64_MIN);
  EXPECT_EQ(*reader->required_bool("flag"), true);
  EXPECT_EQ(*reader->optional_string("missing_opt"), std::nullopt);  // null = absent
  EXPECT_EQ(*reader->optional_string("not_there"), std::nullopt);
  EXPECT_EQ(*reader->optional_u32("count"), 4294967295u);
  EXPECT_EQ(*reader->required_string_list("tags"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*reader->optional_string_list("missing_opt"), std::nullopt);
  EXPECT_EQ(reader->optional_value("missing_opt"), nullptr);
  ASSERT_NE(reader->optional_value("extra"), nullptr);
  EXPECT_TRUE(reader->optional_value("extra")->is_object());
  EXPECT_TRUE((*reader->required_value("missing_opt"))->is_null());
  EXPECT_TRUE(reader->has("flag"));
  EXPECT_FALSE(reader->has("missing_opt"));
}

TEST(JsonObjectReader, RefusesMissingKeysWrongTypesAndWidths) {
  auto value = parse_json_strict(R"({
    "s": 1, "n": null, "f": 1.0, "e": 1e2, "u33": 4294967296, "minus": -1,
    "i64over": 9223372036854775808, "list": ["a", 1], "b": "true"
  })");
  ASSERT_TRUE(value);
  auto reader = *JsonObjectReader::from(*value, CoreErrorCode::frontmatter_invalid);
  auto expect_refused = [](const auto& result, std::string_view key) {
    ASSERT_FALSE(result) << key;
    EXPECT_EQ(result.error().code, CoreErrorCode::frontmatter_invalid);
    EXPECT_NE(result.error().detail.find(std::string(key)), std::string::npos) << result.error().detail;
  };
  expect_refused(reader.required_string("absent"), "absent");
  expect_refused(reader.required_value("absent"), "absent");
  expect_refused(reader.required_string("s"), "s");
  expect_refused(reader.optional_string("s"), "s");
  expect_refused(reader.required_string("n"), "n");  // null is no value for a required key
  expect_refused(reader.required_u32("f"), "f");  // a fraction form, even when whole
  expect_refused(reader.required_i64("e"), "e");  // an exponent form
  expect_refused(reader.required_u32("u33"), "u33");
  expect_refused(reader.optional_u32("u33"), "u33");
  expect_refused(reader.required_u32("minus"), "minus");
  expect_refused(reader.required_u64("minus"), "minus");
  expect_refused(reader.required_i64("i64over"), "i64over");
  expect_refused(reader.required_string_list("list"), "list");
  expect_refused(reader.required_bool("b"), "b");
  EXPECT_EQ(*reader.required_u64("u33"), 4294967296u);
  EXPECT_EQ(*reader.required_i64("minus"), -1);

  auto not_object = JsonObjectReader::from(Json::array(), CoreErrorCode::asset_invalid);
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().code, CoreErrorCode::asset_invalid);
}
