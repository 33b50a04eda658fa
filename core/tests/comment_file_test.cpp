// The comment file: its text (judged by Python's own JSON writer), its name (judged by
// sha256sum) and the strict reader's acceptance rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/comment/comment.hpp"
#include "support/test_env.hpp"

namespace tarvo::core {
namespace {

// Status and the four resolution fields stay at their defaults, so this is a comment nobody has
// triaged. The text holds quotes, a line feed and a tab, which JSON must escape, next to an em
// dash and é, which may stay as they are.
StoredComment open_comment() {
  StoredComment c;
  c.doc_id = "PRO-004";
  c.doc_version = "1.2";
  c.kind = "suggestion";
  c.text = "Step 3 should name the \"calibration\" record.\nSee ISO 9001 — 7.1.5\t(é)";
  c.author = "Ann Admin";
  c.created = "2025-03-14";
  return c;
}

TEST(CommentFile, IsThePrettyFormWithEveryKeyInOrderAndNoFinalLineFeed) {
  // No signature is set here and its key is absent from the expected text, while the other unset
  // optional values are written out as null.
  const auto text = serialize_stored_comment(open_comment());
  ASSERT_TRUE(text) << text.error().detail;
  EXPECT_EQ(*text,
            "{\n"
            "  \"schema\": 1,\n"
            "  \"doc_id\": \"PRO-004\",\n"
            "  \"doc_version\": \"1.2\",\n"
            "  \"kind\": \"suggestion\",\n"
            "  \"text\": \"Step 3 should name the \\\"calibration\\\" record.\\nSee ISO 9001 — 7.1.5\\t(é)\",\n"
            "  \"author\": \"Ann Admin\",\n"
            "  \"created\": \"2025-03-14\",\n"
            "  \"status\": \"open\",\n"
            "  \"resolved_by\": null,\n"
            "  \"resolved_on\": null,\n"
            "  \"resolution_note\": null,\n"
            "  \"resolution_ref\": null\n"
            "}");
}

TEST(CommentFile, EscapesLikePythonsWriterForEveryControlCharacter) {
  StoredComment c = open_comment();
  // Runs from 1 to 31, so each control character except NUL is in the text.
  for (char ch = 1; ch < 0x20; ++ch) c.text.push_back(ch);
  // JSON requires an escape for the backslash but not for the slash or DEL, so these three catch a
  // writer that escapes too much or too little.
  c.text += "\\/\x7f";
  c.status = "resolved";
  c.resolved_by = "Bea";
  c.resolved_on = "2025-04-01";
  c.resolution_note = "Done in v1.3";
  // An empty string is a value of its own and must not turn into null on the way out or back.
  c.resolution_ref = "";
  c.schema = 4294967295u;
  const auto text = serialize_stored_comment(c);
  ASSERT_TRUE(text);
  // The helper is given the serialized text itself, so the two agree only when the trip through
  // Python leaves every byte as it was.
  EXPECT_EQ(*text, test::python_json_pretty(*text));
  EXPECT_NE(text->find("\\u0001\\u0002"), std::string::npos);
  EXPECT_NE(text->find("\\b\\t\\n\\u000b\\f\\r"), std::string::npos);
  EXPECT_NE(text->find("\"resolution_ref\": \"\"\n}"), std::string::npos);
  // And it reads back as it was.
  const auto back = parse_stored_comment(*text);
  ASSERT_TRUE(back) << back.error().detail;
  EXPECT_EQ(*back, c);
}

TEST(CommentFile, RefusesTextThatIsNotUtf8RatherThanChangingIt) {
  StoredComment c = open_comment();
  // The byte 0xFF occurs in no valid UTF-8 text. Serializing has to fail here, since a replacement
  // character would silently alter the author's name.
  c.author = "Ann \xff";
  const auto text = serialize_stored_comment(c);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, CoreErrorCode::release_invalid);
}

TEST(CommentFileName, IsTheDayAndTheFirstSixteenDigitsOfTheAuthorAndTextDigest) {
  struct Row {
    std::string author, text;
  };
  const std::vector<Row> rows = {{"Ann Admin", "Looks good."},
                                 {"tarvo", "Zeile 2: „Prüfmittel“ fehlt"},
                                 {"O'Brien", "100% \\ backslash and %s"},
                                 {"", ""}};
  for (const Row& row : rows) {
    // Author and text reach the shell as $0 and $1, not as part of the script, so quotes,
    // backslashes and percent signs in them are hashed literally. One line feed separates the two
    // and none follows.
    const auto digest = test::run({"sh", "-c", "printf '%s\\n%s' \"$0\" \"$1\" | sha256sum", row.author, row.text});
    ASSERT_EQ(digest.exit_code, 0) << digest.err;
    // sha256sum prints 64 hex digits and then more; the file name keeps the first 16 of them,
    // which is 64 bits of the digest.
    EXPECT_EQ(comment_file_name("2025-03-14", row.author, row.text), "2025-03-14-" + digest.out.substr(0, 16) + ".json")
        << row.author;
  }
  // The name is built from the bytes as given: a single trailing blank in the author yields
  // another file, so trimming has to happen before the call.
  EXPECT_NE(comment_file_name("2025-03-14", "Ann", "x"), comment_file_name("2025-03-14", "Ann ", "x"));
}

TEST(CommentWords, MatchExactlyByteForByte) {
  for (const char* kind : {"comment", "question", "suggestion", "outdated"}) EXPECT_TRUE(is_comment_kind(kind));
  // Case and surrounding blanks count. A caller must not expect these checks to normalize a word
  // for it.
  for (const char* kind : {"Comment", " comment", "comment ", "note", ""}) EXPECT_FALSE(is_comment_kind(kind)) << kind;
  for (const char* status : {"open", "adopted", "resolved", "promoted"}) EXPECT_TRUE(is_comment_status(status));
  for (const char* status : {"Open", "closed", "open\n", ""}) EXPECT_FALSE(is_comment_status(status)) << status;
}

// The five required keys, as an object body to extend.
const std::string kRequired = R"("doc_id":"PRO-004","kind":"comment","text":"t","author":"Ann","created":"2025-03-14")";

// Gives arrays nested `depth` levels deep, so nested(2) is "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The reader judges structure and types, not meaning: the last row has an unknown kind, a date
// that is none and empty texts, and still reads. Checking those values is left to the code that
// creates or triages a comment.
TEST(CommentReader, AcceptsWhatTheRulesAllowAndNothingElse) {
  struct Row {
    std::string name;
    std::string bytes;
    bool readable;
    std::string detail = {};  // part of the refusal's detail
  };
  // Depth counts the outer object: nested(127) inside it makes 128 levels and passes, nested(128)
  // makes 129 and fails. In the array form a short list is refused with the zero-based place of
  // the first required value it lacks: [1,"PRO-004"] may omit doc_version at place 2 but not kind
  // at place 3, hence "invalid length 3". Twelve places exist, so even a null in a thirteenth is
  // refused.
  const std::vector<Row> rows = {
      {"only the required keys", "{" + kRequired + "}", true},
      {"keys in another order", R"({"created":"2025-03-14","author":"Ann","text":"t","kind":"comment","doc_id":"PRO-004"})",
       true},
      {"white space around", " \t\r\n{" + kRequired + "}\n\n ", true},
      {"status missing is open", "{" + kRequired + "}", true},
      {"status null", "{" + kRequired + R"(,"status":null})", false, "status"},
      {"doc_version null", "{" + kRequired + R"(,"doc_version":null})", true},
      {"schema 2 taken", R"({"schema":2,)" + kRequired + "}", true},
      {"schema largest", R"({"schema":4294967295,)" + kRequired + "}", true},
      {"schema too large", R"({"schema":4294967296,)" + kRequired + "}", false, "schema"},
      {"schema as text", R"({"schema":"1",)" + kRequired + "}", false, "schema"},
      {"schema with fraction", R"({"schema":1.5,)" + kRequired + "}", false, "schema"},
      {"schema 1.0", R"({"schema":1.0,)" + kRequired + "}", false, "schema"},
      {"schema exponent", R"({"schema":1e0,)" + kRequired + "}", false, "schema"},
      {"schema negative", R"({"schema":-1,)" + kRequired + "}", false, "schema"},
      {"schema null", R"({"schema":null,)" + kRequired + "}", false, "schema"},
      {"repeated text, equal values", "{" + kRequired + R"(,"text":"t"})", false, "repeated key \"text\""},
      {"repeated key first null", R"({"doc_version":null,"doc_version":"1.0",)" + kRequired + "}", false,
       "repeated key \"doc_version\""},
      {"repeated unknown key", R"({"x":1,"x":2,)" + kRequired + "}", true},
      {"unknown key with nested object", R"({"later":{"a":[1,{"b":null}],"a":true},)" + kRequired + "}", true},
      {"128 levels in all, under an unknown key", R"({"later":)" + nested(127) + "," + kRequired + "}", true},
      {"129 levels in all", R"({"later":)" + nested(128) + "," + kRequired + "}", false, "deeply"},
      {"unknown key with broken value", R"({"later":[1,},)" + kRequired + "}", false, "syntax"},
      {"text as number", R"({"doc_id":"PRO-004","kind":"comment","text":5,"author":"Ann","created":"x"})", false,
       "text"},
      {"kind null", R"({"doc_id":"PRO-004","kind":null,"text":"t","author":"Ann","created":"x"})", false, "kind"},
      {"doc_version as number", "{" + kRequired + R"(,"doc_version":1.0})", false, "doc_version"},
      {"resolved_by as boolean", "{" + kRequired + R"(,"resolved_by":false})", false, "resolved_by"},
      {"author missing", R"({"doc_id":"PRO-004","kind":"comment","text":"t","created":"x"})", false, "author"},
      {"empty object names doc_id", "{}", false, "doc_id"},
      {"kind and text missing names kind", R"({"doc_id":"PRO-004","author":"Ann","created":"x"})", false, "kind"},
      {"byte order mark", "\xEF\xBB\xBF{" + kRequired + "}", false, "byte order mark"},
      {"second value", "{" + kRequired + "} {}", false, "trailing"},
      {"text after the object", "{" + kRequired + "}x", false, "trailing"},
      {"invalid UTF-8", "{" + kRequired + ",\"x\":\"\xC3\x28\"}", false, "utf-8"},
      {"lone surrogate escape", "{" + kRequired + R"(,"resolution_note":"\ud800"})", false, "syntax"},
      {"a string", R"("comment")", false, "StoredComment"},
      {"null", "null", false, "StoredComment"},
      {"empty input", "", false, "empty"},
      {"array of twelve", R"([1,"PRO-004","1.2","comment","t","Ann","2025-03-14","open",null,null,null,null])", true},
      {"array ending after created", R"([3,"PRO-004",null,"question","t","Ann","2025-03-14"])", true},
      {"array starting with a string", R"(["PRO-004","comment","t","Ann","2025-03-14"])", false, "schema"},
      {"array of schema and id", R"([1,"PRO-004"])", false, "invalid length 3"},
      {"empty array", "[]", false, "invalid length 1"},
      {"array of thirteen", R"([1,"PRO-004",null,"comment","t","Ann","x","open",null,null,null,null,null])", false,
       "invalid length 13"},
      {"array with status null", R"([1,"PRO-004",null,"comment","t","Ann","x",null])", false, "status"},
      {"values are not judged", R"({"doc_id":"","kind":"gossip","text":"","author":"","created":"no date","status":"?"})",
       true},
  };
  for (const Row& row : rows) {
    const auto comment = parse_stored_comment(row.bytes);
    EXPECT_EQ(comment.has_value(), row.readable) << row.name;
    if (!comment) {
      EXPECT_EQ(comment.error().code, CoreErrorCode::release_invalid) << row.name;
      // The detail only has to contain the row's words, so messages may say more, but they must
      // name the key or rule that failed.
      EXPECT_NE(comment.error().detail.find(row.detail), std::string::npos) << row.name << ": " << comment.error().detail;
    }
  }
}

TEST(CommentReader, FillsTheDefaultsAndTakesTheArrayFormLikeTheObject) {
  const auto minimal = parse_stored_comment("{" + kRequired + "}");
  ASSERT_TRUE(minimal);
  // Schema and status are left at the struct's own defaults. Equality alone would still hold if a
  // default changed on both sides, so the two values are also checked literally below.
  StoredComment expected;
  expected.doc_id = "PRO-004";
  expected.kind = "comment";
  expected.text = "t";
  expected.author = "Ann";
  expected.created = "2025-03-14";
  EXPECT_EQ(*minimal, expected);  // schema 1, status "open", nothing else
  EXPECT_EQ(minimal->schema, 1u);
  EXPECT_EQ(minimal->status, "open");

  // The explicit null for doc_version reads the same as a missing key, and the places after
  // created take the same defaults as in the object form.
  const auto short_array = parse_stored_comment(R"([1,"PRO-004",null,"comment","t","Ann","2025-03-14"])");
  ASSERT_TRUE(short_array);
  EXPECT_EQ(*short_array, expected);

  StoredComment triaged = open_comment();
  // A schema other than 1 has to survive reading and writing, not be reset to the current number.
  triaged.schema = 7;
  triaged.status = "promoted";
  triaged.resolved_by = "Bea";
  triaged.resolved_on = "2025-04-01";
  triaged.resolution_note = "Now a CAPA";
  triaged.resolution_ref = "REC-012";
  // The first raw string needs the delimiter j because the text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  const auto as_array = parse_stored_comment(
      R"j([7,"PRO-004","1.2","suggestion","Step 3 should name the \"calibration\" record.\nSee ISO 9001 — 7.1.5\t(é)",)j"
      R"("Ann Admin","2025-03-14","promoted","Bea","2025-04-01","Now a CAPA","REC-012"])");
  ASSERT_TRUE(as_array) << as_array.error().detail;
  EXPECT_EQ(*as_array, triaged);
  const auto as_object = parse_stored_comment(serialize_stored_comment(triaged).value());
  ASSERT_TRUE(as_object);
  EXPECT_EQ(*as_object, triaged);
}

}  // namespace
}  // namespace tarvo::core
