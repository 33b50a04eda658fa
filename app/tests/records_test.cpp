// The answer writer: escaping, numbers, nesting, every key always written.

#include "frame/json_writer.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/text.hpp"

namespace sample {

// Records of a producing module, with their serialisers next to them.
struct Ref {
  std::string doc_id;
  std::optional<std::string> branch;
};
struct Report {
  std::string status;
  std::optional<std::string> signer_name{};
  std::optional<std::int64_t> signed_at{};
  std::vector<std::string> approver_names{};
  std::optional<Ref> ref{};
  std::vector<Ref> refs{};
  std::uint8_t percent = 0;
  std::uint64_t size = 0;
  bool fresh = false;
};

void write_json(tarvo::app::JsonWriter& w, const Ref& ref) {
  w.begin_object();
  w.field("doc_id", ref.doc_id);
  w.field("branch", ref.branch);
  w.end_object();
}

void write_json(tarvo::app::JsonWriter& w, const Report& report) {
  w.begin_object();
  w.field("status", report.status);
  w.field("signer_name", report.signer_name);
  w.field("signed_at", report.signed_at);
  w.field("approver_names", report.approver_names);
  w.field("ref", report.ref);
  w.field("refs", report.refs);
  w.field("percent", report.percent);
  w.field("size", report.size);
  w.field("fresh", report.fresh);
  w.end_object();
}

}  // namespace sample

namespace tarvo::app {
namespace {

TEST(Records, AbsentValuesAreNullAndEmptyListsAreArrays) {
  EXPECT_EQ(to_json(sample::Report{.status = "no_release"}),
            R"({"status":"no_release","signer_name":null,"signed_at":null,"approver_names":[],"ref":null,)"
            R"("refs":[],"percent":0,"size":0,"fresh":false})");
}

TEST(Records, NestedRecordsListsAndNumbersAreWrittenInPlace) {
  sample::Report report{.status = "verified",
                        .signer_name = "Ann",
                        .signed_at = -1,
                        .approver_names = {"Ann", "Bob"},
                        .ref = sample::Ref{"POL-001", "wip/POL-001"},
                        .refs = {{"A-1", std::nullopt}, {"B-2", "main"}},
                        .percent = 255,
                        .size = 4294967296ULL * 3,
                        .fresh = true};
  EXPECT_EQ(to_json(report),
            R"({"status":"verified","signer_name":"Ann","signed_at":-1,"approver_names":["Ann","Bob"],)"
            R"("ref":{"doc_id":"POL-001","branch":"wip/POL-001"},"refs":[{"doc_id":"A-1","branch":null},)"
            R"({"doc_id":"B-2","branch":"main"}],"percent":255,"size":12884901888,"fresh":true})");
  EXPECT_EQ(to_json(std::vector<sample::Ref>{}), "[]");
  EXPECT_EQ(to_json(std::optional<sample::Ref>{}), "null");
  EXPECT_EQ(to_json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(to_json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(to_json(std::uint8_t{7}), "7");
  EXPECT_EQ(to_json(std::int32_t{-7}), "-7");
  EXPECT_EQ(to_json(true), "true");
  EXPECT_EQ(to_json("text"), R"("text")");
  EXPECT_EQ(to_json(std::vector<std::vector<std::string>>{{}, {"a"}}), R"([[],["a"]])");
}

TEST(Records, TextsAreEscapedByTheHouseRules) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"tab\tline\nquote\"", R"("tab\tline\nquote\"")"},
      {"back\\slash/solidus", R"("back\\slash/solidus")"},
      {std::string("\x1f\x01\x7f", 3), "\"\\u001f\\u0001\x7f\""},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"\b\f\r", R"("\b\f\r")"},
      {"Qualitätsmanagement – 品質 😀", "\"Qualitätsmanagement – 品質 😀\""},
      // Not UTF-8: each bad byte becomes U+FFFD, the rest stays.
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // an overlong "/"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_json(c.text), c.json) << c.text;
    auto back = nlohmann::json::parse(c.json);
    if (core::is_valid_utf8(c.text)) {
      EXPECT_EQ(back.get<std::string>(), c.text);
    }
  }
}

TEST(Records, EscapingAgreesWithTheCoreJsonWriterOnEveryByteValue) {
  std::string all;
  for (int c = 1; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  all += "é€𝄞";
  EXPECT_EQ(to_json(all), core::json_quote(all));
}

TEST(Records, RawValuesAndKeysKeepTheirSeparators) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  w.raw(R"({"own":"form"})");
  w.begin_object();
  w.key("a");
  w.raw("[1,2]");
  w.field("b", nullptr);
  w.end_object();
  w.value(std::optional<bool>(false));
  w.end_array();
  EXPECT_EQ(out, R"([{"own":"form"},{"a":[1,2],"b":null},false])");
}

}  // namespace
}  // namespace tarvo::app
