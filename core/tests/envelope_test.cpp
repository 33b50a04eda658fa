#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trust/signing/envelope.hpp"

namespace tarvo::core {
namespace {

const SignedEnvelope kEnvelope{"{\"doc_id\":\"POL-001\",\"title\":\"Qualität\"}",
                               "-----BEGIN SSH SIGNATURE-----\nAAAA\n-----END SSH SIGNATURE-----\n"};

TEST(SignedEnvelope, CompactFormEscapesAndHasNoWhiteSpace) {
  EXPECT_EQ(serialize_signed_envelope(kEnvelope),
            "{\"payload\":\"{\\\"doc_id\\\":\\\"POL-001\\\",\\\"title\\\":\\\"Qualität\\\"}\","
            "\"signature\":\"-----BEGIN SSH SIGNATURE-----\\nAAAA\\n-----END SSH SIGNATURE-----\\n\"}");
}

TEST(SignedEnvelope, PrettyFormAtTheTopOfAFile) {
  EXPECT_EQ(serialize_signed_envelope_pretty({"p", "s"}), "{\n  \"payload\": \"p\",\n  \"signature\": \"s\"\n}");
  // Nested one level, as a roster entry holds it.
  OrderedJson entry = OrderedJson::object();
  entry["name"] = "Ann";
  entry["attestation"] = signed_envelope_json({"p", "s"});
  EXPECT_EQ(json_pretty(entry),
            "{\n  \"name\": \"Ann\",\n  \"attestation\": {\n    \"payload\": \"p\",\n    \"signature\": \"s\"\n  }\n}");
}

TEST(SignedEnvelope, WrittenFormsReadBackExactly) {
  for (const std::string& text : {serialize_signed_envelope(kEnvelope), serialize_signed_envelope_pretty(kEnvelope)}) {
    auto read = parse_signed_envelope(text);
    ASSERT_TRUE(read) << read.error().detail;
    EXPECT_EQ(*read, kEnvelope);
  }
}

TEST(SignedEnvelope, ReaderAcceptsAndRefuses) {
  const std::vector<std::string> accepted = {
      R"({"payload":"p","signature":"s"})",
      R"({"signature":"s","payload":"p"})",
      R"({"payload":"p","extra":{"deep":[1,null]},"signature":"s"})",
      R"(["p","s"])",
      "{\"payload\":\"p\",\"signature\":\"s\"} \t\r\n",
  };
  for (const auto& text : accepted) {
    auto read = parse_signed_envelope(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, (SignedEnvelope{"p", "s"})) << text;
  }

  const std::vector<std::string> refused = {
      R"({"payload":"p","payload":"q","signature":"s"})",
      R"({"payload":"p"})",
      R"({"payload":"p","signature":1})",
      R"({"payload":"p","signature":null})",
      R"(["p"])",
      R"(["p","s","t"])",
      R"(["p",1])",
      R"("p")",
      R"({"payload":"p","signature":"s"} x)",
      R"({"payload":"p","signature":"s"}{})",
      "",
  };
  for (const auto& text : refused) {
    auto read = parse_signed_envelope(text, CoreErrorCode::signing_failed);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().code, CoreErrorCode::signing_failed) << text;
  }
}

TEST(SignedEnvelope, ReadsFromAValueOfAnEnclosingRecord) {
  const Json record = Json::parse(R"({"approvals":[{"signature":"s","payload":"p"},["a","b"]]})");
  EXPECT_EQ(read_signed_envelope(record["approvals"][0]).value(), (SignedEnvelope{"p", "s"}));
  EXPECT_EQ(read_signed_envelope(record["approvals"][1]).value(), (SignedEnvelope{"a", "b"}));
  EXPECT_FALSE(read_signed_envelope(record));
}

}  // namespace
}  // namespace tarvo::core
