// A request with an effect is sent once. The stateful account service carries each request out
// and then closes the connection without a word of answer, as when a line breaks after the
// service acted; the connection before it was kept alive, so an HTTP layer that quietly sends
// again on a fresh one would double the effect (two invitations, two e-mails). The command must
// answer `backend_unreachable`, and the service must have seen the request exactly once. The
// same holds for GitLab, whose commands answer `provider_unreachable`.

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/accounts/session_store.hpp"
#include "net/http_client.hpp"
#include "provider/gitlab_settings.hpp"
#include "trust/signing/device_key.hpp"
#include "support/account_device.hpp"
#include "support/account_service.hpp"
#include "support/command_harness.hpp"
#include "support/fake_gitlab.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AccountService;
using test::Device;
using test::error;
using test::kAna;
using test::kBen;
using test::kCleo;
using test::ok;
using test::requests_to;

std::size_t mails(const AccountService& service, const std::string& to, const std::string& kind) {
  std::size_t n = 0;
  for (const json& mail : service.mailbox()) n += mail.value("to", "") == to && mail.value("kind", "") == kind;
  return n;
}

struct Dropped {
  AccountService& service;
  Device& device;

  // Arms the service to lose the answer of the next `method` request to `path` (a regular
  // expression), runs the command, and checks the answer and that one request went out.
  json once(const std::string& method, const std::string& path, const std::string& command, const json& args,
            const json& answer = error("backend_unreachable")) {
    service.control("drop", {{"method", method}, {"path", path}});
    const std::size_t from = service.request_count();
    const json got = device.call(command, args);
    EXPECT_EQ(got, answer) << command;
    std::size_t sent = 0;
    const auto all = service.requests();
    const std::regex pattern(path);
    for (std::size_t i = from; i < all.size(); ++i) {
      sent += all[i]["method"] == method && std::regex_match(all[i]["path"].get<std::string>(), pattern);
    }
    EXPECT_EQ(sent, 1u) << command << ": " << method << " " << path;
    return got;
  }
};

TEST(RequestsWithAnEffect, ALostAnswerLeavesOneEffectAndTheCommandSaysUnreachable) {
  AccountService service;
  Device admin(service);
  Dropped dropped{service, admin};

  // A request before any of them leaves a kept-alive connection behind.
  ASSERT_EQ(admin.call("request_login_code", {{"email", "nobody@northwind.test"}, {"locale", "en"}}), ok(nullptr));

  dropped.once("POST", "/v1/companies", "enable_accounts", {{"email", kAna}, {"locale", "en"}});
  EXPECT_EQ(mails(service, kAna, "code"), 1u);
  dropped.once("POST", "/v1/auth/code/request", "request_login_code", {{"email", kAna}, {"locale", "en"}});
  EXPECT_EQ(mails(service, kAna, "code"), 2u);
  // The service took the code and made a session that never arrived; a new code signs in.
  dropped.once("POST", "/v1/auth/code/verify", "verify_login_code", {{"email", kAna}, {"code", service.last_code(kAna)}});
  EXPECT_EQ(admin.call("accounts_status", json::object())["ok"]["signed_in"], false);
  ASSERT_TRUE(admin.sign_in(kAna).contains("ok"));
  const std::string company_id = admin.call("accounts_status", json::object())["ok"]["binding"]["company_id"];

  dropped.once("POST", "/v1/devices/keys", "attest_identity", json::object());

  dropped.once("POST", "/v1/invites", "invite_member", {{"name", "Ben Buyer"}, {"email", kBen}, {"role", "author"}, {"locale", "en"}});
  EXPECT_EQ(mails(service, kBen, "invite"), 1u);
  const json invites = admin.call("list_invites", json::object());
  ASSERT_EQ(invites["ok"].size(), 1u) << invites;
  dropped.once("DELETE", "/v1/invites/.*", "cancel_invite", {{"inviteId", invites["ok"][0]["id"]}});
  EXPECT_EQ(admin.call("list_invites", json::object()), ok(json::array()));

  const json credential = {{"url", "https://127.0.0.1:9/northwind/qms.git"}, {"username", "team"}, {"secret", "tok-1"}};
  dropped.once("PUT", "/v1/companies/repo-credential", "store_shared_credential", credential);
  EXPECT_EQ(admin.call("shared_credential_status", json::object())["ok"]["present"], true);
  dropped.once("DELETE", "/v1/companies/repo-credential", "remove_shared_credential", json::object());
  EXPECT_EQ(admin.call("shared_credential_status", json::object())["ok"]["present"], false);

  const json ben = service.control("account", {{"email", kBen}, {"name", "Ben Buyer"}, {"role", "author"}, {"companyId", company_id}});
  // Offboarding refuses an e-mail the roster does not hold, so Ben's device is on it.
  {
    test::TempDir key_dir;
    const fs::path key = key_dir / "ben";
    ASSERT_EQ(test::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}).exit_code, 0);
    const std::string text = test::read_file(key.string() + ".pub");
    json roster = admin.roster();
    roster.push_back({{"name", "Ben Buyer"},
                      {"role", "author"},
                      {"email", kBen},
                      {"public_key", text.substr(0, text.find(' ', text.find(' ') + 1))}});
    test::write_file(admin.repo() / ".tarvo-signers.json", roster.dump(2));
  }
  dropped.once("POST", "/v1/companies/members/.*/deactivate", "offboard_account",
               {{"accountId", ben["accountId"]}, {"email", kBen}, {"name", "Ben Buyer"}, {"effective", "2026-03-10"},
                {"forCause", false}});
  const json members = admin.call("list_members", json::object());
  for (const json& member : members["ok"]) {
    if (member["email"] == kBen) {
      EXPECT_EQ(member["status"], "deactivated");
    }
  }

  // A passkey removed, on the device of an account that has one.
  service.control("account", {{"email", kCleo}, {"name", "Cleo"}, {"role", "author"}, {"companyId", company_id}, {"passkeys", 1}});
  Device cleo(service);
  ASSERT_TRUE(cleo.sign_in(kCleo).contains("ok"));
  const json passkeys = cleo.call("account_credentials", json::object())["ok"]["passkeys"];
  ASSERT_EQ(passkeys.size(), 1u);
  Dropped{service, cleo}.once("DELETE", "/v1/me/passkeys/.*", "remove_passkey", {{"credentialId", passkeys[0]["id"]}});
  EXPECT_EQ(cleo.call("account_credentials", json::object())["ok"]["passkeys"], json::array());

  // The local session ends whatever the service answers.
  dropped.once("POST", "/v1/auth/signout", "account_sign_out", json::object(), ok(nullptr));
  EXPECT_EQ(admin.call("accounts_status", json::object())["ok"]["signed_in"], false);
}

