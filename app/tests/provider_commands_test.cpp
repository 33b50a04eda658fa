// The GitLab commands without the browser, against the fake GitLab over HTTPS: connecting by a
// personal access token, the provider status, disconnecting, the refresh of an expiring OAuth
// token, the protection of `main`, and every error code a refused or missing answer becomes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "features/accounts/session_store.hpp"
#include "net/http_client.hpp"
#include "trust/signing/device_key.hpp"
#include "provider/gitlab_settings.hpp"
#include "support/command_harness.hpp"
#include "support/fake_gitlab.hpp"
#include "support/https_remote.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing::Not;

constexpr const char* kClient = "5f1e7c0d2b9a4e6f8c3d1a0b7e9f2c4d6a8b0c1d3e5f7a9b2c4d6e8f0a1b3c5d";
constexpr const char* kPat = "glpat-ana-personal-0001";
// The fake's remote address takes this path with its slash, the API takes it as a single escaped
// segment; `protected_path` spells that form out and must change along with this value.
constexpr const char* kProject = "quality/handbook";

// Together with `error` this builds the two shapes a command's answer can take: an object with the
// single key `ok`, or one with the single key `error` holding a code, optionally followed by a
// colon and details.
json ok(const json& value) { return json{{"ok", value}}; }
json error(const std::string& code) { return json{{"error", code}}; }

// `host`, `username` and `method` are JSON values and not strings so that a test can pass
// `nullptr` and expect an explicit null. The keys are present in the answer even when there is
// nothing to report.
json provider_status(const json& host, bool oauth, bool connected, const json& username, const json& method, bool matches) {
  return json{{"remote_host", host}, {"oauth_available", oauth}, {"connected", connected},
              {"username", username}, {"method", method},      {"host_matches", matches}};
}

json protection(bool is_protected, bool developers, bool no_force) {
  return json{{"protected", is_protected}, {"developers_can_push", developers}, {"force_push_blocked", no_force}};
}

// Each instance acts as a separate device with its own credentials, so several of them can open
// the same repository as different people.
struct Device : test::CommandHarness {
  std::string stored_connection() {
    auto text = credentials.read(core::kCredentialService, core::kProviderConnectionAccount);
    return text && *text ? **text : std::string("<none>");
  }
  // Writes the record past the commands, which lets a test begin from a state that connecting by
  // token does not produce, such as an OAuth token about to expire. A failed ASSERT leaves only
  // this helper; the calling test runs on.
  void store_connection(const core::ProviderConnection& connection) {
    core::AccountRecords records(credentials);
    ASSERT_TRUE(records.save_provider_connection(connection));
  }
};

// Every test gets a new fake server, a new repository and an administrator's device that is not
// yet connected, so the request log starts out empty.
class ProviderCommands : public ::testing::Test {
 protected:
  ProviderCommands() {
    // The fake's certificate is signed by a test authority, so this has to happen before the first
    // HTTPS request is made.
    trust_http_test_certificate_authority(test::test_ca_file());
    ::setenv(kGitLabClientIdVariable.data(), kClient, 1);
    // Creating the repository is also what makes `admin` its administrator. The answer is kept
    // because a fatal assertion cannot be used in a constructor; a test can check it later.
    created = admin.call("create_repository", {{"path", repo.string()}, {"companyName", "Acme"}, {"yourName", "Ana"}});
    set_origin(gitlab.remote_url(kProject));
    // `users` maps a token to the user name the fake reports for it: `kPat` belongs to
    // `ana.admin`.
    gitlab.configure({{"client_id", kClient}, {"users", {{kPat, "ana.admin"}}}});
  }
  // The environment belongs to the process and would otherwise carry the client identifier into
  // tests that run later.
  ~ProviderCommands() override { ::unsetenv(kGitLabClientIdVariable.data()); }

