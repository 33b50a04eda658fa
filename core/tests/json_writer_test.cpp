// The one-pass writer in both layouts: escaping, non-ASCII, numbers, nesting, and agreement
// with the house's value writers on every value they share.

#include "base/json_writer.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/json.hpp"

using namespace tarvo::core;

namespace {

// The UTF-8 bytes of U+FFFD. The ill-formed case expects one of these for each bad byte, not one
// for each broken sequence: the cut-off E2 82 gives two, and the encoded surrogate ED A0 80 gives
// three.
const std::string kReplacement = "\xEF\xBF\xBD";

// One sequence of writer calls with its expected text in both layouts. The callback runs once for
// each layout on a fresh writer, so it must not keep state between runs. `what` only labels a
// failure.
struct Case {
  const char* what;
  std::function<void(JsonWriter&)> write;
  std::string compact;
  std::string pretty;
};

// Runs the case on an empty string. The writer is handed `out` to fill, so `out` is declared first
// and outlives it.
std::string written(const Case& c, JsonLayout layout) {
  std::string out;
  JsonWriter w(out, layout);
  c.write(w);
  return out;
}

// Writes a parsed value back through the writer, members in their stored order.
void write_value(JsonWriter& w, const OrderedJson& value) {
  // Picks the writer call by the stored type, so that a number goes back out through the overload
  // of its own kind.
  switch (value.type()) {
    case OrderedJson::value_t::object:
      w.begin_object();
      // The key has to be written just before its member. The recursion then adds exactly one
      // value, which may itself be a whole container, and commas and indentation are left to the
      // writer.
      for (const auto& [key, member] : value.items()) {
        w.key(key);
        write_value(w, member);
      }
      w.end_object();
      break;
    case OrderedJson::value_t::array:
      w.begin_array();
      for (const auto& item : value) write_value(w, item);
      w.end_array();
      break;
    case OrderedJson::value_t::string: w.value(value.get_ref<const std::string&>()); break;
    case OrderedJson::value_t::boolean: w.value(value.get<bool>()); break;
    // Signed and unsigned integers need separate branches: 18446744073709551615 does not fit in an
    // int64, and -9223372036854775808 does not fit in a uint64.
    case OrderedJson::value_t::number_integer: w.value(value.get<std::int64_t>()); break;
    case OrderedJson::value_t::number_unsigned: w.value(value.get<std::uint64_t>()); break;
    case OrderedJson::value_t::number_float: w.value(value.get<double>()); break;
    // Null arrives here. So would any other type without a branch above, but parsing JSON text
    // yields none.
    default: w.value(nullptr); break;
  }
}

}  // namespace