// The passkey hand-off: its start (a hand-off the service keeps) and its exchange (a session the
// service makes) each go out once; the device is not signed in after a lost exchange, and a
// new attempt signs in.
TEST(RequestsWithAnEffect, APasskeyHandOffIsStartedAndExchangedOnce) {
  AccountService service;
  service.control("account", {{"email", kAna}, {"name", "Ana Admin"}, {"companyName", "Northwind Tools"}, {"passkeys", 1}});
  Device device(service, Device::pressing("Use the passkey of " + std::string(kAna)));
  Dropped dropped{service, device};
  ASSERT_EQ(device.call("request_login_code", {{"email", "nobody@northwind.test"}, {"locale", "en"}}), ok(nullptr));

  dropped.once("POST", "/v1/auth/browser/start", "begin_passkey_signin", {{"locale", "en"}});
  EXPECT_EQ(device.opened(), "") << "no browser for a hand-off whose start went unanswered";
  EXPECT_TRUE(requests_to(service, "/v1/auth/browser/exchange").empty());

  dropped.once("POST", "/v1/auth/browser/exchange", "begin_passkey_signin", {{"locale", "en"}});
  EXPECT_EQ(device.call("accounts_status", json::object())["ok"]["signed_in"], false);

  const json again = device.call("begin_passkey_signin", {{"locale", "en"}});
  EXPECT_EQ(again["ok"]["email"], kAna) << again;
  EXPECT_EQ(device.call("accounts_status", json::object())["ok"]["signed_in"], true);
  EXPECT_EQ(requests_to(service, "/v1/auth/browser/start").size(), 3u);
  EXPECT_EQ(requests_to(service, "/v1/auth/browser/exchange").size(), 2u);
}