  // The result of the removal is ignored on purpose, since a repository without an `origin` makes
  // it fail. The helper therefore works for the first remote as well as for a replacement.
  void set_origin(const std::string& url) {
    test::run({"git", "-C", repo.string(), "remote", "remove", "origin"});
    auto added = test::run({"git", "-C", repo.string(), "remote", "add", "origin", url});
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }
  json args(json extra = json::object()) {
    extra["repoPath"] = repo.string();
    return extra;
  }
  json connect_pat(Device& device, const std::string& token) {
    return device.call("connect_gitlab_pat", args({{"token", token}}));
  }
  // A request of the test itself to the fake, with the personal token.
  HttpResponse gitlab_request(const std::string& method, const std::string& path, const std::string& body = {}) {
    // This goes through the same HTTP client as the program and lands in the same log of the fake.
    // `path` starts after `/api/v4`.
    HttpRequest request;
    request.method = method;
    request.url = gitlab.url() + "/api/v4" + path;
    request.headers = {"Authorization: Bearer " + std::string(kPat), "Content-Type: application/json"};
    request.body = body;
    auto answer = account_http_client().send(request);
    EXPECT_TRUE(answer) << (answer ? std::string() : answer.error().answer_text());
    // When the transport fails, the expectation above has already marked the test as failed; the
    // default response merely lets the caller go on.
    return answer ? *answer : HttpResponse{};
  }
  // "METHOD path" of the requests the program sent since `from` (the test's own left out).
  std::vector<std::string> sent(std::size_t from = 0) {
    // The log is cut by position alone, not by who sent a request. Take `from` after the test's
    // own calls to `gitlab_request`, or they show up in the result.
    std::vector<std::string> out;
    auto all = gitlab.requests();
    for (std::size_t i = from; i < all.size(); ++i) {
      out.push_back(all[i]["method"].get<std::string>() + " " + all[i]["path"].get<std::string>());
    }
    return out;
  }
  std::string protected_path() const {
    return "/api/v4/projects/quality%2Fhandbook/protected_branches";
  }

  test::FakeGitLab gitlab;
  // `repo` is initialised from `dir`, so `dir` has to stay declared above it.
  test::TempDir dir;
  fs::path repo = dir / "qms";
  Device admin;
  json created;
};

TEST_F(ProviderCommands, ConnectByPersonalTokenShowAndDisconnect) {
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string host = gitlab.host();
  // OAuth is reported as unavailable although the client identifier is set, because the remote is
  // not the public GitLab. `host_matches` is false as long as there is no connection to compare
  // with.
  EXPECT_EQ(admin.call("provider_status", args()), ok(provider_status(host, false, false, nullptr, nullptr, false)));
  EXPECT_TRUE(gitlab.requests().empty()) << "the status asks nobody";

  // Blanks and a line break around the pasted token are no part of it.
  EXPECT_EQ(connect_pat(admin, std::string(" \t") + kPat + "\r\n"),
            ok(provider_status(host, false, true, "ana.admin", "pat", true)));
  // The stored text is compared byte for byte. `ordered_json` keeps the keys in the order written
  // here, whereas plain `json` would sort them and put `access_token` first. A personal token's
  // record has neither a refresh token nor an expiry.
  EXPECT_EQ(admin.stored_connection(),
            nlohmann::ordered_json({{"host", host}, {"username", "ana.admin"}, {"method", "pat"}, {"access_token", kPat}}).dump());
  // Connecting costs one request: asking who the token belongs to both proves the token and
  // supplies the user name. The fake logs a placeholder in place of the token.
  ASSERT_EQ(gitlab.requests().size(), 1u);
  EXPECT_EQ(gitlab.requests()[0]["path"], "/api/v4/user");
  EXPECT_EQ(gitlab.requests()[0]["headers"]["Authorization"], "Bearer <personal>");
  // The token belongs in the credential store and must not reach the plain configuration file.
  EXPECT_THAT(test::read_file(admin.config_dir / "config.json"), Not(HasSubstr(kPat)));

  // A refused token changes nothing; an empty one is GitLab's to refuse.
  EXPECT_EQ(connect_pat(admin, "glpat-wrong"), error("provider_denied:401 Unauthorized"));
  // The two blanks are trimmed to an empty token, which is still sent; the refusal comes from the
  // server and not from a check of our own.
  EXPECT_EQ(connect_pat(admin, "  "), error("provider_denied:401 Unauthorized"));
  EXPECT_THAT(admin.stored_connection(), HasSubstr(kPat));

  // OAuth is for the public instance only: nothing is bound or opened for this host.
  EXPECT_EQ(admin.call("connect_gitlab", args({{"locale", "en"}})), error("oauth_public_gitlab_only"));

  // The connection is the device's: another repository on another host sees it, not matching.
  test::TempDir other_dir;
  const fs::path other = other_dir / "qms";
  ASSERT_TRUE(admin.call("create_repository", {{"path", other.string()}, {"companyName", "Acme"}, {"yourName", "Ana"}})
                  .contains("ok"));
  test::run({"git", "-C", other.string(), "remote", "add", "origin", "https://git.example.test/qm/handbook.git"});
  // The answer mixes two sources: the host is that of the repository asked about, the user and
  // method are those of the device. Since `git.example.test` is not the connected host, only
  // `host_matches` turns false.
  EXPECT_EQ(admin.call("provider_status", {{"repoPath", other.string()}}),
            ok(provider_status("git.example.test", false, true, "ana.admin", "pat", false)));
  // No remote, or one that is no HTTPS project address: no host, nothing fails.
  test::run({"git", "-C", other.string(), "remote", "set-url", "origin", "git@git.example.test:qm/handbook.git"});
  EXPECT_EQ(admin.call("provider_status", {{"repoPath", other.string()}}),
            ok(provider_status(nullptr, false, true, "ana.admin", "pat", false)));

  EXPECT_EQ(admin.call("disconnect_provider", args()), ok(provider_status(host, false, false, nullptr, nullptr, false)));
  EXPECT_EQ(admin.stored_connection(), "<none>");
  // Disconnecting twice is no error: with nothing left to remove, the same status comes back.
  EXPECT_EQ(admin.call("disconnect_provider", args()), ok(provider_status(host, false, false, nullptr, nullptr, false)));
}

