// verify_domain against a DNS responder on the loopback interface: every kind of answer a
// server gives (one string, a record in several strings, several records, NXDOMAIN, NODATA,
// SERVFAIL, REFUSED, silence), internationalised names, the entry rules that send nothing, and
// the signed commit of the verified entry. Then, through the testing driver and the stateful
// account service, invitations limited to the verified domain.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/dns_txt.hpp"
#include "support/account_device.hpp"
#include "support/command_harness.hpp"
#include "support/company_repo.hpp"
#include "support/dns_responder.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::commit_subjects;
using test::error;
using test::git_in;
using test::ok;

// A published record is this prefix followed directly by the token; start() relies on its length
// to cut the token out.
constexpr const char* kPrefix = "tarvo-domain-verification=";
// The date is passed in as an argument, so the expected verified_at does not depend on the clock.
constexpr const char* kToday = "2026-12-16";

// A repository created by the administrator "Ana Admin", its look-ups sent to the responder
// with a short time-out per attempt.
class VerifyDomain : public ::testing::Test {
 protected:
  // Fatal assertions cannot be used in a constructor, so the answer is kept in `created` for a
  // test to check.
  VerifyDomain() {
    created = admin.call("create_repository",
                         {{"path", repo.string()}, {"companyName", "Northwind Tools"}, {"yourName", "Ana Admin"}});
    set_dns_servers_for_tests(dns.address(), std::chrono::milliseconds(2000));
  }
  // The setting is made through a free function and would outlast the fixture. This body runs
  // before the members are destroyed, so the look-ups are turned away from the responder while it
  // still exists.
  ~VerifyDomain() override { set_dns_servers_for_tests({}, std::nullopt); }

  json args(json extra) {
    extra["repoPath"] = repo.string();
    return extra;
  }
  // Lists the domains (one commit).
  void list_domains(const std::vector<std::string>& domains) {
    // The settings are read whole and saved whole, with just the domains replaced. Each new entry
    // carries nothing but its name, so a domain listed again starts without a token or a date.
    // Call this before start().
    json settings = admin.call("read_company", args(json::object()))["ok"];
    settings["domains"] = json::array();
    for (const std::string& domain : domains) settings["domains"].push_back({{"domain", domain}});
    ASSERT_EQ(admin.call("save_company", args({{"settings", settings}, {"section", "domains"}})), ok(nullptr));
  }
  // Starts the verification of a listed domain; the token it stored.
  std::string start(const std::string& domain) {
    const json text = admin.call("start_domain_verification", args({{"domain", domain}}));
    EXPECT_TRUE(text.contains("ok")) << text;
    // When the command fails, the fallback is the bare prefix, so substr gives an empty token
    // instead of throwing. A text of "tarvo-domain-verification=abc" gives "abc".
    return text.value("ok", std::string(kPrefix)).substr(std::string(kPrefix).size());
  }
  json verify(const std::string& domain, const std::string& on = kToday) {
    return admin.call("verify_domain", args({{"domain", domain}, {"verifiedOn", on}}));
  }
  // Reads the file in the working copy, not a command's answer, so it shows what was really
  // written. Keys holding null are dropped, which lets a test compare against just the keys that
  // carry a value. The name must match exactly; an unlisted domain gives a null value.
  json entry(const std::string& domain) const {
    for (const json& one : json::parse(test::read_file(repo / ".tarvo-company.json")).value("domains", json::array())) {
      if (one["domain"] != domain) continue;
      json present = json::object();
      for (const auto& [key, value] : one.items()) {
        if (!value.is_null()) present[key] = value;
      }
      return present;
    }
    return nullptr;
  }
  std::size_t commits() const { return commit_subjects(repo).size(); }

  // Members are initialised in the order they are declared, and `repo` is built from `dir`, so
  // `dir` must stay above it.
  test::TempDir dir;
  fs::path repo = dir / "qms";
  test::CommandHarness admin;
  json created;
  test::DnsResponder dns;
};

