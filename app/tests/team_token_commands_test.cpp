// The team access token over the fake GitLab and the account service: minted, shared, used by a
// second device for the company remote, rotated (the old one stops working), and the cases where
// nothing may be sent or nothing may be lost.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "accounts/http_client.hpp"
#include "base/dates.hpp"
#include "device_config.hpp"
#include "features/accounts/account_service.hpp"
#include "features/accounts/session_store.hpp"
#include "features/remote/credential.hpp"
#include "features/remote/operations.hpp"
#include "provider/gitlab_settings.hpp"
#include "support/command_harness.hpp"
#include "support/fake_account_service.hpp"
#include "support/fake_gitlab.hpp"
#include "support/https_remote.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr const char* kPat = "glpat-ana-personal-0001";
constexpr const char* kProject = "quality/handbook";
const std::string kTokens = "/api/v4/projects/quality%2Fhandbook/access_tokens";

json ok(const json& value) { return json{{"ok", value}}; }
json error(const std::string& code) { return json{{"error", code}}; }

struct Device : test::CommandHarness {
  std::optional<core::Credential> git_credential() {
    core::RemoteCredentials credentials(this->credentials);
    auto loaded = credentials.load();
    return loaded && *loaded ? **loaded : std::optional<core::Credential>();
  }
};

class TeamToken : public ::testing::Test {
 protected:
  TeamToken() {
    trust_http_test_certificate_authority(test::test_ca_file());
    core::set_account_service_addresses_for_tests(service.url(), std::string(core::kStagingAccountBase));
    gitlab.configure({{"users", {{kPat, "ana.admin"}}}});
    EXPECT_TRUE(admin.call("create_repository", {{"path", repo.string()}, {"companyName", "Acme"}, {"yourName", "Ana"}})
                    .contains("ok"));
    EXPECT_EQ(test::run({"git", "-C", repo.string(), "remote", "add", "origin", origin}).exit_code, 0);
    core::AccountRecords records(admin.credentials);
    EXPECT_TRUE(records.save_account_session(core::AccountSession("session-token", "ana@acme.test", "Ana")));
    EXPECT_EQ(admin.call("connect_gitlab_pat", args({{"token", kPat}}))["ok"]["connected"], true);
    service.answer(200, "{}");
  }

  json args(json extra = json::object()) {
    extra["repoPath"] = repo.string();
    return extra;
  }
  std::vector<std::string> gitlab_sent(std::size_t from) {
    std::vector<std::string> out;
    auto all = gitlab.requests();
    for (std::size_t i = from; i < all.size(); ++i) {
      out.push_back(all[i]["method"].get<std::string>() + " " + all[i]["path"].get<std::string>());
    }
    return out;
  }
  static std::string expiry() { return core::date_from_unix_seconds(unix_now_seconds() + 31'536'000); }
  std::string status_body(const json& id, const json& provider, const json& url) {
    return json{{"present", true},   {"url", url},          {"updatedAt", "2026-01-02T03:04:05Z"}, {"updatedBy", "Ana"},
                {"provider", provider}, {"providerTokenId", id}, {"providerExpiresAt", "2027-01-01"}}
        .dump();
  }
  // A fresh clone on another device with the given credential: the company remote reached.
  core::Result<void> second_device_clones(const core::Credential& credential, const fs::path& into) {
    core::MemoryCredentialStore store;
    core::RemoteCredentials credentials(store);
    return core::clone_company_repository(origin, credential.username, credential.token, into, credentials);
  }

  test::FakeGitLab gitlab{{kProject}};
  test::FakeAccountService service;
  test::TempDir dir;
  fs::path repo = dir / "qms";
  std::string origin = gitlab.remote_url(kProject);
  Device admin;
};

TEST_F(TeamToken, MintedSharedUsedRotated) {
  std::size_t from = gitlab.requests().size();
  ASSERT_EQ(admin.call("create_team_token", args()), ok(nullptr));
  ASSERT_THAT(gitlab_sent(from), ElementsAre("POST " + kTokens));
  const json creation = gitlab.requests()[from];
  EXPECT_EQ(creation["body"], R"({"access_level":30,"expires_at":")" + expiry() +
                                  R"(","name":"tarvo team token","scopes":["read_repository","write_repository"]})");
  EXPECT_EQ(creation["headers"]["Authorization"], "Bearer <personal>");
  EXPECT_EQ(gitlab.state()["project_tokens"][0]["access_level"], 30);

  // At the account service, and on this device.
  const auto first = admin.git_credential();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->username, "tarvo-team");
  EXPECT_THAT(first->token, testing::StartsWith("glpat-"));
  EXPECT_THAT(service.requests(), ElementsAre("PUT /v1/companies/repo-credential auth=ok"));
  EXPECT_EQ(service.bodies().back(), "PUT /v1/companies/repo-credential " +
                                         json({{"provider", "gitlab"}, {"providerExpiresAt", expiry()},
                                               {"providerTokenId", 101}, {"secret", first->token},
                                               {"url", origin}, {"username", "tarvo-team"}})
                                             .dump());
  const AppConfig config = load_config(admin.context.config_folder);
  EXPECT_TRUE(config.remote_credential_set);
  EXPECT_EQ(config.remote_username, "tarvo-team");
  EXPECT_THAT(test::read_file(admin.config_dir / "config.json"), Not(HasSubstr(first->token)));

  // The company remote takes it: this device pushes, a second device clones.
  ASSERT_EQ(admin.call("sync_now", args())["ok"]["pushed"], json::array({"main"}));
  EXPECT_TRUE(second_device_clones(*first, dir / "second-1"));
  EXPECT_TRUE(fs::exists(dir / "second-1" / ".tarvo-company.json"));
  test::expect_fsck_strict(dir / "second-1");

  // Rotation: GitLab revokes the stored one and answers its successor, shared the same way.
  service.answer(200, status_body(101, "gitlab", origin));
  from = gitlab.requests().size();
  ASSERT_EQ(admin.call("rotate_team_token", args()), ok(nullptr));
  ASSERT_THAT(gitlab_sent(from), ElementsAre("POST " + kTokens + "/101/rotate"));
  EXPECT_EQ(gitlab.requests()[from]["body"], R"({"expires_at":")" + expiry() + R"("})");
  const auto second = admin.git_credential();
  ASSERT_TRUE(second);
  EXPECT_NE(second->token, first->token);
  EXPECT_THAT(service.bodies().back(), HasSubstr(R"("providerTokenId":102,"secret":")" + second->token));
  EXPECT_EQ(gitlab.state()["project_tokens"][0]["revoked"], true);
  EXPECT_FALSE(second_device_clones(*first, dir / "second-2")) << "the rotated token no longer opens the remote";
  EXPECT_TRUE(second_device_clones(*second, dir / "second-3"));

  // No token value reached GitLab anywhere but in its Authorization headers (logged by kind).
  std::string log;
  for (const json& r : gitlab.requests()) log += r.dump();
  EXPECT_THAT(log, Not(HasSubstr(first->token)));
  EXPECT_THAT(log, Not(HasSubstr(second->token)));
  EXPECT_THAT(log, Not(HasSubstr(kPat)));
}