// Both other devices pass arguments that would work for the administrator, so only the role can be
// the reason for a refusal. `reader` has an identity in the repository but no rights to manage it;
// `stranger` never set one up.
TEST_F(ProviderCommands, OnlyAnAdministratorConnectsOrProtects) {
  Device reader;
  ASSERT_TRUE(reader.call("setup_identity", args({{"name", "Bo"}})).contains("ok"));
  Device stranger;
  const std::pair<const char*, json> commands[] = {{"connect_gitlab_pat", args({{"token", kPat}})},
                                                   {"connect_gitlab", args({{"locale", "en"}})},
                                                   {"protect_main", args()}};
  for (const auto& [command, arguments] : commands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(reader.call(command, arguments), error("cannot_manage"));
    EXPECT_EQ(stranger.call(command, arguments), error("no_identity"));
  }
  // The role is checked before anything goes over the network.
  EXPECT_TRUE(gitlab.requests().empty());
  // Looking needs no identity.
  EXPECT_EQ(stranger.call("provider_status", args()),
            ok(provider_status(gitlab.host(), false, false, nullptr, nullptr, false)));
  // Disconnecting touches only the device's own record, so it asks for no identity either.
  EXPECT_EQ(stranger.call("disconnect_provider", args()),
            ok(provider_status(gitlab.host(), false, false, nullptr, nullptr, false)));

  // An administrator's checks go on in order: the remote, then its form.
  test::run({"git", "-C", repo.string(), "remote", "remove", "origin"});
  // The token is valid, yet the missing remote is reported first. The checks below show the rest
  // of the order: a remote must exist, then be an HTTPS project address, and only then does a
  // missing connection count.
  EXPECT_EQ(connect_pat(admin, kPat), error("no_remote"));
  EXPECT_EQ(admin.call("protect_main", args()), error("no_remote"));
  set_origin("git@git.example.test:qm/handbook.git");
  EXPECT_EQ(connect_pat(admin, kPat), error("provider_unsupported_remote"));
  EXPECT_EQ(admin.call("protection_status", args()), error("provider_unsupported_remote"));
  set_origin(gitlab.remote_url(kProject));
  EXPECT_EQ(admin.call("protection_status", args()), error("provider_not_connected"));
  // All of these errors are decided locally; even connecting with a valid token did not reach the
  // server.
  EXPECT_TRUE(gitlab.requests().empty());
}