TEST_F(VerifyDomain, EveryKindOfAnswer) {
  ASSERT_TRUE(created.contains("ok")) << created;
  struct Case {
    const char* label;
    const char* zone;
    json answer;
  };
  // The zone entries as the responder reads them; TOKEN stands for the domain's token.
  const Case cases[] = {
      {"one string", R"({"txt": [["tarvo-domain-verification=TOKEN"]]})", ok(true)},
      {"quotes and spaces around the text", R"({"txt": [["  \"tarvo-domain-verification=TOKEN\" "]]})", ok(true)},
      {"one record in two strings", R"({"txt": [["tarvo-domain-verification=", "TOKEN"]]})", ok(true)},
      {"one record in three strings", R"({"txt": [["tarvo-domain-", "verification=", "TOKEN"]]})", ok(true)},
      {"several records, one matching", R"({"txt": [["v=spf1 -all"], ["tarvo-domain-verification=TOKEN"], ["x"]]})",
       ok(true)},
      {"an A record beside the TXT one", R"({"a": "192.0.2.7", "txt": [["tarvo-domain-verification=TOKEN"]]})",
       ok(true)},
      {"a record that is no UTF-8 beside it",
       R"({"txt": [[{"hex": "763d73706631ff"}, "x"], ["tarvo-domain-verification=TOKEN"]]})", ok(true)},
      {"two halves as two records", R"({"txt": [["tarvo-domain-verification="], ["TOKEN"]]})", ok(false)},
      {"the token in upper case", R"({"txt": [["tarvo-domain-verification=UPPERTOKEN"]]})", ok(false)},
      {"only a mail policy record", R"({"txt": [["v=spf1 include:mail.northwind.test -all"]]})", ok(false)},
      {"the text with something after it", R"({"txt": [["tarvo-domain-verification=TOKEN x"]]})", ok(false)},
      {"the prefix in another case", R"({"txt": [["Tarvo-Domain-Verification=TOKEN"]]})", ok(false)},
      {"an empty record", R"({"txt": [[""]]})", ok(false)},
      {"NXDOMAIN", R"({"rcode": "NXDOMAIN"})", error("dns_failed:no_such_domain")},
      {"NODATA", R"({})", error("dns_failed:no_txt_record")},
      {"an A record only", R"({"a": "192.0.2.7"})", error("dns_failed:no_txt_record")},
      {"SERVFAIL", R"({"rcode": "SERVFAIL"})", error("dns_failed:server_failure")},
      {"REFUSED", R"({"rcode": "REFUSED"})", error("dns_failed:refused")},
      {"silence", R"({"silent": true})", error("dns_failed:timeout")},
  };
  std::vector<std::string> domains;
  // Each case gets a domain of its own, c0.northwind.test, c1.northwind.test and so on, so one
  // published zone can hold all the answers and each case keeps its own token.
  for (std::size_t i = 0; i < std::size(cases); ++i) domains.push_back("c" + std::to_string(i) + ".northwind.test");
  list_domains(domains);
  json zone = json::object();
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    tokens.push_back(start(domains[i]));
    std::string upper = tokens.back();
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string entry_text = cases[i].zone;
    // UPPERTOKEN has to go first: it contains TOKEN, so the other order would leave "UPPER" in
    // front of the lower-case token. The numbers 10 and 5 are the lengths of the two placeholders
    // and must change with them.
    for (std::size_t at; (at = entry_text.find("UPPERTOKEN")) != std::string::npos;) entry_text.replace(at, 10, upper);
    for (std::size_t at; (at = entry_text.find("TOKEN")) != std::string::npos;) entry_text.replace(at, 5, tokens.back());
    zone[domains[i]] = json::parse(entry_text);
  }
  // The zone is published once all tokens exist, since each record has to contain the one stored
  // for its domain.
  dns.publish(zone);

  const auto allowed = test::allowed_signers_from_roster(repo, dir.path());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    // The count is taken anew for each case, because every earlier success has added a commit.
    const std::size_t before = commits();
    EXPECT_EQ(verify(domains[i]), cases[i].answer);
    if (cases[i].answer == ok(true)) {
      // A match replaces the token with the date that was passed in, in one signed commit that
      // leaves the working copy unchanged against HEAD.
      EXPECT_EQ(entry(domains[i]), json({{"domain", domains[i]}, {"verified_at", kToday}}));
      EXPECT_EQ(commits(), before + 1);
      EXPECT_EQ(commit_subjects(repo).back(), "Update company email domains");
      EXPECT_TRUE(test::git_verify_commit(repo, "main", allowed));
      EXPECT_EQ(git_in(repo, {"status", "--porcelain"}), "");
    } else {
      // A wrong record and a failed look-up end alike: the token stays pending, so the same record
      // can be checked again later, and nothing is committed.
      EXPECT_EQ(entry(domains[i]), json({{"domain", domains[i]}, {"token", tokens[i]}}));
      EXPECT_EQ(commits(), before);
    }
  }
  const auto asked = dns.queried();
  // The silent server is the last case, so domains.back() is its name. At 2000 ms for each
  // attempt, this case alone takes about four seconds.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), domains.back()), 2) << "two attempts for the silent server";
  EXPECT_EQ(git_in(repo, {"fsck", "--strict"}), "");
}