TEST_F(TeamToken, NothingIsSentOrLost) {
  // GitLab's own expiry wins; without one, the date asked for is stored.
  gitlab.configure({{"users", {{kPat, "ana.admin"}}}, {"minted_expires_at", "2026-12-31"}});
  ASSERT_EQ(admin.call("create_team_token", args()), ok(nullptr));
  EXPECT_THAT(service.bodies().back(), HasSubstr(R"("providerExpiresAt":"2026-12-31")"));
  gitlab.configure({{"users", {{kPat, "ana.admin"}}}, {"minted_expires_at", nullptr}});
  ASSERT_EQ(admin.call("create_team_token", args()), ok(nullptr));
  EXPECT_THAT(service.bodies().back(), HasSubstr(R"("providerExpiresAt":")" + expiry() + "\""));
  gitlab.configure({{"users", {{kPat, "ana.admin"}}}});

  // Not rotatable: nothing reaches GitLab.
  struct Manual {
    json id, provider, url;
  };
  const Manual manual[] = {{nullptr, nullptr, origin}, {102, "GitLab", origin}, {102, "other", origin}, {102, "gitlab", nullptr}};
  std::size_t from = gitlab.requests().size();
  for (const Manual& m : manual) {
    service.answer(200, status_body(m.id, m.provider, m.url));
    EXPECT_EQ(admin.call("rotate_team_token", args()), error("rotate_manual"));
  }
  service.answer(200, status_body(102, "gitlab", "git@elsewhere.test:q/h.git"));
  EXPECT_EQ(admin.call("rotate_team_token", args()), error("provider_unsupported_remote"));
  service.answer(403, R"({"error":"not_admin"})");
  EXPECT_EQ(admin.call("rotate_team_token", args()), error("not_admin"));
  service.answer(200, "[]");
  EXPECT_EQ(admin.call("rotate_team_token", args()), error("error decoding response body"));
  EXPECT_THAT(gitlab_sent(from), IsEmpty());

  // The stored id is gone at GitLab.
  service.answer(200, status_body(999, "gitlab", origin));
  EXPECT_EQ(admin.call("rotate_team_token", args()), error("provider_token_gone"));

  // Rotated at GitLab, refused by the account service: said so, and the successor kept here.
  const auto before = admin.git_credential();
  service.answer(200, status_body(102, "gitlab", origin));
  service.answer_method("PUT", 503, R"({"error":"maintenance"})");
  EXPECT_EQ(admin.call("rotate_team_token", args()), error("team_token_not_shared:maintenance"));
  const auto kept = admin.git_credential();
  ASSERT_TRUE(kept && before);
  EXPECT_NE(kept->token, before->token);
  EXPECT_TRUE(second_device_clones(*kept, dir / "kept"));

  // A creation the account service refuses answers its code (the earlier token stays valid).
  service.answer(500, "");
  EXPECT_EQ(admin.call("create_team_token", args()), error("backend_status_500"));

  // Without a session, or as a non-administrator: nothing is sent anywhere.
  ASSERT_TRUE(core::AccountRecords(admin.credentials).delete_account_session());
  from = gitlab.requests().size();
  const std::size_t asked = service.requests().size();
  EXPECT_EQ(admin.call("rotate_team_token", args()), error("unauthorized"));
  Device reader;
  ASSERT_TRUE(reader.call("setup_identity", args({{"name", "Bo"}})).contains("ok"));
  EXPECT_EQ(reader.call("create_team_token", args()), error("cannot_manage"));
  EXPECT_EQ(reader.call("rotate_team_token", args()), error("cannot_manage"));
  EXPECT_THAT(gitlab_sent(from), IsEmpty());
  EXPECT_EQ(service.requests().size(), asked);
}

}  // namespace
}  // namespace tarvo::app