TEST_F(ProviderCommands, ProtectMainFromEachStartingState) {
  ASSERT_EQ(connect_pat(admin, kPat)["ok"]["connected"], true);
  const std::string branches = protected_path();
  // Null inside `ok` means that the branch has no protection, which is an answer and not an error.
  EXPECT_EQ(admin.call("protection_status", args()), ok(nullptr));

  // Unprotected: no removal, one creation with the fixed body, the answer from the final query.
  std::size_t from = gitlab.requests().size();
  // The query comes first to find out whether an old protection has to be removed. The result is
  // read back from the server at the end instead of being assumed from what was sent.
  EXPECT_EQ(admin.call("protect_main", args()), ok(protection(true, true, true)));
  EXPECT_EQ(sent(from), (std::vector<std::string>{"GET " + branches + "/main", "POST " + branches, "GET " + branches + "/main"}));
  // The body is compared as text, so the alphabetical order of the keys is part of the
  // expectation. Level 30 is what the status reports as `developers_can_push`; the 40 used further
  // down reports false.
  EXPECT_EQ(gitlab.requests()[from + 1]["body"],
            R"({"allow_force_push":false,"merge_access_level":30,"name":"main","push_access_level":30})");
  EXPECT_EQ(gitlab.requests()[from + 1]["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(admin.call("protection_status", args()), ok(protection(true, true, true)));

  // Protected otherwise (maintainers only, force pushes allowed): removed, then set.
  ASSERT_EQ(gitlab_request("DELETE", "/projects/quality%2Fhandbook/protected_branches/main").status, 204);
  ASSERT_EQ(gitlab_request("POST", "/projects/quality%2Fhandbook/protected_branches",
                           R"({"name":"main","push_access_level":40,"merge_access_level":40,"allow_force_push":true})")
                .status,
            201);
  // The server's flag is turned around in the answer: `allow_force_push` true becomes
  // `force_push_blocked` false.
  EXPECT_EQ(admin.call("protection_status", args()), ok(protection(true, false, false)));
  // Taken after the test's own DELETE and POST, so that the list below holds only what the command
  // sent.
  from = gitlab.requests().size();
  EXPECT_EQ(admin.call("protect_main", args()), ok(protection(true, true, true)));
  EXPECT_EQ(sent(from), (std::vector<std::string>{"GET " + branches + "/main", "DELETE " + branches + "/main",
                                                  "POST " + branches, "GET " + branches + "/main"}));

  // The protection vanished between the query and the removal: the removal's 404 is no failure.
  ASSERT_EQ(gitlab_request("DELETE", "/projects/quality%2Fhandbook/protected_branches/main").status, 204);
  // The branch is really unprotected now, but the first query is answered once with an invented
  // protection. The command therefore sends a DELETE that finds nothing, and with `times` used up
  // the last query sees the true state again.
  gitlab.configure({{"client_id", kClient}, {"users", {{kPat, "ana.admin"}}},
                    {"failures", {{{"method", "GET"}, {"path", branches + "/main"}, {"status", 200}, {"times", 1},
                                   {"body", R"({"name":"main","push_access_levels":[{"access_level":40}]})"}}}}});
  from = gitlab.requests().size();
  EXPECT_EQ(admin.call("protect_main", args()), ok(protection(true, true, true)));
  EXPECT_EQ(sent(from), (std::vector<std::string>{"GET " + branches + "/main", "DELETE " + branches + "/main",
                                                  "POST " + branches, "GET " + branches + "/main"}));

  // A refused creation leaves `main` without protection; nothing puts the old one back.
  gitlab.configure({{"client_id", kClient}, {"users", {{kPat, "ana.admin"}}},
                    {"failures", {{{"method", "POST"}, {"path", branches}, {"status", 403},
                                   {"body", R"({"message":"403 Forbidden"})"}}}}});
  // The branch is protected when this begins, and the removal comes before the refused POST. The
  // order cannot be undone by the command, so the caller gets the error and the branch stays open.
  EXPECT_EQ(admin.call("protect_main", args()), error("provider_denied:403 Forbidden"));
  EXPECT_EQ(gitlab.state()["protected"][kProject], nullptr);
  EXPECT_EQ(admin.call("protection_status", args()), ok(nullptr));
}

TEST_F(ProviderCommands, AnExpiringOAuthTokenIsRefreshedBeforeUse) {
  // Refresh tokens the fake knows as if it had issued them; its answers rotate them.
  auto script = [&](json oauth) {
    // `seed_refresh` maps a refresh token to its user. `oauth` steers how the fake answers a
    // refresh: the lifetime it states and whether it hands out a new refresh token.
    gitlab.configure({{"client_id", kClient}, {"users", {{kPat, "ana.admin"}}}, {"oauth", oauth},
                      {"seed_refresh", {{"rt-seed-1", "ana.admin"}, {"rt-seed-2", "ana.admin"}}}});
  };
  script({{"lifetime", 7200}});
  auto oauth_connection = [&](std::string access, std::optional<std::string> refresh, std::int64_t expires_in) {
    core::ProviderConnection c;
    c.host = gitlab.host();
    c.username = "ana.admin";
    c.method = "oauth";
    c.access_token = std::move(access);
    c.refresh_token = std::move(refresh);
    // The expiry is stored as an absolute time in seconds; `expires_in` counts from now, and a
    // negative value gives a token that has already run out.
    c.expires_at_s = unix_now_seconds() + expires_in;
    return c;
  };
  auto stored = [&] { return json::parse(admin.stored_connection()); };

  // Two minutes left: used as it is (a personal token stands in, since the fake knows it).
  admin.store_connection(oauth_connection(kPat, "rt-seed-1", 120));
  // This and the next case enclose the threshold: 120 seconds left means no refresh, 60 or
  // slightly less, by the time the command looks, means one.
  EXPECT_EQ(admin.call("protection_status", args()), ok(nullptr));
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + protected_path() + "/main"}));

  // 60 seconds left: refreshed first, stored, then used.
  admin.store_connection(oauth_connection("at-expiring", "rt-seed-1", 60));
  std::size_t from = gitlab.requests().size();
  EXPECT_EQ(admin.call("protection_status", args()), ok(nullptr));
  // Fatal, because the checks below index the log at `from` and `from + 1`. The order matters as
  // well: the new token has to be there before the query is sent.
  ASSERT_EQ(sent(from), (std::vector<std::string>{"POST /oauth/token", "GET " + protected_path() + "/main"}));
  const json refresh = gitlab.requests()[from];
  // The percent escapes are the angle brackets of the fake's placeholder for the refresh token.
  // The form carries the client identifier and no client secret.
  EXPECT_EQ(refresh["body"], std::string("client_id=") + kClient + "&grant_type=refresh_token&refresh_token=%3Crefresh_token%3E");
  // The refresh token in the body is the credential here; the expiring access token is not sent
  // along.
  EXPECT_FALSE(refresh["headers"].contains("Authorization"));
  EXPECT_EQ(refresh["headers"]["Content-Type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(gitlab.requests()[from + 1]["headers"]["Authorization"], "Bearer <oauth>");
  const json renewed = stored();
  EXPECT_NE(renewed["access_token"], "at-expiring");
  // The server replaces the refresh token at each use, so the new one has to be stored with the
  // access token or the next refresh would fail.
  EXPECT_NE(renewed["refresh_token"], "rt-seed-1");
  // The expiry is the current time plus the 7200 seconds from the answer. The margin of 30 covers
  // the time between the refresh and this line.
  EXPECT_NEAR(renewed["expires_at_s"].get<double>(), static_cast<double>(unix_now_seconds() + 7200), 30.0);
  EXPECT_EQ(renewed["method"], "oauth");

  // An answer without refresh token or lifetime keeps the old refresh token and stores no expiry.
  script({{"lifetime", nullptr}, {"refresh", false}});
  admin.store_connection(oauth_connection("at-expiring", "rt-seed-2", -5));
  EXPECT_EQ(admin.call("protection_status", args()), ok(nullptr));
  EXPECT_EQ(stored()["refresh_token"], "rt-seed-2");
  // With no lifetime in the answer the old expiry has to go: left in place, the value from five
  // seconds ago would make each later command refresh again.
  EXPECT_FALSE(stored().contains("expires_at_s"));

  // A refresh GitLab refuses, a missing refresh token or client identifier: sign in again.
  admin.store_connection(oauth_connection("at-expiring", "rt-unknown", 0));
  EXPECT_EQ(admin.call("protection_status", args()), error("provider_reconnect"));
  admin.store_connection(oauth_connection("at-expiring", std::nullopt, 0));
  EXPECT_EQ(admin.call("protection_status", args()), error("provider_reconnect"));
  // The refresh token is the one that worked above, so the missing client identifier is the only
  // thing that differs.
  admin.store_connection(oauth_connection("at-expiring", "rt-seed-2", 0));
  ::unsetenv(kGitLabClientIdVariable.data());
  EXPECT_EQ(admin.call("protection_status", args()), error("provider_reconnect"));
  // The old record is kept as it was, even though the token in it can no longer be used.
  EXPECT_THAT(admin.stored_connection(), HasSubstr("at-expiring")) << "a failed refresh stores nothing";

  // A personal token is never refreshed, whatever its recorded expiry says.
  core::ProviderConnection pat = oauth_connection(kPat, "rt-seed-2", -100);
  // Everything else in the record asks for a refresh: a token past its expiry and a refresh token
  // at hand. Only `method` holds it back.
  pat.method = "pat";
  admin.store_connection(pat);
  from = gitlab.requests().size();
  EXPECT_EQ(admin.call("protection_status", args()), ok(nullptr));
  EXPECT_EQ(sent(from), (std::vector<std::string>{"GET " + protected_path() + "/main"}));
}

// Each row lets the fake answer one request in a prepared way and compares the code that comes
// out. Beyond the code it checks that the request was not repeated and that the stored connection
// stayed the same, even when the failing command was itself an attempt to connect.
TEST_F(ProviderCommands, EveryRefusalOrSilenceBecomesItsCode) {
  enum class Command { connect_pat, protection_status, protect_main };
  struct Row {
    const char* name;
    Command command;
    json failure;  // of the request the command depends on
    json expected;
  };
  const std::string user = "/api/v4/user";
  const std::string branch = protected_path() + "/main";
  auto refuse = [](const std::string& method, const std::string& path, int status, const std::string& body,
                   json headers = json::object()) {
    return json{{"method", method}, {"path", path}, {"status", status}, {"body", body}, {"headers", headers}};
  };
  // The text after the colon is taken from the body: a string `message` as it is, an object
  // `message` as compact JSON, and `error_description` in place of the bare `error`. A body that
  // is empty or no JSON leaves nothing after the colon. Status 400 falls into two codes: a missing
  // permission counts as denied, field errors as a general error.
  const Row rows[] = {
      {"401 REST", Command::connect_pat, refuse("GET", user, 401, R"({"message":"401 Unauthorized"})"),
       error("provider_denied:401 Unauthorized")},
      {"401 OAuth", Command::connect_pat,
       refuse("GET", user, 401, R"({"error":"invalid_token","error_description":"Token was revoked."})"),
       error("provider_denied:Token was revoked.")},
      {"403", Command::connect_pat, refuse("GET", user, 403, R"({"message":"403 Forbidden"})"),
       error("provider_denied:403 Forbidden")},
      {"404", Command::connect_pat, refuse("GET", user, 404, R"({"message":"404 Not found"})"), error("provider_not_found")},
      {"400 permission", Command::connect_pat, refuse("GET", user, 400, R"({"message":"Insufficient Permission"})"),
       error("provider_denied:Insufficient Permission")},
      {"400 field errors", Command::connect_pat, refuse("GET", user, 400, R"({"message":{"name":["is too long"]}})"),
       error(R"(provider_error:{"name":["is too long"]})")},
      {"409", Command::protect_main,
       refuse("POST", protected_path(), 409, R"({"message":"Protected branch 'main' already exists"})"),
       error("provider_error:Protected branch 'main' already exists")},
      {"422 empty", Command::connect_pat, refuse("GET", user, 422, ""), error("provider_error:")},
      {"429 with Retry-After, not retried", Command::protection_status,
       refuse("GET", branch, 429, R"({"message":"Retry later"})", {{"Retry-After", "7"}}),
       error("provider_rate_limited:7")},
      {"429 with Retry-After as a date", Command::connect_pat,
       refuse("GET", user, 429, R"({"message":"Retry later"})", {{"Retry-After", "Fri, 01 Jan 2100 00:00:00 GMT"}}),
       json::object()},  // the seconds until then: checked below
      {"429 without Retry-After", Command::protect_main, refuse("GET", branch, 429, R"({"message":"Retry later"})"),
       error("provider_rate_limited")},
      {"500", Command::protection_status, refuse("GET", branch, 500, R"({"message":"500 Internal Server Error"})"),
       error("provider_error:500 Internal Server Error")},
      {"502 page", Command::connect_pat, refuse("GET", user, 502, "<html>Bad gateway</html>"), error("provider_error:")},
      {"undecodable success", Command::connect_pat, refuse("GET", user, 200, R"({"name":"no user name"})"),
       error("error decoding response body")},
      {"undecodable protection", Command::protection_status, refuse("GET", branch, 200, R"({"allow_force_push":null})"),
       error("error decoding response body")},
      {"not protected", Command::protection_status, refuse("GET", branch, 404, R"({"message":"x"})"), ok(nullptr)},
      {"connection closed", Command::connect_pat, json{{"method", "GET"}, {"path", user}, {"drop", true}},
       error("provider_unreachable")},
      {"silence", Command::protection_status, json{{"method", "GET"}, {"path", branch}, {"silent", true}},
       error("provider_unreachable")},
  };
  // The two protection commands need a connection, and the unchanged record can only be checked if
  // there is one.
  ASSERT_EQ(connect_pat(admin, kPat)["ok"]["connected"], true);
  const std::string connected = admin.stored_connection();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gitlab.configure({{"client_id", kClient}, {"users", {{kPat, "ana.admin"}}}, {"failures", {row.failure}}});
    // Measured anew for each row, because the fake's log grows across the whole table.
    const std::size_t from = gitlab.requests().size();
    json answer;
    switch (row.command) {
      case Command::connect_pat: answer = connect_pat(admin, kPat); break;
      case Command::protection_status: answer = admin.call("protection_status", args()); break;
      case Command::protect_main: answer = admin.call("protect_main", args()); break;
    }
    // An empty expectation marks the row whose answer depends on the clock. The given date is
    // 4,102,444,800 in Unix seconds; with the clock at 1,800,000,000 the answer would be
    // 2,302,444,800, above the bound below. Such a number does not fit into a 32-bit `int`, hence
    // `stoll`.
    if (row.expected.empty()) {
      const std::string code = answer.value("error", "");
      ASSERT_THAT(code, testing::StartsWith("provider_rate_limited:"));
      EXPECT_GT(std::stoll(code.substr(code.find(':') + 1)), 2'000'000'000LL) << code;
    } else {
      EXPECT_EQ(answer, row.expected);
    }
    // Written in the same form as the entries of `sent`, so that the two can be compared directly.
    const std::string failing = row.failure["method"].get<std::string>() + " " + row.failure["path"].get<std::string>();
    // libcurl sends once more, on a fresh connection, when a reused one closes before any answer
    // byte: the transport's own step, not a retry of ours.
    const bool dropped = row.failure.value("drop", false);
    // Only the failing request is counted. In the 409 row the command sends a query before its
    // POST, and that query must not disturb the count.
    EXPECT_EQ(std::ranges::count(sent(from), failing), dropped ? 2 : 1) << "sent once, never retried";
    EXPECT_EQ(admin.stored_connection(), connected);
  }
}

}  // namespace
}  // namespace tarvo::app
