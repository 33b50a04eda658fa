// The team access token over the fake GitLab and the account service: minted, shared, used by a
// second device for the company remote, rotated (the old one stops working), and the cases where
// nothing may be sent or nothing may be lost.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/dates.hpp"
#include "frame/device_config.hpp"
#include "features/accounts/account_service.hpp"
#include "features/accounts/session_store.hpp"
#include "features/remote/credential.hpp"
#include "features/remote/operations.hpp"
#include "net/http_client.hpp"
#include "provider/gitlab_settings.hpp"
#include "support/command_harness.hpp"
#include "accounts/shared_credential.hpp"
#include "support/account_device.hpp"
#include "support/account_service.hpp"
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
using test::requests_to;

constexpr const char* kPat = "glpat-ana-personal-0001";
constexpr const char* kProject = "quality/handbook";
const std::string kTokens = "/api/v4/projects/quality%2Fhandbook/access_tokens";
// The read of the project's tokens before a request with an effect: after a lost answer, the
// difference tells what GitLab did.
const std::string kListed = "GET " + kTokens + "?state=active&per_page=100&page=1";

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
  ASSERT_THAT(gitlab_sent(from), ElementsAre(kListed, "POST " + kTokens));
  const json creation = gitlab.requests()[from + 1];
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
  ASSERT_THAT(gitlab_sent(from), ElementsAre(kListed, "POST " + kTokens + "/101/rotate"));
  EXPECT_EQ(gitlab.requests()[from + 1]["body"], R"({"expires_at":")" + expiry() + R"("})");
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

// The same commands against the stateful account service: what GitLab holds (tokens active or
// revoked), what the service stores, and where this repository's origin points, after each case.
class TeamTokenAtTheService : public ::testing::Test {
 protected:
  TeamTokenAtTheService() {
    trust_http_test_certificate_authority(test::test_ca_file());
    core::set_account_service_addresses_for_tests(service.url(), std::string(core::kStagingAccountBase));
    gitlab.configure({{"users", {{kPat, "ana.admin"}}}});
    EXPECT_TRUE(admin.call("create_repository", {{"path", repo.string()}, {"companyName", "Acme"}, {"yourName", "Ana"}})
                    .contains("ok"));
    EXPECT_EQ(test::run({"git", "-C", repo.string(), "remote", "add", "origin", origin}).exit_code, 0);
    company_id = service.control("account", {{"email", kAdmin}, {"name", "Ana"}, {"role", "admin"}, {"companyName", "Acme"}})
                     ["companyId"];
    EXPECT_EQ(admin.call("request_login_code", args({{"email", kAdmin}, {"locale", "en"}})), ok(nullptr));
    EXPECT_TRUE(admin.call("verify_login_code", args({{"email", kAdmin}, {"code", service.last_code(kAdmin)}})).contains("ok"));
    EXPECT_EQ(admin.call("connect_gitlab_pat", args({{"token", kPat}}))["ok"]["connected"], true);
  }

