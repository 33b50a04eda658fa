// The account commands through the testing driver (tarvo-invoke-testing) against the stateful
// account service (scripts/account-service) on 127.0.0.1: sign-in by code and its binding
// commit, the device key's attestation, the five account states, sign-out, passkeys through
// headless Chromium and the loopback listener, the credentials overview, and the refusal of an
// address the program does not know. What was sent is judged from the service's request log.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/account_device.hpp"
#include "support/account_service.hpp"
#include "support/https_remote.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AccountService;
using test::Device;
using test::error;
using test::kAna;
using test::kBen;
using test::ok;
using test::requests_to;

json account_of(const std::string& email, const std::string& name, const std::string& role, const json& created,
                int passkeys = 0) {
  return {{"name", name}, {"email", email}, {"role", role}, {"company_id", created["companyId"]},
          {"company_name", "Northwind Tools"}, {"passkeys", passkeys}};
}

TEST(AccountSignIn, ByCodeRefusesBadCodesThenBindsAndAttests) {
  AccountService service;
  const json created = service.control("account", {{"email", kAna}, {"name", "Ana Admin"}, {"companyName", "Northwind Tools"}});
  Device device(service);

  // The address is sent trimmed and lower-cased, without a bearer.
  EXPECT_EQ(device.call("request_login_code", {{"email", "  Ana@Northwind.TEST "}, {"locale", "de"}}), ok(nullptr));
  auto sent = requests_to(service, "/v1/auth/code/request");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], R"({"email":"ana@northwind.test","locale":"de"})");
  EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
  const std::string code = service.last_code(kAna);
  ASSERT_EQ(code.size(), 6u);

  const auto status = [&] { return device.call("accounts_status", json::object())["ok"]; };
  // A wrong code, then an expired one: refused, nothing stored.
  EXPECT_EQ(device.call("verify_login_code", {{"email", kAna}, {"code", "000000x"}}), error("code_invalid"));
  EXPECT_EQ(status()["signed_in"], false);
  service.control("expire-codes", {{"email", kAna}});
  EXPECT_EQ(device.call("verify_login_code", {{"email", kAna}, {"code", code}}), error("code_invalid"));
  // Too many attempts: even the right code is refused afterwards.
  device.call("request_login_code", {{"email", kAna}, {"locale", "en"}});
  const std::string third = service.last_code(kAna);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(device.call("verify_login_code", {{"email", kAna}, {"code", "wrong"}}), error("code_invalid"));
  }
  EXPECT_EQ(device.call("verify_login_code", {{"email", kAna}, {"code", third}}), error("rate_limited"));
  EXPECT_EQ(status()["signed_in"], false);
  const std::size_t before_binding = device.subjects().size();

  // The right code, typed with blanks: the account, a binding commit, then the attestation.
  device.call("request_login_code", {{"email", kAna}, {"locale", "en"}});
  const std::size_t log_before = service.request_count();
  EXPECT_EQ(device.call("verify_login_code", {{"email", " ANA@northwind.test"}, {"code", " " + service.last_code(kAna) + "\t"}}),
            ok(account_of(kAna, "Ana Admin", "admin", created)));
  const auto verify = requests_to(service, "/v1/auth/code/verify", log_before);
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(verify[0]["body"], json({{"code", service.last_code(kAna)}, {"deviceLabel", "Ana Admin (linux)"},
                                     {"email", kAna}}).dump());
  EXPECT_FALSE(verify[0]["headers"].contains("authorization"));
  const auto keys = requests_to(service, "/v1/devices/keys", log_before);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]["bearer"], "session");
  const json key_body = json::parse(keys[0]["body"].get<std::string>());
  EXPECT_EQ(keys[0]["body"], json({{"label", "Ana Admin (linux)"}, {"publicKey", key_body["publicKey"]}}).dump());

  const auto subjects = device.subjects();
  ASSERT_EQ(subjects.size(), before_binding + 2);
  EXPECT_EQ(subjects[1], "Update company settings");
  EXPECT_EQ(subjects[0], "Attach account identity");
  EXPECT_EQ(device.company()["accounts"], json({{"company_id", created["companyId"]}, {"api_base", service.url()}}));
  const json entry = device.roster()[0];
  EXPECT_EQ(entry["email"], kAna);
  EXPECT_EQ(json::parse(entry["attestation"]["payload"].get<std::string>())["public_key"], key_body["publicKey"]);
  EXPECT_EQ(device.call("list_signers", json::object())["ok"][0]["assurance"], "attested");
  EXPECT_EQ(device.git({"status", "--porcelain"}), "");
  test::expect_fsck_strict(device.repo());

  // A second sign-in binds nothing again, and the same attestation changes nothing.
  EXPECT_TRUE(device.sign_in(kAna).contains("ok"));
  EXPECT_EQ(device.subjects().size(), before_binding + 2);
  EXPECT_EQ(device.call("attest_identity", json::object()), ok(false));
}