TEST_F(VerifyDomain, InternationalAndAbsoluteNamesAreAskedInTheirAsciiForm) {
  // Saving accepts all six texts, even those that cannot be DNS names; the check comes with
  // verification. The last one has a label of 64 characters, one more than DNS allows.
  list_domains({"bücher.test", "Ünïcode.Northwind.test", "abs.northwind.test.", "bad name.test", "a..test",
                std::string(64, 'x') + ".test"});
  json zone = json::object();
  // Each pair holds the name as entered and the name expected in the query. The zone is keyed by
  // the second: non-ASCII labels in Punycode, letters in lower case, the final dot removed.
  for (const auto& [domain, asked] : std::vector<std::pair<std::string, std::string>>{
           {"bücher.test", "xn--bcher-kva.test"},
           {"Ünïcode.Northwind.test", "xn--ncode-cta3g.northwind.test"},
           {"abs.northwind.test.", "abs.northwind.test"}}) {
    zone[asked] = {{"txt", {{std::string(kPrefix) + start(domain)}}}};
  }
  dns.publish(zone);
  EXPECT_EQ(verify("bücher.test"), ok(true));
  EXPECT_EQ(verify("Ünïcode.Northwind.test"), ok(true));
  EXPECT_EQ(verify("abs.northwind.test."), ok(true));
  // The entry keeps the spelling the user typed; the ASCII form is used for the question alone.
  EXPECT_EQ(entry("bücher.test")["verified_at"], kToday);
  // Comparing the whole list also proves that each verification asked exactly once.
  EXPECT_EQ(dns.queried(), (std::vector<std::string>{"xn--bcher-kva.test", "xn--ncode-cta3g.northwind.test",
                                                     "abs.northwind.test"}));

  // A text that is no DNS name is refused before anything is sent.
  for (const std::string& domain : std::vector<std::string>{"bad name.test", "a..test", std::string(64, 'x') + ".test"}) {
    SCOPED_TRACE(domain);
    // A token is stored even for these names, so the refusal that follows is about the name and
    // cannot be a missing token.
    start(domain);
    EXPECT_EQ(verify(domain), error("dns_failed:bad_name"));
  }
  EXPECT_EQ(dns.queried().size(), 3u);
}

