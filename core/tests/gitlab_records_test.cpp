// The readers of GitLab's answers: what each record takes, skips and refuses, and the provider
// message of a refused answer.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "features/provider/gitlab_records.hpp"

namespace tarvo::core {
namespace {

TEST(GitLabRecords, TokenAnswers) {
  struct Row {
    const char* body;
    bool reads;
    const char* access;
    std::optional<std::string> refresh;
    std::optional<std::int64_t> expires;
  };
  const Row rows[] = {
      {R"({"access_token":"a1","token_type":"Bearer","refresh_token":"r1","expires_in":7200,"scope":"api",)"
       R"("extra":{"deep":[[null,{"x":[1,2,{}]}]],"n":null}})",
       true, "a1", "r1", 7200},
      {R"({"access_token":"a1"})", true, "a1", std::nullopt, std::nullopt},
      {R"({"access_token":"a1","refresh_token":null,"expires_in":null})", true, "a1", std::nullopt, std::nullopt},
      {R"({"expires_in":5})", false, "", {}, {}},
      {R"({"access_token":"a1","expires_in":"5"})", false, "", {}, {}},
      {R"({"access_token":"a1","expires_in":5.5})", false, "", {}, {}},
      {R"({"access_token":"a1","expires_in":5e2})", false, "", {}, {}},
      {R"({"access_token":"a1","expires_in":9223372036854775808})", false, "", {}, {}},
      {R"({"access_token":"a1","expires_in":-30})", true, "a1", std::nullopt, -30},
      {R"({"access_token":"a1","access_token":"a2"})", false, "", {}, {}},
      // A key outside the record may repeat; a key is compared after its escapes are decoded.
      {R"({"scope":"a","scope":"b","\u0061ccess_token":"a1"})", true, "a1", std::nullopt, std::nullopt},
      {R"({"Access_Token":"a1"})", false, "", {}, {}},
      {R"(["a1",null,60])", true, "a1", std::nullopt, 60},
      {R"(["a1"])", false, "", {}, {}},
      {R"(["a1",null,60,1])", false, "", {}, {}},
      {R"("a1")", false, "", {}, {}},
      {"null", false, "", {}, {}},
      {"{\"access_token\":\"a1\"}\n", true, "a1", std::nullopt, std::nullopt},
      {"{\"access_token\":\"a1\"} x", false, "", {}, {}},
      {"\xEF\xBB\xBF{\"access_token\":\"a1\"}", false, "", {}, {}},
      {"", false, "", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    auto read = read_gitlab_tokens(row.body);
    ASSERT_EQ(read.has_value(), row.reads) << (read ? "" : read.error().detail);
    if (!read) {
      EXPECT_EQ(read.error().code, CoreErrorCode::release_invalid);
      continue;
    }
    EXPECT_EQ(read->access_token, row.access);
    EXPECT_EQ(read->refresh_token, row.refresh);
    EXPECT_EQ(read->expires_in, row.expires);
  }
}

TEST(GitLabRecords, SkippedValuesNestWithoutBoundButReadOnesStopAt127Levels) {
  const std::string deep_skipped = R"({"access_token":"a","x":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
  EXPECT_TRUE(read_gitlab_tokens(deep_skipped).has_value());
  auto nested = [](int levels) {  // the body is level 1, `message` level 2, so levels-2 arrays inside it
    return R"({"message":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(read_gitlab_error_body(nested(127)).has_value());
  EXPECT_FALSE(read_gitlab_error_body(nested(128)).has_value());
}

TEST(GitLabRecords, ErrorBodyUserProtectedAndMintedToken) {
  auto body = read_gitlab_error_body(R"({"message":{"name":["taken"]},"error":"x"})");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->message, Json::parse(R"({"name":["taken"]})"));
  EXPECT_EQ(body->error, "x");
  auto empty = read_gitlab_error_body("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->message || empty->error || empty->error_description);
  EXPECT_FALSE(read_gitlab_error_body(R"({"error":5})"));

  EXPECT_EQ(read_gitlab_user("{\"id\":1,\"username\":\"ana\"}\n")->username, "ana");
  EXPECT_FALSE(read_gitlab_user(R"({"username":"ana"}{})"));

  auto branch = read_gitlab_protected_branch(
      R"({"name":"main","push_access_levels":[{"id":4,"access_level":30,"access_level_description":"Developers"}],)"
      R"("allow_force_push":false})");
  ASSERT_TRUE(branch);
  EXPECT_EQ(branch->push_access_levels, std::vector<std::int64_t>{30});
  EXPECT_FALSE(branch->allow_force_push);
  for (const char* defaults : {"{}", "[]", "[[],true]"}) {
    auto read = read_gitlab_protected_branch(defaults);
    ASSERT_TRUE(read) << defaults;
    EXPECT_TRUE(read->push_access_levels.empty());
    EXPECT_EQ(read->allow_force_push, std::string(defaults) == "[[],true]");
  }
  for (const char* refused : {R"({"push_access_levels":null})", R"({"allow_force_push":null})",
                              R"({"push_access_levels":[{}]})", R"({"push_access_levels":[{"access_level":30,"access_level":40}]})",
                              R"({"push_access_levels":[{"access_level":"30"}]})"}) {
    EXPECT_FALSE(read_gitlab_protected_branch(refused)) << refused;
  }
  auto levels = read_gitlab_protected_branch(R"({"push_access_levels":[{"access_level":40},[30]]})");
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->push_access_levels, (std::vector<std::int64_t>{40, 30}));

  auto minted = read_gitlab_minted_token(R"({"id":12,"token":"glpat-x","expires_at":"2027-01-01","scopes":["a"]})");
  ASSERT_TRUE(minted);
  EXPECT_EQ(minted->id, 12);
  EXPECT_EQ(minted->token, "glpat-x");
  EXPECT_EQ(minted->expires_at, "2027-01-01");
  EXPECT_EQ(read_gitlab_minted_token(R"({"id":12,"token":"t"})")->expires_at, std::nullopt);
  EXPECT_FALSE(read_gitlab_minted_token(R"({"token":"t"})"));
}

// A value of the wrong kind is refused with the detail naming its record and field, also after
// the fields before it (a token among them) and inside a list element.
TEST(GitLabRecords, AWrongKindIsRefusedNamingTheField) {
  struct Row {
    std::function<Result<void>(std::string_view)> read;
    const char* good;
    const char* bad;
    const char* detail;
  };
  const auto reader = [](auto read) {
    return [read](std::string_view body) -> Result<void> {
      auto answer = read(body);
      if (!answer) return std::unexpected(answer.error());
      return {};
    };
  };
  const Row rows[] = {
      {reader(read_gitlab_tokens), R"({"access_token":"a1","refresh_token":"r1","expires_in":60})",
       R"({"access_token":"a1","refresh_token":"r1","expires_in":"60"})",
       "GitLab Tokens: field `expires_in` must be a signed 64-bit integer"},
      {reader(read_gitlab_tokens), R"({"access_token":"a1","refresh_token":"r1"})",
       R"({"access_token":"a1","refresh_token":{"x":1}})", "GitLab Tokens: field `refresh_token` must be a string"},
      {reader(read_gitlab_minted_token), R"({"id":12,"token":"t","expires_at":"2027-01-01"})",
       R"({"id":12,"token":"t","expires_at":20270101})", "GitLab MintedToken: field `expires_at` must be a string"},
      {reader(read_gitlab_minted_token), R"({"id":12,"token":"t"})", R"({"id":"12","token":"t"})",
       "GitLab MintedToken: field `id` must be a signed 64-bit integer"},
      {reader(read_gitlab_protected_branch), R"({"push_access_levels":[{"access_level":40},{"access_level":30}]})",
       R"({"push_access_levels":[{"access_level":40},{"access_level":30.5}]})",
       "GitLab Level: field `access_level` must be an integer, not a floating-point number"},
      {reader(read_gitlab_protected_branch), R"({"push_access_levels":[],"allow_force_push":true})",
       R"({"push_access_levels":[],"allow_force_push":"true"})", "GitLab Protected: field `allow_force_push` must be a boolean"},
      {reader(read_gitlab_error_body), R"({"message":"m","error_description":"d","error":"e"})",
       R"({"message":"m","error_description":"d","error":5})", "GitLab Body: field `error` must be a string"},
      {reader(read_gitlab_user), R"({"username":"ana"})", R"({"username":null})", "GitLab User: field `username` must be a string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bad);
    auto good = row.read(row.good);
    EXPECT_TRUE(good) << row.good << ": " << good.error().detail;
    auto bad = row.read(row.bad);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, CoreErrorCode::release_invalid);
    EXPECT_EQ(bad.error().detail, row.detail);
  }
}

TEST(GitLabRecords, ProviderMessageOfARefusedAnswer) {
  struct Row {
    const char* body;
    const char* message;
  };
  const Row rows[] = {
      {R"({"error":"invalid_grant","error_description":"The grant is invalid."})", "The grant is invalid."},
      {R"({"message":"403 Forbidden","error":"x"})", "403 Forbidden"},
      {R"({"message":{"z":["is ü"],"a":{"b":1}},"error":"x"})", R"({"a":{"b":1},"z":["is ü"]})"},
      {R"({"message":[1,"two"]})", R"([1,"two"])"},
      {R"({"error":"access_denied"})", "access_denied"},
      {"<html>Bad gateway</html>", ""},
      {"", ""},
      {R"({"error":5})", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(gitlab_error_message(row.body), row.message) << row.body;
}

}  // namespace
}  // namespace tarvo::core