  static constexpr const char* kAdmin = "ana@acme.test";
  json args(json extra = json::object()) {
    extra["repoPath"] = repo.string();
    return extra;
  }
  // Token id → revoked, as GitLab holds them.
  std::map<int, bool> tokens() {
    std::map<int, bool> out;
    const json state = gitlab.state();
    for (const json& t : state["project_tokens"]) out[t["id"].get<int>()] = t["revoked"].get<bool>();
    return out;
  }
  json stored() { return admin.call("shared_credential_status", args())["ok"]; }
  std::vector<std::string> gitlab_sent(std::size_t from) {
    std::vector<std::string> out;
    auto all = gitlab.requests();
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i]["method"].get<std::string>() + " " + all[i]["path"].get<std::string>());
    return out;
  }
  std::string origin_now() {
    std::string out = test::run({"git", "-C", repo.string(), "remote", "get-url", "origin"}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::optional<core::Credential> git_credential() {
    core::RemoteCredentials credentials(admin.credentials);
    auto loaded = credentials.load();
    return loaded && *loaded ? **loaded : std::optional<core::Credential>();
  }
  bool clones_with(const core::Credential& credential, const fs::path& into) {
    core::MemoryCredentialStore store;
    core::RemoteCredentials credentials(store);
    return core::clone_company_repository(origin, credential.username, credential.token, into, credentials).has_value();
  }
  void store_at_service(const std::string& url, json token_id) {
    service.control("credential", {{"companyId", company_id}, {"url", url}, {"provider", "gitlab"},
                                   {"providerTokenId", token_id}, {"providerExpiresAt", "2027-01-01"}});
  }
  static std::size_t tarvo_lines(const std::string& err) {
    std::size_t n = 0;
    for (std::size_t at = err.find("[tarvo] "); at != std::string::npos; at = err.find("[tarvo] ", at + 1)) ++n;
    return n;
  }

  test::FakeGitLab gitlab{{kProject, "other/place"}};
  test::AccountService service;
  test::TempDir dir;
  fs::path repo = dir / "qms";
  std::string origin = gitlab.remote_url(kProject);
  std::string company_id;
  Device admin;
};

TEST_F(TeamTokenAtTheService, AFailedShareIsSharedNextTimeInsteadOfRotatingAgain) {
  ASSERT_EQ(admin.call("create_team_token", args()), ok(nullptr));
  EXPECT_EQ(tokens(), (std::map<int, bool>{{101, false}}));
  EXPECT_EQ(stored()["provider_token_id"], 101);

  service.control("fail", {{"method", "PUT"}, {"path", "/v1/companies/repo-credential"}, {"status", 503}, {"error", "maintenance"}});
  EXPECT_EQ(admin.call("rotate_team_token", args()), error("team_token_not_shared:maintenance"));
  EXPECT_EQ(tokens(), (std::map<int, bool>{{101, true}, {102, false}}));
  EXPECT_EQ(stored()["provider_token_id"], 101) << "the company's record still names the revoked one";
  const auto kept = git_credential();
  ASSERT_TRUE(kept);
  EXPECT_TRUE(clones_with(*kept, dir / "kept"));
  EXPECT_EQ(origin_now(), origin);

  // The retry shares the successor: GitLab is not asked again, so its reuse detection has
  // nothing to revoke, and the company's record names the token that works.
  std::size_t from = gitlab.requests().size();
  ASSERT_EQ(admin.call("rotate_team_token", args()), ok(nullptr));
  EXPECT_THAT(gitlab_sent(from), IsEmpty());
  EXPECT_EQ(tokens(), (std::map<int, bool>{{101, true}, {102, false}}));
  EXPECT_EQ(stored()["provider_token_id"], 102);
  EXPECT_EQ(git_credential()->token, kept->token);
  const json put = requests_to(service, "/v1/companies/repo-credential").back();
  EXPECT_EQ(put["method"], "PUT");
  EXPECT_THAT(put["body"].get<std::string>(), HasSubstr(R"("providerTokenId":102,"secret":")" + kept->token + "\""));

  // From then on rotation goes on from the successor.
  from = gitlab.requests().size();
  ASSERT_EQ(admin.call("rotate_team_token", args()), ok(nullptr));
  EXPECT_THAT(gitlab_sent(from), ElementsAre(kListed, "POST " + kTokens + "/102/rotate"));
  EXPECT_EQ(tokens(), (std::map<int, bool>{{101, true}, {102, true}, {103, false}}));
  EXPECT_EQ(stored()["provider_token_id"], 103);
  EXPECT_TRUE(clones_with(*git_credential(), dir / "third"));
}

