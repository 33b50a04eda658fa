// The services' record reader: reads go by key, so a field inserted into a schema moves no
// other reading; what each way of parsing keeps, skips and refuses.

#include <gtest/gtest.h>

#include <string>

#include "base/record_reader.hpp"

namespace tarvo::core {
namespace {

using K = FieldKind;

constexpr RecordField kBefore[] = {{"id", K::text}, {"name", K::text}, {"count", K::i64}};
constexpr RecordSchema kBeforeSchema{"Before", kBefore};
// The same record with a field inserted in the middle.
constexpr RecordField kAfter[] = {{"id", K::text}, {"note", K::optional_text}, {"name", K::text}, {"count", K::i64}};
constexpr RecordSchema kAfterSchema{"After", kAfter};

struct Read {
  std::string id;
  std::string name;
  std::int64_t count = 0;
};

Result<Read> read_as(std::string_view body, const RecordSchema& schema, RecordParse parse = RecordParse::house) {
  return read_record_body(body, schema, RecordBodyRules{parse, 64}, [](const RecordFields& f) -> Result<Read> {
    return Read{TRY(f.text("id")), TRY(f.text("name")), TRY(f.i64("count"))};
  });
}

TEST(RecordReader, AFieldInsertedInTheMiddleMovesNoOtherReading) {
  struct Case {
    const char* body;
    const RecordSchema* schema;
  };
  const Case cases[] = {
      {R"({"id":"i1","name":"Ada","count":3})", &kBeforeSchema},
      {R"({"id":"i1","name":"Ada","count":3})", &kAfterSchema},
      {R"({"count":3,"note":"n","name":"Ada","id":"i1"})", &kAfterSchema},
      {R"(["i1","Ada",3])", &kBeforeSchema},
      {R"(["i1",null,"Ada",3])", &kAfterSchema},
  };
  for (const Case& c : cases) {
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

TEST(RecordReader, TheNamedOnlyParseSkipsWhatIsNotNamedHoweverDeep) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string body = R"({"id":"i1","extra":)" + deep + R"(,"name":"Ada","count":3})";
  EXPECT_TRUE(read_as(body, kBeforeSchema, RecordParse::named_only));
  EXPECT_FALSE(read_as(body, kBeforeSchema, RecordParse::house));  // every value counts towards the bound there
  // The envelope form: no array form where the schema allows none.
  constexpr RecordSchema kEnvelope{"Envelope", kBefore, false};
  EXPECT_FALSE(read_as(R"(["i1","Ada",3])", kEnvelope));
  EXPECT_TRUE(read_as(R"({"id":"i1","name":"Ada","count":3})", kEnvelope));
}

}  // namespace
}  // namespace tarvo::core