// GitLab carries the request out and the line breaks before its answer: the removal of a
// protection of `main` that must be replaced (read back, then set), and the refresh of an expiring OAuth token (GitLab
// spends the refresh token and issues new ones the program never receives).
TEST(RequestsWithAnEffect, GitLabRequestsWhoseAnswerIsLostAreSentOnce) {
  constexpr const char* kClient = "5f1e7c0d2b9a4e6f8c3d1a0b7e9f2c4d6a8b0c1d3e5f7a9b2c4d6e8f0a1b3c5d";
  constexpr const char* kPat = "glpat-ana-personal-0001";
  constexpr const char* kProject = "quality/handbook";
  const std::string branches = "/api/v4/projects/quality%2Fhandbook/protected_branches";
  trust_http_test_certificate_authority(test::test_ca_file());
  ::setenv(kGitLabClientIdVariable.data(), kClient, 1);
  test::FakeGitLab gitlab;
  test::TempDir dir;
  const fs::path repo = dir / "qms";
  test::CommandHarness admin;
  const json args = {{"repoPath", repo.string()}};
  ASSERT_TRUE(admin.call("create_repository", {{"path", repo.string()}, {"companyName", "Acme"}, {"yourName", "Ana"}})
                  .contains("ok"));
  ASSERT_EQ(test::run({"git", "-C", repo.string(), "remote", "add", "origin", gitlab.remote_url(kProject)}).exit_code, 0);
  const json users = {{kPat, "ana.admin"}};
  int armed = 0;  // the fake counts firings by id
  const auto lose_next = [&](const std::string& method, const std::string& path) {
    gitlab.configure({{"client_id", kClient},
                      {"users", users},
                      {"seed_refresh", {{"rt-seed-1", "ana.admin"}}},
                      {"failures", {{{"id", "lost-" + std::to_string(++armed)}, {"method", method}, {"path", path},
                                     {"drop_after", true}, {"times", 1}}}}});
  };
  const auto count = [&](std::size_t from, const std::string& method, const std::string& path) {
    std::size_t n = 0;
    const auto all = gitlab.requests();
    for (std::size_t i = from; i < all.size(); ++i) n += all[i]["method"] == method && all[i]["path"] == path;
    return n;
  };

  // A protection that lets force pushes through is removed before the right one is set.
  gitlab.configure({{"client_id", kClient}, {"users", users}});
  ASSERT_EQ(admin.call("connect_gitlab_pat", {{"repoPath", repo.string()}, {"token", kPat}})["ok"]["connected"], true);
  HttpRequest weak;
  weak.method = "POST";
  weak.url = gitlab.url() + branches;
  weak.headers = {"Authorization: Bearer " + std::string(kPat), "Content-Type: application/json"};
  weak.body = R"({"name":"main","push_access_level":40,"merge_access_level":40,"allow_force_push":true})";
  ASSERT_EQ(account_http_client().send(weak)->status, 201);
  lose_next("DELETE", branches + "/main");
  std::size_t from = gitlab.requests().size();
  // What GitLab holds is read back: the removal went through, so the protection is set.
  EXPECT_EQ(admin.call("protect_main", args)["ok"]["force_push_blocked"], true);
  EXPECT_EQ(count(from, "DELETE", branches + "/main"), 1u);
  EXPECT_EQ(count(from, "POST", branches), 1u);
  EXPECT_EQ(gitlab.state()["protected"][kProject]["allow_force_push"], false);

  // An OAuth connection a minute from its end is refreshed before use.
  core::ProviderConnection expiring;
  expiring.host = gitlab.host();
  expiring.username = "ana.admin";
  expiring.method = "oauth";
  expiring.access_token = "at-expiring";
  expiring.refresh_token = "rt-seed-1";
  expiring.expires_at_s = unix_now_seconds() + 60;
  ASSERT_TRUE(core::AccountRecords(admin.credentials).save_provider_connection(expiring));
  lose_next("POST", "/oauth/token");
  from = gitlab.requests().size();
  EXPECT_EQ(admin.call("protection_status", args), json({{"error", "provider_unreachable"}}));
  EXPECT_EQ(count(from, "POST", "/oauth/token"), 1u);
  EXPECT_EQ(gitlab.requests().size(), from + 1) << "the protection was not asked with a token that never came";
  const auto stored = admin.credentials.read(core::kCredentialService, core::kProviderConnectionAccount);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(json::parse(**stored)["refresh_token"], "rt-seed-1") << "nothing of the lost answer is stored";
  // GitLab spent that refresh token: the next use asks for a new sign-in, once.
  from = gitlab.requests().size();
  EXPECT_EQ(admin.call("protection_status", args), json({{"error", "provider_reconnect"}}));
  EXPECT_EQ(count(from, "POST", "/oauth/token"), 1u);
  ::unsetenv(kGitLabClientIdVariable.data());
}

}  // namespace
}  // namespace tarvo::app