TEST(AccountSignIn, OnlyAnAdministratorBindsAndOnlyAGenuineAttestationIsStored) {
  AccountService service;
  service.control("account", {{"email", kAna}, {"name", "Ana Admin"}, {"companyName", "Northwind Tools"}});

  {  // An approver: signed in, but no binding, so no attestation can be stored either.
    Device device(service);
    const std::string key = device.roster()[0]["public_key"];
    ASSERT_TRUE(device.call("set_signer_role", {{"publicKey", key}, {"role", "approver"}}).contains("ok"));
    const std::size_t commits = device.subjects().size();
    EXPECT_TRUE(device.sign_in(kAna).contains("ok"));
    EXPECT_EQ(device.subjects().size(), commits);
    EXPECT_FALSE(device.company().contains("accounts"));
    EXPECT_EQ(device.call("attest_identity", json::object()), error("attestation_invalid"));
    EXPECT_EQ(device.subjects().size(), commits);
  }
  {  // A device that trusts another issuer: the service's attestation counts as forged.
    Device device(service, Device::distrusting());
    EXPECT_TRUE(device.sign_in(kAna).contains("ok"));
    const auto subjects = device.subjects();
    EXPECT_EQ(subjects[0], "Update company settings");  // bound, but nothing attached
    EXPECT_FALSE(device.roster()[0].contains("attestation"));
    EXPECT_EQ(device.call("attest_identity", json::object()), error("attestation_invalid"));
    EXPECT_EQ(device.subjects(), subjects);
    EXPECT_EQ(device.git({"status", "--porcelain"}), "");
  }
}

