// A request with an effect is sent once. The stateful account service carries each request out
// and then closes the connection without a word of answer, as when a line breaks after the
// service acted; the connection before it was kept alive, so an HTTP layer that quietly sends
// again on a fresh one would double the effect (two invitations, two e-mails). The command must
// answer `backend_unreachable`, and the service must have seen the request exactly once.

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/account_device.hpp"
#include "support/account_service.hpp"

namespace tarvo::app {
namespace {

using nlohmann::json;
using test::AccountService;
using test::Device;
using test::error;
using test::kAna;
using test::ok;
using test::requests_to;

constexpr const char* kBen = "ben@northwind.test";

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
  const char* kCleo = "cleo@northwind.test";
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

}  // namespace
}  // namespace tarvo::app
