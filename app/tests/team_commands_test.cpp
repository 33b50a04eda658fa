// The team commands through the testing driver against the stateful account service: binding a
// company (created at the service, bound by the administrator's code sign-in), invitations with
// the verified-domain rule, the member list, and the shared repository credential with the
// storing device connected to the company remote.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/account_device.hpp"
#include "support/account_service.hpp"
#include "support/https_remote.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

using nlohmann::json;
using test::AccountService;
using test::Device;
using test::error;
using test::kAna;
using test::kBen;
using test::kCleo;
using test::ok;
using test::requests_to;

// Sends team commands from one device and checks both the answer and what the account service
// recorded, so that a refusal can be shown to have sent nothing: the request count is noted before
// the refused calls and compared after them. The first test walks the whole path in order, since
// creating the company mails the code, the code binds the repository, and only then do invitations
// and lists work. The other two register the account directly at the service and sign in, then
// test the shared credential and the loss of rights by role or by revocation.
TEST(TeamCommands, BindTheCompanyInviteAndListMembers) {
  AccountService service;
  Device device(service);

  // Only an administrator of an unbound repository with a company name creates the company.
  const json created = device.call("enable_accounts", {{"email", " Ana@Northwind.test "}, {"locale", "de"}});
  ASSERT_TRUE(created.contains("ok")) << created;
  auto sent = requests_to(service, "/v1/companies");
  ASSERT_EQ(sent.size(), 1u);
  // The address arrives trimmed and lower-cased, and the two names come from the repository, as
  // the call does not pass them. The body is compared as text, which works because nlohmann::json
  // writes object keys in sorted order.
  EXPECT_EQ(sent[0]["body"], json({{"adminName", "Ana Admin"}, {"email", kAna}, {"locale", "de"},
                                   {"name", "Northwind Tools"}}).dump());
  EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
  // Creating the company at the service does not bind the repository yet. That is why the repeated
  // call is answered by the service's email_taken, while the same call after the code sign-in gets
  // accounts_already_bound.
  EXPECT_FALSE(device.company().contains("accounts"));
  EXPECT_EQ(device.call("enable_accounts", {{"email", kAna}, {"locale", "de"}}), error("email_taken"));

  // The code the service mailed binds the repository.
  EXPECT_EQ(device.call("verify_login_code", {{"email", kAna}, {"code", service.last_code(kAna)}})["ok"]["company_id"],
            created["ok"]);
  EXPECT_EQ(device.company()["accounts"]["company_id"], created["ok"]);
  EXPECT_EQ(device.call("enable_accounts", {{"email", kAna}, {"locale", "de"}}), error("accounts_already_bound"));

  // Invitations: sent trimmed and lower-cased; once a domain is verified, only to it.
  EXPECT_EQ(device.call("invite_member", {{"name", " Ben Buyer "}, {"email", "Ben@Northwind.TEST"}, {"role", "author"},
                                          {"locale", "en"}}),
            ok(nullptr));
  EXPECT_EQ(requests_to(service, "/v1/invites").back()["body"],
            json({{"email", kBen}, {"locale", "en"}, {"name", "Ben Buyer"}, {"role", "author"}}).dump());
  json settings = device.company();
  // The domain is stored with a capital letter and an address below uses NORTHWIND, so the
  // comparison must ignore case on both sides. The file is changed in the working tree without a
  // commit.
  settings["domains"] = json::array({{{"domain", "Northwind.test"}, {"verified_at", "2026-01-05"}}});
  test::write_file(device.repo() / ".tarvo-company.json", settings.dump(2));
  const std::size_t before = service.request_count();
  // A subdomain, a trailing dot, a second @ and no domain at all: matching only the end of the
  // address, or only the part after the last @, would let some of these through.
  for (const char* address : {"cleo@mail.northwind.test", "cleo@northwind.test.", "cleo@x@northwind.test", "cleo"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(device.call("invite_member", {{"name", "Cleo"}, {"email", address}, {"role", "author"}, {"locale", "en"}}),
              error("invite_domain_not_allowed"));
  }
  // The four refusals were decided on the device, before any request went out.
  EXPECT_EQ(service.request_count(), before);
  EXPECT_EQ(device.call("invite_member", {{"name", "Cleo"}, {"email", "cleo@NORTHWIND.test"}, {"role", "reviewer"},
                                          {"locale", "en"}}),
            ok(nullptr));

  const json invites = device.call("list_invites", json::object())["ok"];
  ASSERT_EQ(invites.size(), 2u);
  // Two invitations made within one second may come in either order.
  const bool ben_first = invites[0]["email"] == kBen;
  const json& ben = invites[ben_first ? 0 : 1];
  const json& cleo = invites[ben_first ? 1 : 0];
  EXPECT_EQ(ben["email"], kBen);
  EXPECT_EQ(cleo["email"], kCleo);
  EXPECT_EQ(cleo["role"], "reviewer");
  EXPECT_GT(ben["expires_at_s"].get<std::int64_t>(), ben["created_at_s"].get<std::int64_t>());
  EXPECT_EQ(device.call("cancel_invite", {{"inviteId", cleo["id"]}}), ok(nullptr));
  // The slash in the id must travel as %2F. Sent as it is, it would split the id into two path
  // segments and address something else; the next check finds the request under the escaped path.
  EXPECT_EQ(device.call("cancel_invite", {{"inviteId", "a/b"}}), error("not_found"));
  EXPECT_EQ(requests_to(service, "/v1/invites/a%2Fb").size(), 1u);
  EXPECT_EQ(device.call("list_invites", json::object())["ok"].size(), 1u);
  // The member's id is not known beforehand, so it is taken from a second call and the other
  // fields are compared literally. Ben, who is only invited, must not appear.
  EXPECT_EQ(device.call("list_members", json::object()),
            ok(json::array({{{"id", device.call("list_members", json::object())["ok"][0]["id"]}, {"name", "Ana Admin"},
                             {"email", kAna}, {"role", "admin"}, {"status", "active"}}})));
}

// The remote accepts the same token that is stored as the shared secret, so the later sync shows
// that storing it also equipped this device. The role is lowered only at the end, because storing
// and removing need the administrator's rights.
TEST(TeamCommands, SharedCredentialIsStoredConnectsThisDeviceAndIsRemoved) {
  AccountService service;
  test::HttpsRemote remote("tok-team");
  service.control("account", {{"email", kAna}, {"name", "Ana Admin"}, {"companyName", "Northwind Tools"}});
  Device device(service);
  EXPECT_EQ(device.call("shared_credential_status", json::object()), error("unauthorized"));
  ASSERT_TRUE(device.sign_in(kAna).contains("ok"));
  // With nothing stored the answer still has all its fields, set to null, rather than leaving them
  // out.
  EXPECT_EQ(device.call("shared_credential_status", json::object()),
            ok({{"present", false}, {"url", nullptr}, {"updated_at", nullptr}, {"updated_by", nullptr},
                {"provider", nullptr}, {"provider_token_id", nullptr}, {"provider_expires_at", nullptr}}));

  // The address and the user name are sent with stray spaces and a newline; the recorded body
  // below must hold them trimmed.
  EXPECT_EQ(device.call("store_shared_credential", {{"url", " " + remote.url() + "\n"}, {"username", " qm-bot "},
                                                    {"secret", "tok-team"}}),
            ok(nullptr));
  const auto put = requests_to(service, "/v1/companies/repo-credential");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0]["method"], "PUT");
  EXPECT_EQ(put[0]["body"], json({{"secret", "tok-team"}, {"url", remote.url()}, {"username", "qm-bot"}}).dump());
  // Storing the credential also sets origin in this device's repository, which the test had not
  // done itself.
  EXPECT_EQ(device.git({"remote", "get-url", "origin"}), remote.url());
  const json status = device.call("shared_credential_status", json::object())["ok"];
  EXPECT_EQ(status["present"], true);
  EXPECT_EQ(status["url"], remote.url());
  EXPECT_EQ(status["updated_by"], kAna);
  // The whole answer is searched as text, so the secret may not appear in any field.
  EXPECT_EQ(status.dump().find("tok-team"), std::string::npos);
  // The device syncs with it.
  EXPECT_TRUE(device.call("sync_now", json::object()).contains("ok"));

  EXPECT_EQ(device.call("remove_shared_credential", json::object()), ok(nullptr));
  EXPECT_EQ(device.call("shared_credential_status", json::object())["ok"]["present"], false);
  // Removal concerns the credential at the service: origin stays as it was.
  EXPECT_EQ(device.git({"remote", "get-url", "origin"}), remote.url());

  // Rights: an approver stores and removes nothing, and sends nothing.
  const std::string key = device.roster()[0]["public_key"];
  // The first roster entry is this device's own key, so the device lowers its own role and the
  // calls below run as an approver.
  ASSERT_TRUE(device.call("set_signer_role", {{"publicKey", key}, {"role", "approver"}}).contains("ok"));
  const std::size_t before = service.request_count();
  EXPECT_EQ(device.call("store_shared_credential", {{"url", remote.url()}, {"username", "u"}, {"secret", "s"}}),
            error("cannot_manage"));
  EXPECT_EQ(device.call("remove_shared_credential", json::object()), error("cannot_manage"));
  EXPECT_EQ(device.call("invite_member", {{"name", "D"}, {"email", "d@x.test"}, {"role", "author"}, {"locale", "en"}}),
            error("cannot_manage"));
  EXPECT_EQ(device.call("enable_accounts", {{"email", kAna}, {"locale", "en"}}), error("cannot_manage"));
  EXPECT_EQ(service.request_count(), before);
}