TEST(AccountStatus, AnswersEachStateAndSignsOut) {
  AccountService service;
  const json created = service.control("account", {{"email", kAna}, {"name", "Ana Admin"}, {"companyName", "Northwind Tools"}});
  service.control("account", {{"email", kBen}, {"name", "Ben Buyer"}, {"role", "author"},
                              {"companyId", created["companyId"]}});
  Device device(service);
  const auto status = [&] { return device.call("accounts_status", json::object()); };
  const auto state = [](bool signed_in, bool offline, bool deactivated, const json& account, const json& name,
                        const json& email, const json& binding) {
    return ok({{"binding", binding}, {"signed_in", signed_in}, {"offline", offline}, {"deactivated", deactivated},
               {"account", account}, {"cached_name", name}, {"cached_email", email}});
  };

  // Signed out: nothing is sent.
  EXPECT_EQ(status(), state(false, false, false, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(requests_to(service, "/v1/me").empty());

  ASSERT_TRUE(device.sign_in(kAna).contains("ok"));
  const json binding = {{"company_id", created["companyId"]}, {"api_base", service.url()}};
  EXPECT_EQ(status(), state(true, false, false, account_of(kAna, "Ana Admin", "admin", created), "Ana Admin", kAna, binding));
  EXPECT_EQ(requests_to(service, "/v1/me").back()["bearer"], "session");

  // Expired: the session is removed and the next status sends nothing.
  service.control("expire-sessions", {{"email", kAna}});
  EXPECT_EQ(status(), state(false, false, false, nullptr, nullptr, nullptr, binding));
  const std::size_t me_requests = requests_to(service, "/v1/me").size();
  EXPECT_EQ(status(), state(false, false, false, nullptr, nullptr, nullptr, binding));
  EXPECT_EQ(requests_to(service, "/v1/me").size(), me_requests);

  // Another account of the company does not sign in on a device whose entry names Ana: its
  // new session is ended at the service at once.
  EXPECT_EQ(device.sign_in(kBen), error("signin_other_account"));
  EXPECT_EQ(status(), state(false, false, false, nullptr, nullptr, nullptr, binding));
  const std::size_t ended = requests_to(service, "/v1/auth/signout").size();
  EXPECT_EQ(ended, 1u);

  // Sign-out tells the service, then the session is gone.
  ASSERT_TRUE(device.sign_in(kAna).contains("ok"));
  EXPECT_EQ(device.call("account_sign_out", json::object()), ok(nullptr));
  EXPECT_EQ(requests_to(service, "/v1/auth/signout").back()["bearer"], "session");
  EXPECT_EQ(status()["ok"]["signed_in"], false);
  EXPECT_EQ(device.call("account_sign_out", json::object()), ok(nullptr));
  EXPECT_EQ(requests_to(service, "/v1/auth/signout").size(), ended + 1);

  // Deactivated: the session stays, every status says so again (Ben, on a device of his own).
  Device bens(service);
  ASSERT_TRUE(bens.sign_in(kBen).contains("ok"));
  service.control("deactivate", {{"email", kBen}});
  const std::size_t me_before = requests_to(service, "/v1/me").size();
  EXPECT_EQ(bens.call("accounts_status", json::object()), state(false, false, true, nullptr, nullptr, nullptr, binding));
  EXPECT_EQ(bens.call("accounts_status", json::object()), state(false, false, true, nullptr, nullptr, nullptr, binding));
  EXPECT_EQ(requests_to(service, "/v1/me").size(), me_before + 2);

  // Offline: the remembered name and address stand in; sign-out still ends the local session.
  ASSERT_TRUE(device.sign_in(kAna).contains("ok"));
  service.stop();
  EXPECT_EQ(status(), state(true, true, false, nullptr, "Ana Admin", kAna, binding));
  EXPECT_EQ(device.call("account_sign_out", json::object()), ok(nullptr));
  EXPECT_EQ(status(), state(false, false, false, nullptr, nullptr, nullptr, binding));
}

TEST(AccountPasskeys, RegisterAndSignInThroughTheBrowserThenListAndRemove) {
  AccountService service;
  const json created = service.control("account", {{"email", kAna}, {"name", "Ana Admin"}, {"companyName", "Northwind Tools"}});
  Device registering(service, Device::pressing("Create passkey"));
  ASSERT_TRUE(registering.sign_in(kAna).contains("ok"));

  const std::size_t log_before = service.request_count();
  EXPECT_EQ(registering.call("begin_passkey_registration", {{"locale", "fr"}}), ok(nullptr));
  const auto start = requests_to(service, "/v1/auth/browser/start", log_before);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["bearer"], "session");
  const json start_body = json::parse(start[0]["body"].get<std::string>());
  EXPECT_GT(start_body["port"].get<int>(), 0);
  EXPECT_EQ(start[0]["body"], json({{"challenge", start_body["challenge"]}, {"locale", "fr"},
                                    {"port", start_body["port"]}, {"purpose", "register"}}).dump());
  EXPECT_EQ(start_body["challenge"].get<std::string>().size(), 43u);
  EXPECT_EQ(registering.call("accounts_status", json::object())["ok"]["account"]["passkeys"], 1);

  // The overview lists the passkey and this device's key, marked by its fingerprint.
  const json listed = registering.call("account_credentials", json::object())["ok"];
  ASSERT_EQ(listed["passkeys"].size(), 1u);
  ASSERT_EQ(listed["device_keys"].size(), 1u);
  EXPECT_EQ(listed["device_keys"][0]["label"], "Ana Admin (linux)");
  EXPECT_EQ(listed["device_keys"][0]["fingerprint"], listed["this_device_fingerprint"]);
  EXPECT_EQ(listed["passkeys"][0]["last_used_at"], nullptr);

  // Another device signs in with that passkey: no bearer on the start or the exchange.
  Device signing(service, Device::pressing("Use the passkey of " + std::string(kAna)));
  const std::size_t sign_in_from = service.request_count();
  EXPECT_EQ(signing.call("begin_passkey_signin", {{"locale", "en"}}),
            ok(account_of(kAna, "Ana Admin", "admin", created, 1)));
  const auto signin_start = requests_to(service, "/v1/auth/browser/start", sign_in_from);
  const auto exchange = requests_to(service, "/v1/auth/browser/exchange", sign_in_from);
  ASSERT_EQ(signin_start.size(), 1u);
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_FALSE(signin_start[0]["headers"].contains("authorization"));
  EXPECT_FALSE(exchange[0]["headers"].contains("authorization"));
  const json exchange_body = json::parse(exchange[0]["body"].get<std::string>());
  EXPECT_EQ(exchange[0]["body"], json({{"code", exchange_body["code"]}, {"deviceLabel", "Ana Admin (linux)"},
                                       {"id", exchange_body["id"]}, {"verifier", exchange_body["verifier"]}}).dump());
  EXPECT_EQ(signing.call("accounts_status", json::object())["ok"]["signed_in"], true);
  EXPECT_EQ(signing.opened().find("browse " + service.url() + "/passkey/"), 0u);

  // Removal: an unknown id is the service's refusal; an id is always one path segment.
  const std::string passkey = listed["passkeys"][0]["id"];
  EXPECT_EQ(registering.call("remove_passkey", {{"credentialId", "a/b?c"}}), error("not_found"));
  EXPECT_EQ(requests_to(service, "/v1/me/passkeys/a%2Fb%3Fc").size(), 1u);
  EXPECT_EQ(registering.call("remove_passkey", {{"credentialId", ".."}}), error("credential_id_invalid"));
  EXPECT_EQ(registering.call("remove_passkey", {{"credentialId", passkey}}), ok(nullptr));
  EXPECT_EQ(registering.call("account_credentials", json::object())["ok"]["passkeys"], json::array());
}

// A GET to the listener, as a browser would send it.
std::string browser_get(int port, const std::string& target, const std::string& host = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

TEST(AccountPasskeys, TheListenerWaitsForItsOwnReturnAndGivesUp) {
  AccountService service;
  service.control("account", {{"email", kAna}, {"name", "Ana Admin"}, {"companyName", "Northwind Tools"}});
  Device device(service, Device::waiting_ms(3000));

  // The start's port and id, once the browser has been "opened" once more.
  const auto opened_lines = [&] {
    const std::string opened = device.opened();
    return static_cast<std::size_t>(std::count(opened.begin(), opened.end(), '\n'));
  };
  // Both counts are taken before the request is posted.
  const auto started = [&](std::size_t from, std::size_t opened_before) {
    for (int i = 0; i < 500; ++i) {
      const auto starts = requests_to(service, "/v1/auth/browser/start", from);
      // One read of the file: a second one may see a line the first did not.
      const std::string opened = device.opened();
      const auto lines = static_cast<std::size_t>(std::count(opened.begin(), opened.end(), '\n'));
      const auto at = opened.rfind("/passkey/");
      if (!starts.empty() && lines > opened_before && at != std::string::npos) {
        const int port = json::parse(starts.back()["body"].get<std::string>())["port"];
        return std::pair{port, opened.substr(at + 9, opened.size() - at - 10)};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no start";
    return std::pair{0, std::string()};
  };

  // Another id, or the right one under another host name, is answered 404 and the wait goes on;
  // the right one without a code ends it as an invalid browser sign-in, with no exchange.
  std::size_t from = service.request_count();
  std::size_t opened = opened_lines();
  device.post("begin_passkey_signin", {{"locale", "en"}});
  auto [port, id] = started(from, opened);
  EXPECT_TRUE(browser_get(port, "/favicon.ico").starts_with("HTTP/1.1 404 Not Found"));
  EXPECT_TRUE(browser_get(port, "/?request=" + id + "x&code=c").starts_with("HTTP/1.1 404 Not Found"));
  EXPECT_TRUE(browser_get(port, "/?request=" + id + "&code=c", "portal.example").starts_with("HTTP/1.1 404"));
  EXPECT_NE(browser_get(port, "/?request=" + id + "&outcome=x").find("<h1>All set</h1>"), std::string::npos);
  EXPECT_EQ(device.answer(), error("browser_login_invalid"));
  EXPECT_TRUE(requests_to(service, "/v1/auth/browser/exchange").empty());

  // Nothing comes back: the time limit, and the port is free again.
  from = service.request_count();
  opened = opened_lines();
  const auto begun = std::chrono::steady_clock::now();
  device.post("begin_passkey_signin", {{"locale", "en"}});
  auto [late_port, late_id] = started(from, opened);
  EXPECT_EQ(device.answer(), error("browser_timeout"));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(2900));
  EXPECT_EQ(browser_get(late_port, "/?request=" + late_id + "&code=c"), "");

  // A registration whose page reports another outcome.
  ASSERT_TRUE(device.sign_in(kAna).contains("ok"));
  from = service.request_count();
  opened = opened_lines();
  device.post("begin_passkey_registration", {{"locale", "en"}});
  auto [reg_port, reg_id] = started(from, opened);
  browser_get(reg_port, "/?request=" + reg_id + "&outcome=Registered");
  EXPECT_EQ(device.answer(), error("passkey_failed"));
}

TEST(AccountService, AnAddressTheProgramDoesNotKnowIsNeverCalled) {
  AccountService service;
  service.control("account", {{"email", kAna}, {"name", "Ana Admin"}, {"companyName", "Northwind Tools"}});
  Device device(service);
  json settings = device.company();
  settings["accounts"] = {{"company_id", "co-1"}, {"api_base", "https://accounts.elsewhere.test"}};
  test::write_file(device.repo() / ".tarvo-company.json", settings.dump(2));
  device.git({"-c", "commit.gpgsign=false", "commit", "-qam", "Bind elsewhere"});
  const std::size_t before = service.request_count();
  const std::vector<std::pair<std::string, json>> calls = {
      {"request_login_code", {{"email", kAna}, {"locale", "en"}}},
      {"verify_login_code", {{"email", kAna}, {"code", "123456"}}},
      {"begin_passkey_signin", {{"locale", "en"}}},
      {"begin_passkey_registration", {{"locale", "en"}}},
      {"accounts_status", json::object()},
      {"account_sign_out", json::object()},
      {"attest_identity", json::object()},
      {"account_credentials", json::object()},
      {"remove_passkey", {{"credentialId", "pk-1"}}},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    EXPECT_EQ(device.call(command, args), error("backend_not_allowed"));
  }
  EXPECT_EQ(service.request_count(), before);
  EXPECT_EQ(device.opened(), "");
}

}  // namespace
}  // namespace tarvo::app