TEST_F(VerifyDomain, WithoutAPendingTokenNothingIsAsked) {
  list_domains({"northwind.test", "fresh.test", "done.test"});
  // This domain keeps a pending token throughout, so the variants below that differ by case or a
  // space would find it if names were matched loosely.
  const std::string token = start("northwind.test");
  start("done.test");
  json settings = admin.call("read_company", args(json::object()))["ok"];
  // Index 2 is done.test, the third domain listed. Its token is read back from the saved settings,
  // then used up by the verification that follows.
  dns.publish({{"done.test", {{"txt", {{std::string(kPrefix) + settings["domains"][2]["token"].get<std::string>()}}}}}});
  ASSERT_EQ(verify("done.test"), ok(true));
  const std::size_t asked = dns.queried().size();

  struct Case {
    const char* domain;
    const char* why;
  } cases[] = {{"fabrikam.test", "not listed"},
               {"fresh.test", "verification never started"},
               {"done.test", "already verified"},
               {"Northwind.test", "letter case differs"},
               {"northwind.test ", "a trailing space"},
               {"", "empty"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // All six cases share one code, so the answer does not tell an unlisted domain from one with
    // no pending token.
    EXPECT_EQ(verify(c.domain), error("no_token"));
  }
  EXPECT_EQ(dns.queried().size(), asked);
  // The refused attempts leave the neighbouring entry's token as it was.
  EXPECT_EQ(entry("northwind.test")["token"], token);

  // A device without an identity in the roster, and arguments that do not decode.
  test::CommandHarness stranger;
  EXPECT_EQ(stranger.call("verify_domain", args({{"domain", "northwind.test"}, {"verifiedOn", kToday}})),
            error("no_identity"));
  // Just the start of the message is checked, which names the argument left out.
  EXPECT_TRUE(admin.call("verify_domain", args({{"domain", "northwind.test"}}))["error"].get<std::string>().starts_with(
      "invalid args `verifiedOn`"));
  EXPECT_EQ(dns.queried().size(), asked);
}

TEST_F(VerifyDomain, ARecordPublishedLaterIsFoundWithoutCaching) {
  list_domains({"northwind.test"});
  const std::string token = start("northwind.test");
  // The first zone has a TXT record but not the right one, so the answer is false and not an
  // error. If that answer were cached, the check after the second publish would be false again.
  dns.publish({{"northwind.test", {{"txt", {{"v=spf1 -all"}}}}}});
  EXPECT_EQ(verify("northwind.test"), ok(false));
  dns.publish({{"northwind.test", {{"txt", {{"v=spf1 -all"}, {std::string(kPrefix) + token}}}}}});
  // The later date differs from the default, which shows that verified_at comes from the argument.
  EXPECT_EQ(verify("northwind.test", "2026-12-17"), ok(true));
  EXPECT_EQ(entry("northwind.test"), json({{"domain", "northwind.test"}, {"verified_at", "2026-12-17"}}));
  // Verified: no token left, so a second check is refused until a new verification starts.
  EXPECT_EQ(verify("northwind.test"), error("no_token"));
  const std::string again = start("northwind.test");
  // Starting again adds a token beside the earlier date, so the entry still records the first
  // verification while the second is pending.
  EXPECT_EQ(entry("northwind.test"), json({{"domain", "northwind.test"}, {"verified_at", "2026-12-17"}, {"token", again}}));
}

TEST_F(VerifyDomain, AServerThatIsNotThereIsNoMissingRecord) {
  list_domains({"northwind.test"});
  start("northwind.test");
  // A port that was just free: the look-up meets a closed port, not an answer.
  const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Zeroing the structure leaves the port at 0, which asks the system to pick a free one;
  // getsockname then reads back which port it chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  // This replaces the responder set by the fixture. The port is held in network byte order and
  // must be converted before it is written as text.
  set_dns_servers_for_tests("127.0.0.1:" + std::to_string(ntohs(address.sin_port)), std::chrono::milliseconds(2000));
  const json answered = verify("northwind.test");
  // Both codes are accepted because a closed UDP port may be reported back to the sender or may
  // just stay quiet. Neither may be mistaken for a missing record.
  EXPECT_TRUE(answered == error("dns_failed:unreachable") || answered == error("dns_failed:timeout")) << answered;
  EXPECT_TRUE(entry("northwind.test").contains("token"));
}

TEST_F(VerifyDomain, TheCommitStepFollowsTheRepositoryRules) {
  list_domains({"northwind.test", "gone.test"});
  json zone = json::object();
  for (const char* domain : {"northwind.test", "gone.test"}) zone[domain] = {{"txt", {{std::string(kPrefix) + start(domain)}}}};
  dns.publish(zone);

  // On a draft branch the verified entry cannot be committed.
  git_in(repo, {"checkout", "-q", "-b", "draft/policy"});
  // The draft branch starts at main's latest commit and gains none of its own, so this count also
  // holds for main and is used again at the end.
  const std::size_t before = commits();
  EXPECT_EQ(verify("northwind.test"), error("not_on_released_branch"));
  EXPECT_EQ(commits(), before);
  git_in(repo, {"checkout", "-q", "main"});
  // The refusal leaves the token pending, so verification can be repeated from the released
  // branch.
  EXPECT_TRUE(entry("northwind.test").contains("token"));

  // The working copy no longer lists the domain: nothing to write, and the answer stands.
  json file = json::parse(test::read_file(repo / ".tarvo-company.json"));
  // Index 1 is gone.test. The edit goes straight to the file and is not committed, as if someone
  // had removed the domain by hand.
  file["domains"].erase(1);
  test::write_file(repo / ".tarvo-company.json", file.dump(2));
  EXPECT_EQ(verify("gone.test"), ok(true));
  EXPECT_EQ(commits(), before);
}

// Through the testing driver and its "dns" setting: once a domain is verified, invitations go
// only to it.
TEST(VerifiedDomainInvitations, OnlyTheVerifiedDomainIsInvitedOnceOneIsVerified) {
  test::AccountService service;
  test::DnsResponder dns;
  test::Device::Options options;
  // The responder's address reaches this device through its options, not through the call the
  // fixture above uses.
  options.dns_servers = dns.address();
  test::Device device(service, options);
  const json created = device.call("enable_accounts", {{"email", test::kAna}, {"locale", "en"}});
  ASSERT_TRUE(created.contains("ok")) << created;
  ASSERT_TRUE(device.call("verify_login_code", {{"email", test::kAna}, {"code", service.last_code(test::kAna)}})
                  .contains("ok"));

  json settings = device.call("read_company", json::object())["ok"];
  // Both domains are listed but just the first will be verified, which separates the effect of
  // listing from that of verification.
  settings["domains"] = json::array({{{"domain", "northwind.test"}}, {{"domain", "fabrikam.test"}}});
  ASSERT_EQ(device.call("save_company", {{"settings", settings}, {"section", "domains"}}), ok(nullptr));
  const json text = device.call("start_domain_verification", {{"domain", "northwind.test"}});
  ASSERT_TRUE(text.contains("ok")) << text;
  // Before any domain is verified, every address may be invited.
  EXPECT_EQ(device.call("invite_member", {{"name", "Ben"}, {"email", "ben@fabrikam.test"}, {"role", "author"},
                                          {"locale", "en"}}),
            ok(nullptr));

  // The command answers with the full record text, prefix included, so it is published unchanged.
  dns.publish({{"northwind.test", {{"txt", {{text["ok"]}}}}}});
  ASSERT_EQ(device.call("verify_domain", {{"domain", "northwind.test"}, {"verifiedOn", kToday}}), ok(true));
  EXPECT_EQ(dns.queried(), std::vector<std::string>{"northwind.test"});
  EXPECT_EQ(device.subjects().front(), "Update company email domains");

  // The count is taken before the refused invitations, to show that they are turned down without a
  // request to the service.
  const std::size_t sent = service.request_count();
  // The three addresses cover a listed but unverified domain, a subdomain of the verified one and
  // a domain that is not listed. The first domain was accepted before the verification, so
  // verifying is what changed the answer.
  for (const char* address : {"cleo@fabrikam.test", "cleo@mail.northwind.test", "cleo@elsewhere.test"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(device.call("invite_member", {{"name", "Cleo"}, {"email", address}, {"role", "author"}, {"locale", "en"}}),
              error("invite_domain_not_allowed"));
  }
  EXPECT_EQ(service.request_count(), sent);
  // The domain is matched without regard to letter case, and the address is sent in lower case.
  EXPECT_EQ(device.call("invite_member", {{"name", "Cleo"}, {"email", "Cleo@Northwind.test"}, {"role", "author"},
                                          {"locale", "en"}}),
            ok(nullptr));
  // The bodies are compared as text. The JSON library sorts object keys, so the request must have
  // its keys in alphabetical order and no spaces.
  EXPECT_EQ(test::requests_to(service, "/v1/invites").back()["body"],
            json({{"email", "cleo@northwind.test"}, {"locale", "en"}, {"name", "Cleo"}, {"role", "author"}}).dump());
}

}  // namespace
}  // namespace tarvo::app