TEST(OnePassJsonWriter, WritesEachCaseInBothLayouts) {
  const Case cases[] = {
      {"empty object", [](JsonWriter& w) { w.begin_object(); w.end_object(); }, "{}", "{}"},
      {"empty array", [](JsonWriter& w) { w.begin_array(); w.end_array(); }, "[]", "[]"},
      {"a bare text", [](JsonWriter& w) { w.value("x"); }, R"("x")", R"("x")"},
      {"members in the order written",
       [](JsonWriter& w) {
         w.begin_object();
         w.field("z", 1);
         w.field("a", true);
         w.field("m", nullptr);
         w.end_object();
       },
       R"({"z":1,"a":true,"m":null})", "{\n  \"z\": 1,\n  \"a\": true,\n  \"m\": null\n}"},
      {"nesting with empty containers inside",
       [](JsonWriter& w) {
         w.begin_object();
         w.key("list");
         w.begin_array();
         w.value(1);
         // An object as the second item: the writer has to put a comma before it and, once it is
         // closed, remember that the outer list already has items, so that the empty array after
         // it gets its comma too.
         w.begin_object();
         w.field("b", "c");
         w.end_object();
         w.begin_array();
         w.end_array();
         w.end_array();
         w.key("none");
         w.begin_object();
         w.end_object();
         w.end_object();
       },
       R"({"list":[1,{"b":"c"},[]],"none":{}})",
       "{\n  \"list\": [\n    1,\n    {\n      \"b\": \"c\"\n    },\n    []\n  ],\n  \"none\": {}\n}"},
      {"control characters, quote and backslash escaped; solidus and DEL not",
       [](JsonWriter& w) { w.value("\"\\/\b\f\n\r\t\x01\x1f\x7f"); },
       R"("\"\\/\b\f\n\r\t\u0001\u001f)" "\x7f\"", R"("\"\\/\b\f\n\r\t\u0001\u001f)" "\x7f\""},
      {"a NUL byte inside a text", [](JsonWriter& w) { w.value(std::string_view("a\0b", 3)); }, R"("a\u0000b")",
       R"("a\u0000b")"},
      {"non-ASCII stays as it is, in keys too",
       [](JsonWriter& w) {
         w.begin_object();
         // The value also holds U+1F600, the line separator U+2028 and the byte order mark U+FEFF,
         // none of which may be escaped or dropped. The expected texts spell the same characters
         // as bytes, so the case also relies on this source being compiled as UTF-8.
         w.field("clé", "é € 中文 \xF0\x9F\x98\x80 \xE2\x80\xA8 \xEF\xBB\xBF");
         w.end_object();
       },
       "{\"cl\xC3\xA9\":\"\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xE2\x80\xA8 \xEF\xBB\xBF\"}",
       "{\n  \"cl\xC3\xA9\": \"\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xE2\x80\xA8 \xEF\xBB\xBF\"\n}"},
      {"each byte of ill-formed UTF-8 becomes U+FFFD",
       [](JsonWriter& w) { w.value("a\xFF" "b\xE2\x82" "c\xC0\xAF" "d\xED\xA0\x80" "e\xC3"); },
       "\"a" + kReplacement + "b" + kReplacement + kReplacement + "c" + kReplacement + kReplacement + "d" +
           kReplacement + kReplacement + kReplacement + "e" + kReplacement + "\"",
       "\"a" + kReplacement + "b" + kReplacement + kReplacement + "c" + kReplacement + kReplacement + "d" +
           kReplacement + kReplacement + kReplacement + "e" + kReplacement + "\""},
      {"integers at their limits",
       [](JsonWriter& w) {
         w.begin_array();
         // Taken from numeric_limits because -9223372036854775808 cannot be written as one
         // literal: the minus sign is applied to a number already too large for int64.
         w.value(std::numeric_limits<std::int64_t>::min());
         w.value(std::numeric_limits<std::int64_t>::max());
         w.value(std::numeric_limits<std::uint64_t>::max());
         // A narrower unsigned type, and the plain int after it, must also find a fitting overload
         // and come out as integers.
         w.value(std::uint32_t{0});
         w.value(-1);
         w.end_array();
       },
       "[-9223372036854775808,9223372036854775807,18446744073709551615,0,-1]",
       "[\n  -9223372036854775808,\n  9223372036854775807,\n  18446744073709551615,\n  0,\n  -1\n]"},
      {"floating point: shortest form, whole numbers with .0, nothing JSON cannot hold as null",
       [](JsonWriter& w) {
         w.begin_array();
         w.value(1024.0);
         w.value(0.5);
         // The sign of negative zero is kept, so the result is -0.0 and not 0.0.
         w.value(-0.0);
         w.value(1366.25);
         w.value(std::nan(""));
         w.value(std::numeric_limits<double>::infinity());
         w.end_array();
       },
       "[1024.0,0.5,-0.0,1366.25,null,null]", "[\n  1024.0,\n  0.5,\n  -0.0,\n  1366.25,\n  null,\n  null\n]"},
      {"raw values are placed as they are, with separators around them",
       [](JsonWriter& w) {
         w.begin_object();
         w.key("a");
         // Raw text is not laid out again: in the pretty layout this object stays on one line as
         // {"x":[1,2]}, while the raw items of the array below still get their own lines and
         // indentation.
         w.raw(R"({"x":[1,2]})");
         w.key("b");
         w.begin_array();
         w.raw("1");
         w.raw("2");
         w.end_array();
         w.end_object();
       },
       R"({"a":{"x":[1,2]},"b":[1,2]})", "{\n  \"a\": {\"x\":[1,2]},\n  \"b\": [\n    1,\n    2\n  ]\n}"},
      {"escaped keys",
       [](JsonWriter& w) {
         w.begin_object();
         w.field("k\n\"ey", "v\t");
         w.end_object();
       },
       R"({"k\n\"ey":"v\t"})", "{\n  \"k\\n\\\"ey\": \"v\\t\"\n}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(c, JsonLayout::compact), c.compact) << c.what;
    EXPECT_EQ(written(c, JsonLayout::pretty), c.pretty) << c.what;
  }
  std::string quoted;
  append_json_string(quoted, "a\"\xC3\xA9\x01");
  EXPECT_EQ(quoted, "\"a\\\"\xC3\xA9\\u0001\"");
}

// On well-formed values both layouts agree byte for byte with the value writers of the stored
// files (whose layout is pinned against Python's json module).
TEST(OnePassJsonWriter, AgreesWithTheValueWritersOnWellFormedValues) {
  // The spacing inside these texts has no effect, since they are parsed first and only the
  // resulting values are written.
  const char* texts[] = {
      R"("")",
      R"("\u0000\u0001\b\t\n\u000b\f\r\u001f quote \" backslash \\ solidus / del \u007f")",
      R"("caf\u00e9 \u4e2d\u6587 \ud83d\ude00 \u2028 \ufeff")",
      R"([[]])",
      R"([{}, [], {"a": []}, {"b": {}}])",
      R"({"z": 1, "a": 2, "m": [1, 2, {"y": null, "b": true}], "": false})",
      R"([0, -1, 18446744073709551615, -9223372036854775808, 9223372036854775807])",
      R"([1.5, -2.25, 0.1, 100.0, 1e-07, 123456789.125, -0.0, 3.141592653589793, 1920.0])",
      R"({"name": "Ac\u0308me", "nested": {"list": [{"a": 1}, {"b": [2, 3]}]}, "tail": [true, [false, ["deep"]]]})",
  };
  for (const char* text : texts) {
    const OrderedJson value = OrderedJson::parse(text);
    std::string compact, pretty;
    // The first writer is given no layout, so this also pins compact as the default.
    JsonWriter c(compact), p(pretty, JsonLayout::pretty);
    write_value(c, value);
    write_value(p, value);
    // The strings are compared while both writers are still alive, so the text must be complete
    // after the last call and may not wait for a destructor.
    EXPECT_EQ(compact, json_compact(value)) << text;
    EXPECT_EQ(pretty, json_pretty(value)) << text;
  }
}