// A key revoked for cause keeps no rights, an administrator's neither: the company's
// administration at the account service refuses it as the repository's commands do, and sends
// nothing.
TEST(TeamCommands, ARevokedAdministratorAdministersNothing) {
  AccountService service;
  service.control("account", {{"email", kAna}, {"name", "Ana Admin"}, {"companyName", "Northwind Tools"}});
  Device device(service);
  ASSERT_TRUE(device.sign_in(kAna).contains("ok"));

  std::string roster = test::read_file(device.repo() / ".tarvo-signers.json");
  const std::string role = "\"role\": \"admin\"";
  // The position found is used in the replace below, which would throw if the text were missing.
  ASSERT_NE(roster.find(role), std::string::npos) << roster;
  // The role stays "admin" and only the revocation date is added behind it, so the refusals below
  // cannot come from a lower role.
  roster.replace(roster.find(role), role.size(), role + ", \"revoked_at\": \"2024-02-15\"");
  test::write_file(device.repo() / ".tarvo-signers.json", roster);
  device.git({"commit", "-q", "-am", "Revoke Ana"});
  // The revocation counts once an administrator signs it.
  json listed = json::array();
  const json refused = device.call("refused_changes", json::object());
  // Collects only the changes still waiting for a decision; an entry without the "outstanding"
  // field counts as not waiting.
  for (const json& change : refused["ok"]) {
    if (change.value("outstanding", false)) listed.push_back(change["commit"]);
  }
  ASSERT_TRUE(device.call("accept_refused_changes", {{"commits", listed}})["ok"].is_string());
  // Makes sure the revocation is in force before the commands are tried, otherwise they would be
  // tested with a valid administrator.
  ASSERT_TRUE(device.roster()[0].contains("revoked_at"));

  const std::size_t before = service.request_count();
  // The sign-in from above still stands, so the refusals must come from the key. The expected
  // key_revoked also differs from the cannot_manage an approver gets.
  const struct {
    const char* command;
    json args;
  } cases[] = {
      {"enable_accounts", {{"email", kAna}, {"locale", "en"}}},
      {"invite_member", {{"name", "Dora"}, {"email", "dora@northwind.test"}, {"role", "author"}, {"locale", "en"}}},
      {"store_shared_credential", {{"url", "https://git.northwind.test/qms.git"}, {"username", "u"}, {"secret", "s"}}},
      {"remove_shared_credential", json::object()},
      {"offboard_account",
       {{"accountId", "acc-1"}, {"email", kBen}, {"name", "Ben Buyer"}, {"effective", "2026-03-01"},
        {"forCause", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(device.call(c.command, c.args), error("key_revoked"));
  }
  EXPECT_EQ(service.request_count(), before);
}

}  // namespace
}  // namespace tarvo::app
