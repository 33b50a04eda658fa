// The services' record reader: reads go by key, so a field inserted into a schema moves no
// other reading; what each way of parsing keeps, skips and refuses.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/record_reader.hpp"

namespace tarvo::core {
namespace {

using K = FieldKind;

// The order matters for the array form of a body, where a value is matched to its field by
// position. In the object form only the keys count.
constexpr RecordField kBefore[] = {{"id", K::text}, {"name", K::text}, {"count", K::i64}};
// The name given here opens the error details, which the refusal test looks for.
constexpr RecordSchema kBeforeSchema{"Before", kBefore};
// The same record with a field inserted in the middle.
constexpr RecordField kAfter[] = {{"id", K::text}, {"note", K::optional_text}, {"name", K::text}, {"count", K::i64}};
constexpr RecordSchema kAfterSchema{"After", kAfter};

// Holds what the two schemas share. `note` has no place here, so the same reading code serves
// both.
struct Read {
  std::string id;
  std::string name;
  std::int64_t count = 0;
};

// Runs one reading callback against whichever schema and parse the test picks. The 64 is the
// nesting bound that the last test exceeds with 200 levels.
Result<Read> read_as(std::string_view body, const RecordSchema& schema, RecordParse parse = RecordParse::house) {
  return read_record_body(body, schema, RecordBodyRules{parse, 64}, [](const RecordFields& f) -> Result<Read> {
    Read out;
    // Each read names its key and never a position. TRY leaves the callback with the error at the
    // first read that fails.
    out.id = TRY(f.text("id"));
    out.name = TRY(f.text("name"));
    out.count = TRY(f.i64("count"));
    return out;
  });
}

TEST(RecordReader, AFieldInsertedInTheMiddleMovesNoOtherReading) {
  struct Case {
    const char* body;
    const RecordSchema* schema;
  };
  // The third body has its keys in another order and must read the same. An array has no keys, so
  // under the longer schema it needs a null in second place for `note`; without it "Ada" would
  // fall on the wrong field.
  const Case cases[] = {
      {R"({"id":"i1","name":"Ada","count":3})", &kBeforeSchema},
      {R"({"id":"i1","name":"Ada","count":3})", &kAfterSchema},
      {R"({"count":3,"note":"n","name":"Ada","id":"i1"})", &kAfterSchema},
      {R"(["i1","Ada",3])", &kBeforeSchema},
      {R"(["i1",null,"Ada",3])", &kAfterSchema},
  };
  for (const Case& c : cases) {
    // Both ways of parsing must agree on these bodies, so each body is read twice.
    for (RecordParse parse : {RecordParse::house, RecordParse::named_only}) {
      SCOPED_TRACE(std::string(c.schema->name) + " " + c.body);
      auto read = read_as(c.body, *c.schema, parse);
      ASSERT_TRUE(read) << read.error().detail;
      EXPECT_EQ(read->id, "i1");
      EXPECT_EQ(read->name, "Ada");
      EXPECT_EQ(read->count, 3);
    }
  }
}

TEST(RecordReader, RefusalsNameTheRecordAndTheKey) {
  struct Case {
    const char* body;
    const char* detail_holds;
  };
  // 9223372036854775808 is one more than the largest signed 64-bit value, so it is refused and not
  // wrapped round. A repeated named key is refused too, so neither "Ada" nor "Bea" is silently
  // chosen. An array must have exactly as many entries as the schema has fields.
  const Case cases[] = {
      {R"({"id":"i1","count":3})", "missing field `name`"},
      {R"({"id":"i1","name":7,"count":3})", "field `name` must be a string"},
      {R"({"id":"i1","name":"Ada","count":3.5})", "field `count` must be an integer"},
      {R"({"id":"i1","name":"Ada","count":9223372036854775808})", "field `count` must be a signed 64-bit integer"},
      {R"({"id":"i1","name":"Ada","name":"Bea","count":3})", "repeated key"},
      {R"(["i1","Ada"])", "array of invalid length"},
      {R"(["i1","Ada",3,4])", "array of invalid length"},
      {R"("i1")", "expected an object or an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto read = read_as(c.body, kBeforeSchema);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, CoreErrorCode::release_invalid);
    EXPECT_NE(read.error().detail.find("Before"), std::string::npos) << read.error().detail;
    EXPECT_NE(read.error().detail.find(c.detail_holds), std::string::npos) << read.error().detail;
    // The detail may name the record and the key but must not repeat what the body contained.
    EXPECT_EQ(read.error().detail.find("Ada"), std::string::npos) << "a value of the body in " << read.error().detail;
  }
  // A key repeated outside what the record names is skipped.
  EXPECT_TRUE(read_as(R"({"x":1,"x":2,"id":"i1","name":"Ada","count":3})", kBeforeSchema));

  // Asking for a key the schema does not name is a failure, not a read of some other field.
  auto asked = read_record_body(R"({"id":"i1","name":"Ada","count":3})", kBeforeSchema, RecordBodyRules{},
                                [](const RecordFields& f) { return f.text("title"); });
  ASSERT_FALSE(asked);
  EXPECT_NE(asked.error().detail.find("no field `title`"), std::string::npos) << asked.error().detail;
}

// One field of every kind, a nested record and a list of them.
constexpr RecordField kInner[] = {{"n", K::i64}, {"tag", K::optional_text}};
// Shared by the single record and both lists below, so an error inside any of them is reported
// under "Inner" and not "Kinds".
constexpr RecordSchema kInnerSchema{"Inner", kInner};
// `last` is a plain text field at the very end on purpose: a wrong value there is found before the
// first read only if the whole record is checked up front.
constexpr RecordField kKinds[] = {{"id", K::text},
                                  {"note", K::optional_text},
                                  {"at", K::i64},
                                  {"until", K::optional_i64},
                                  {"count", K::u32_or_zero},
                                  {"on", K::boolean},
                                  {"flag", K::bool_or_false},
                                  {"extra", K::any_optional},
                                  {"inner", K::record, &kInnerSchema},
                                  {"items", K::record_list, &kInnerSchema},
                                  {"more", K::record_list_or_empty, &kInnerSchema},
                                  {"last", K::text}};
constexpr RecordSchema kKindsSchema{"Kinds", kKinds};

// The kinds of a record, nested ones included, are checked before the callback is called, so a
// callback never starts on a record that would fail halfway. The callback counts its own calls to
// prove this.
TEST(RecordReader, BindingARecordChecksEveryKindBeforeAnyRead) {
  // The good answer, field by field; each case puts one wrong value in, from the first field to
  // the last.
  const std::pair<std::string_view, std::string_view> good[] = {
      {"id", R"("i1")"},   {"note", R"("n")"},   {"at", "-3"},     {"until", "null"},
      {"count", "4"},      {"on", "true"},       {"flag", "false"}, {"extra", "[1]"},
      {"inner", R"({"n":1,"tag":"t"})"}, {"items", R"([{"n":2},[3,null]])"}, {"more", "[]"},
      {"last", R"("z")"}};
  // Builds the whole body with one value swapped. A field name that matches no key, such as the
  // empty one, leaves the good body as it is.
  const auto body_with = [&](std::string_view field, std::string_view value) {
    std::string out = "{";
    for (const auto& [key, good_value] : good) {
      // The text starts as the opening brace alone, so a length above one means that a pair is
      // already there and needs a comma.
      if (out.size() > 1) out += ",";
      out += "\"" + std::string(key) + "\":" + std::string(key == field ? value : good_value);
    }
    return out + "}";
  };
  struct Case {
    const char* field;
    const char* value;
    const char* detail;  // the whole detail, as a read of the field states it
  };
  // Null is accepted for `until` but refused for `count`, `flag` and `more`, although those kinds
  // have a fallback value. 2.0 is refused for an integer although it has no fraction. A fault in a
  // nested record carries that record's own name, and a list is checked beyond its first entry:
  // the fault in `items` sits in the second.
  const Case cases[] = {
      {"id", "7", "Kinds: field `id` must be a string"},
      {"id", "null", "Kinds: field `id` must be a string"},
      {"note", "[\"n\"]", "Kinds: field `note` must be a string"},
      {"at", "1.5", "Kinds: field `at` must be an integer, not a floating-point number"},
      {"at", "\"3\"", "Kinds: field `at` must be a signed 64-bit integer"},
      {"at", "9223372036854775808", "Kinds: field `at` must be a signed 64-bit integer"},
      {"until", "true", "Kinds: field `until` must be a signed 64-bit integer"},
      {"count", "-1", "Kinds: field `count` must be an unsigned 32-bit integer"},
      {"count", "null", "Kinds: field `count` must be an unsigned 32-bit integer"},
      {"count", "2.0", "Kinds: field `count` must be an integer, not a floating-point number"},
      {"on", "1", "Kinds: field `on` must be a boolean"},
      {"flag", "null", "Kinds: field `flag` must be a boolean"},
      {"inner", "\"x\"", "Inner: expected an object or an array, got string"},
      {"inner", R"({"n":"1"})", "Inner: field `n` must be a signed 64-bit integer"},
      {"inner", R"({"tag":"t"})", "Inner: missing field `n`"},
      {"items", "{}", "Kinds: field `items` must be an array"},
      {"items", R"([{"n":1},{"n":2,"tag":5}])", "Inner: field `tag` must be a string"},
      {"more", "null", "Kinds: field `more` must be an array"},
      {"more", R"([{"n":true}])", "Inner: field `n` must be a signed 64-bit integer"},
      {"last", "{}", "Kinds: field `last` must be a string"},
  };
  // Captured by reference below, and set back to zero before each read so that a count belongs to
  // one body only.
  int reads = 0;
  // Turns each value into a piece of one string, so a single comparison covers all twelve fields
  // and their order.
  const auto read_all = [&](const RecordFields& f) -> Result<std::string> {
    ++reads;
    std::string out = TRY(f.text("id"));
    out += TRY(f.optional_text("note")).value_or("");
    out += std::to_string(TRY(f.i64("at")));
    out += std::to_string(TRY(f.optional_i64("until")).value_or(0));
    out += std::to_string(TRY(f.u32_or_zero("count")));
    out += TRY(f.boolean("on")) ? "+" : "-";
    out += TRY(f.bool_or_false("flag")) ? "+" : "-";
    out += TRY(f.any_optional("extra")) != nullptr ? "x" : "";
    // Every field is read, as the services' readers read theirs.
    const auto inner_n = [](const RecordFields& inner) -> Result<std::int64_t> {
      const std::int64_t n = TRY(inner.i64("n"));
      const std::optional<std::string> tag = TRY(inner.optional_text("tag"));
      // Adding ten makes the presence of a tag visible in the number: 1 with a tag gives 11, and 2
      // without one stays 2.
      return tag ? n + 10 : n;
    };
    out += std::to_string(TRY(f.record("inner", inner_n)));
    for (std::int64_t n : TRY(f.list("items", inner_n))) out += std::to_string(n);
    out += std::to_string(TRY(f.list("more", inner_n)).size());
    out += TRY(f.text("last"));
    return out;
  };
  for (RecordParse parse : {RecordParse::house, RecordParse::named_only}) {
    reads = 0;
    auto read = read_record_body(body_with("", ""), kKindsSchema, RecordBodyRules{parse, 64}, read_all);
    ASSERT_TRUE(read) << read.error().detail;
    // Piece by piece: "i1", "n", "-3", "0" for the null `until`, "4", "+" for true, "-" for false,
    // "x" for `extra`, "11" for the tagged inner record, "2" and "3" from the items, "0" for the
    // empty list, and "z".
    EXPECT_EQ(*read, "i1n-304+-x11230z");
    EXPECT_EQ(reads, 1);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.field) + "=" + c.value);
      const std::string body = body_with(c.field, c.value);
      reads = 0;
      auto refused = read_record_body(body, kKindsSchema, RecordBodyRules{parse, 64}, read_all);
      ASSERT_FALSE(refused) << body;
      EXPECT_EQ(refused.error().code, CoreErrorCode::release_invalid);
      // Compared as a whole and not searched for a part, so changing the wording of a message
      // breaks this test.
      EXPECT_EQ(refused.error().detail, c.detail) << body;
      EXPECT_EQ(reads, 0) << "the read began on a record whose kinds do not hold";
    }
  }
}

TEST(RecordReader, TheNamedOnlyParseSkipsWhatIsNotNamedHoweverDeep) {
  // Two hundred arrays inside one another, far beyond the bound of 64 that `read_as` sets.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string body = R"({"id":"i1","extra":)" + deep + R"(,"name":"Ada","count":3})";
  // The key `extra` is not in the schema, so this parse passes over its value without counting its
  // depth, and the fields after it are still read.
  EXPECT_TRUE(read_as(body, kBeforeSchema, RecordParse::named_only));
  EXPECT_FALSE(read_as(body, kBeforeSchema, RecordParse::house));  // every value counts towards the bound there
  // The envelope form: no array form where the schema allows none.
  constexpr RecordSchema kEnvelope{"Envelope", kBefore, false};
  // The same array is accepted under `kBeforeSchema`, which has the same fields. Only the last
  // argument of the schema makes the difference.
  EXPECT_FALSE(read_as(R"(["i1","Ada",3])", kEnvelope));
  EXPECT_TRUE(read_as(R"({"id":"i1","name":"Ada","count":3})", kEnvelope));
}

}  // namespace
}  // namespace tarvo::core