TEST_F(TeamTokenAtTheService, AGoneTokenIsToldApartFromARefusedConnection) {
  ASSERT_EQ(admin.call("create_team_token", args()), ok(nullptr));
  const auto minted = git_credential();
  ASSERT_TRUE(minted);
  struct Case {
    const char* name;
    json config;
    json stored_id;
    std::string answer;
    std::vector<std::string> sent;
  };
  const std::string user = "GET /api/v4/user";
  const Case cases[] = {
      // GitLab answers 401 to a non-administrator for a token that does not exist; the bearer
      // still works, so it is the token that is gone.
      {"unknown id", {{"users", {{kPat, "ana.admin"}}}}, 999, "provider_token_gone",
       {kListed, "POST " + kTokens + "/999/rotate", user}},
      // To an instance administrator it answers 404.
      {"unknown id, administrator", {{"users", {{kPat, "ana.admin"}}}, {"admins", {"ana.admin"}}}, 999,
       "provider_token_gone", {kListed, "POST " + kTokens + "/999/rotate"}},
      // The connection itself no longer works: GitLab refuses it everywhere, with the code its
      // refusals have (a 401 is a denial with GitLab's message), before anything is rotated.
      {"refused connection", {{"users", json::object()}}, 101, "provider_denied:401 Unauthorized", {kListed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gitlab.configure(c.config);
    store_at_service(origin, c.stored_id);
    const std::size_t from = gitlab.requests().size();
    EXPECT_EQ(admin.call("rotate_team_token", args()), error(c.answer));
    EXPECT_EQ(gitlab_sent(from), c.sent);
    EXPECT_EQ(tokens(), (std::map<int, bool>{{101, false}}));
    // Nothing moved at this end either.
    EXPECT_EQ(origin_now(), origin);
    EXPECT_EQ(git_credential()->token, minted->token);
    EXPECT_EQ(stored()["provider_token_id"], c.stored_id);
  }

  // A token rotated already, asked for again (the record went back to it): GitLab takes it for
  // a leaked token and revokes the whole family; the program says the token is gone.
  gitlab.configure({{"users", {{kPat, "ana.admin"}}}});
  store_at_service(origin, 101);
  ASSERT_EQ(admin.call("rotate_team_token", args()), ok(nullptr));
  store_at_service(origin, 101);
  EXPECT_EQ(admin.call("rotate_team_token", args()), error("provider_token_gone"));
  EXPECT_EQ(tokens(), (std::map<int, bool>{{101, true}, {102, true}}));
  // The successor this device holds went with the family: only a new team token helps.
  EXPECT_EQ(origin_now(), origin);
  EXPECT_FALSE(clones_with(*git_credential(), dir / "after-reuse"));
  EXPECT_EQ(stored()["provider_token_id"], 101);
}

TEST_F(TeamTokenAtTheService, OnlyThisRepositorysProjectIsRotatedOrStored) {
  ASSERT_EQ(admin.call("create_team_token", args()), ok(nullptr));
  const auto before = git_credential();
  const std::string elsewhere = "https://gitlab.elsewhere.test/quality/handbook.git";
  for (const std::string& url : {gitlab.remote_url("other/place"), elsewhere}) {
    SCOPED_TRACE(url);
    store_at_service(url, 101);
    const std::size_t sent = gitlab.requests().size();
    const std::size_t asked = service.request_count();
    testing::internal::CaptureStderr();
    EXPECT_EQ(admin.call("rotate_team_token", args()), error("team_token_other_project"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tarvo_lines(err), 1u) << err;
    EXPECT_THAT(gitlab_sent(sent), IsEmpty());
    EXPECT_EQ(tokens(), (std::map<int, bool>{{101, false}}));
    EXPECT_EQ(origin_now(), origin);
    EXPECT_EQ(git_credential()->token, before->token);
    EXPECT_EQ(stored()["url"], url);
    // Only the status was read.
    EXPECT_EQ(service.request_count(), asked + 2);
  }
}

TEST_F(TeamTokenAtTheService, NothingIsMintedWithoutASessionToStoreItUnder) {
  ASSERT_TRUE(core::AccountRecords(admin.credentials).delete_account_session());
  const std::size_t from = gitlab.requests().size();
  EXPECT_EQ(admin.call("create_team_token", args()), error("unauthorized"));
  EXPECT_EQ(admin.call("rotate_team_token", args()), error("unauthorized"));
  EXPECT_THAT(gitlab_sent(from), IsEmpty());
  EXPECT_THAT(tokens(), IsEmpty());
  EXPECT_EQ(origin_now(), origin);
}

TEST_F(TeamTokenAtTheService, ARenewalIsTakenOnlyForThisRemote) {
  ASSERT_EQ(admin.call("create_team_token", args()), ok(nullptr));
  ASSERT_TRUE(admin.call("sync_now", args()).contains("ok"));
  const std::string other = gitlab.remote_url("other/place");
  // A tag that exists only here: nothing of this repository may reach another remote.
  EXPECT_EQ(test::run({"git", "-C", repo.string(), "tag", "local-only"}).exit_code, 0);
  const std::string good = git_credential()->token;

  // The device's credential no longer opens the remote; the service offers one for another
  // project on the same host, then for another host.
  for (const std::string& url : {other, std::string("https://gitlab.elsewhere.test/quality/handbook.git")}) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(core::RemoteCredentials(admin.credentials).save(core::Credential("tarvo-team", "glpat-stale")));
    service.control("credential", {{"companyId", company_id}, {"url", url}, {"username", "tarvo-team"},
                                   {"secret", good}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(admin.call("sync_now", args()), error("renewal_other_remote"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("another remote"));
    EXPECT_EQ(origin_now(), origin);
    EXPECT_EQ(git_credential()->token, "glpat-stale");
  }
  EXPECT_EQ(test::run({"git", "-C", gitlab.bare("other/place").string(), "for-each-ref"}).out, "");
}

// GitLab carries a request out and the line breaks before its answer. GitLab takes no
// idempotency key, so the command reads back what GitLab holds before it answers: a token minted
// for nobody is revoked, a rotation's successor is taken up and shared, a removed protection of
// `main` is set again or named; a request that never arrived changes nothing.
TEST_F(TeamTokenAtTheService, ALostAnswerIsReadBackBeforeTheCommandAnswers) {
  const json users = {{kPat, "ana.admin"}};
  const std::string branches = "/api/v4/projects/quality%2Fhandbook/protected_branches";
  int armed = 0;  // the fake counts firings by id
  auto lose = [&](std::vector<json> failures) {
    for (json& f : failures) f["id"] = "lost-" + std::to_string(++armed);
    gitlab.configure({{"users", users}, {"failures", failures}});
  };
  auto carried_out = [](const std::string& method, const std::string& path) {
    return json{{"method", method}, {"path", path}, {"drop_after", true}, {"times", 1}};
  };
  auto never_arrived = [](const std::string& method, const std::string& path) {
    return json{{"method", method}, {"path", path}, {"drop", true}, {"times", 1}};
  };
  auto count = [&](std::size_t from, const std::string& line) { return std::ranges::count(gitlab_sent(from), line); };

  // Creation carried out: the token nobody received is revoked; nothing is stored at either end.
  lose({carried_out("POST", kTokens)});
  std::size_t from = gitlab.requests().size();
  EXPECT_EQ(admin.call("create_team_token", args()), error("provider_unreachable"));
  EXPECT_THAT(gitlab_sent(from), ElementsAre(kListed, "POST " + kTokens, kListed, "DELETE " + kTokens + "/101"));
  EXPECT_EQ(tokens(), (std::map<int, bool>{{101, true}}));
  EXPECT_EQ(stored()["present"], false);
  EXPECT_FALSE(git_credential());
  // Creation that never arrived: nothing new is listed, nothing is revoked.
  lose({never_arrived("POST", kTokens)});
  from = gitlab.requests().size();
  EXPECT_EQ(admin.call("create_team_token", args()), error("provider_unreachable"));
  EXPECT_THAT(gitlab_sent(from), ElementsAre(kListed, "POST " + kTokens, kListed));
  EXPECT_EQ(tokens(), (std::map<int, bool>{{101, true}}));

  gitlab.configure({{"users", users}});
  ASSERT_EQ(admin.call("create_team_token", args()), ok(nullptr));
  ASSERT_EQ(stored()["provider_token_id"], 102);

  // Rotation carried out: GitLab revoked 102 and made 103, whose secret went with the answer.
  // 103 is rotated in turn (it never was, so GitLab sees no reuse); 104 is shared and works.
  lose({carried_out("POST", kTokens + "/102/rotate")});
  from = gitlab.requests().size();
  EXPECT_EQ(admin.call("rotate_team_token", args()), ok(nullptr));
  EXPECT_THAT(gitlab_sent(from), ElementsAre(kListed, "POST " + kTokens + "/102/rotate", "GET " + kTokens + "/102",
                                             kListed, "POST " + kTokens + "/103/rotate"));
  EXPECT_EQ(tokens(), (std::map<int, bool>{{101, true}, {102, true}, {103, true}, {104, false}}));
  EXPECT_EQ(stored()["provider_token_id"], 104);
  ASSERT_TRUE(git_credential());
  EXPECT_TRUE(clones_with(*git_credential(), dir / "after-lost-rotation"));
  EXPECT_EQ(origin_now(), origin);
  // Rotation that never arrived: the stored token is still active, so nothing moved.
  const std::string working = git_credential()->token;
  lose({never_arrived("POST", kTokens + "/104/rotate")});
  from = gitlab.requests().size();
  EXPECT_EQ(admin.call("rotate_team_token", args()), error("provider_unreachable"));
  EXPECT_THAT(gitlab_sent(from), ElementsAre(kListed, "POST " + kTokens + "/104/rotate", "GET " + kTokens + "/104"));
  EXPECT_EQ(tokens(), (std::map<int, bool>{{101, true}, {102, true}, {103, true}, {104, false}}));
  EXPECT_EQ(stored()["provider_token_id"], 104);
  EXPECT_EQ(git_credential()->token, working);

  // Protection. The old one's removal carried out: `main` is protected again.
  gitlab.configure({{"users", users}});
  ASSERT_TRUE(admin.call("protect_main", args()).contains("ok"));
  lose({carried_out("DELETE", branches + "/main")});
  from = gitlab.requests().size();
  EXPECT_EQ(admin.call("protect_main", args()),
            ok({{"protected", true}, {"developers_can_push", true}, {"force_push_blocked", true}}));
  EXPECT_EQ(count(from, "DELETE " + branches + "/main"), 1);
  EXPECT_EQ(count(from, "POST " + branches), 1);
  EXPECT_EQ(gitlab.state()["protected"][kProject]["push_access_levels"][0]["access_level"], 30);
  // Removed, and the new one cannot be set: the answer says `main` is unprotected now.
  lose({carried_out("DELETE", branches + "/main"), never_arrived("POST", branches)});
  EXPECT_EQ(admin.call("protect_main", args()), error("main_unprotected"));
  EXPECT_EQ(gitlab.state()["protected"][kProject], nullptr);
  // Removed, and GitLab says nothing more: `main` may be unprotected, and the answer says so.
  gitlab.configure({{"users", users}});
  ASSERT_TRUE(admin.call("protect_main", args()).contains("ok"));
  lose({carried_out("DELETE", branches + "/main"),
        {{"method", "GET"}, {"path", branches + "/main"}, {"drop", true}, {"skip", 1}}});
  EXPECT_EQ(admin.call("protect_main", args()), error("main_protection_unknown"));
  EXPECT_EQ(gitlab.state()["protected"][kProject], nullptr);
  // The new protection's answer lost: read back and answered as GitLab holds it, set once.
  lose({carried_out("POST", branches)});
  from = gitlab.requests().size();
  EXPECT_EQ(admin.call("protect_main", args()),
            ok({{"protected", true}, {"developers_can_push", true}, {"force_push_blocked", true}}));
  EXPECT_EQ(count(from, "POST " + branches), 1);
  EXPECT_EQ(origin_now(), origin);
}

// What this device would refuse to take as its remote is refused before anything goes out: else
// the company's record hands every member an address no device takes (a join clones from it, a
// renewal is refused), or GitLab mints a year's write token that is then stored nowhere.
TEST_F(TeamTokenAtTheService, WhatThisDeviceRefusesIsRefusedBeforeAnythingIsSent) {
  struct Row {
    const char* url;
    const char* username;
    const char* code;
  };
  const Row rows[] = {
      {"http://git.example.test/quality/handbook.git", "team", "invalid_path"},
      {"https://ana@git.example.test/quality/handbook.git", "team", "invalid_path"},
      {"https://git.example.test/quality/hand book.git", "team", "invalid_path"},
      {"", "team", "invalid_path"},
      {"https://git.example.test/quality/handbook.git", "te:am", "remote_auth"},
  };
  const std::size_t asked = service.request_count();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(admin.call("store_shared_credential",
                         args({{"url", row.url}, {"username", row.username}, {"secret", "glpat-by-hand"}})),
              error(row.code));
  }
  EXPECT_EQ(service.request_count(), asked) << "nothing was stored for the company";
  EXPECT_EQ(stored()["present"], false);
  EXPECT_EQ(origin_now(), origin);
  EXPECT_FALSE(git_credential());

  // An origin with user information is GitLab's to serve but no address this device stores: no
  // token is minted or rotated for it.
  store_at_service(origin, 101);
  const std::string with_user = "https://ana@" + gitlab.host() + "/" + kProject + ".git";
  ASSERT_EQ(test::run({"git", "-C", repo.string(), "remote", "set-url", "origin", with_user}).exit_code, 0);
  const std::size_t sent = gitlab.requests().size();
  EXPECT_EQ(admin.call("create_team_token", args()), error("invalid_path"));
  EXPECT_EQ(admin.call("rotate_team_token", args()), error("invalid_path"));
  EXPECT_THAT(gitlab_sent(sent), IsEmpty());
  EXPECT_THAT(tokens(), IsEmpty());
}

// A credential entered by hand is rotated by hand, whatever the repository's remote is: the
// company's record decides before this repository's origin is looked at.
TEST_F(TeamTokenAtTheService, AHandStoredCredentialOfAnotherHostIsRotatedByHand) {
  const std::string elsewhere = "https://git.example.test/handbook.git";  // no GitLab project path
  ASSERT_EQ(test::run({"git", "-C", repo.string(), "remote", "set-url", "origin", elsewhere}).exit_code, 0);
  service.control("credential", {{"companyId", company_id}, {"url", elsewhere}, {"username", "team"},
                                 {"secret", "by-hand"}});
  const std::size_t sent = gitlab.requests().size();
  EXPECT_EQ(admin.call("rotate_team_token", args()), error("rotate_manual"));
  EXPECT_THAT(gitlab_sent(sent), IsEmpty());
  EXPECT_EQ(stored()["url"], elsewhere);
}

TEST(RenewalRemote, SameHostAndPathOnly) {
  struct Row {
    const char* a;
    const char* b;
    bool same;
  };
  const Row rows[] = {
      {"https://git.example.test/q/h.git", "https://git.example.test/q/h.git", true},
      {"https://git.example.test/q/h.git", "https://git.example.test/q/h", true},
      {"https://git.example.test/q/h.git", "https://GIT.example.test/q/h/", true},
      {"https://git.example.test/q/h.git", " https://team@git.example.test/q/h.git ", true},
      {"https://git.example.test/q/h.git", "https://git.example.test/Q/h.git", false},
      {"https://git.example.test/q/h.git", "https://git.example.test/q/other.git", false},
      {"https://git.example.test/q/h.git", "https://git.example.test:8443/q/h.git", false},
      {"https://git.example.test/q/h.git", "https://other.example.test/q/h.git", false},
      {"https://git.example.test/q/h.git", "http://git.example.test/q/h.git", false},
      {"https://git.example.test/q/h.git", "https://git.example.test/q/h.git?x=1", false},
      {"https://git.example.test/q/h.git", "https://evil.test@git.example.test.evil.test/q/h.git", false},
      {"https://git.example.test/q/h.git", "", false},
  };
  for (const Row& row : rows) EXPECT_EQ(names_same_remote(row.a, row.b), row.same) << row.a << " | " << row.b;
}

}  // namespace
}  // namespace tarvo::app
