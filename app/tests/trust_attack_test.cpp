// Attacks on the team's trust by people who hold a genuine device, a genuine account or only
// the team's git token, made with plain `git` against the HTTPS company remote and the stateful
// account service. Each must be refused or contained, leave every repository `git fsck
// --strict` clean, and keep every genuine release verifying on every device.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/readmission_code.hpp"
#include "support/answer_checks.hpp"
#include "support/account_device.hpp"
#include "support/account_service.hpp"
#include "support/https_remote.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::app {
namespace {

using test::ok_of;
using test::expect_fsck;

namespace fs = std::filesystem;
using nlohmann::json;
using test::AccountService;
using test::Device;
using test::error;
using test::kAna;
using test::kBen;
using test::kCleo;
using test::kMarch3Noon;
using test::kToday;
using test::ok;
using test::requests_to;

// An SSH key of the attacker's own, made with ssh-keygen: its file and its public-key text.
struct SpareKey {
  fs::path file;
  std::string public_key;
};
SpareKey make_key(const fs::path& dir, const std::string& name) {
  const fs::path file = dir / name;
  EXPECT_EQ(test::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", file.string()}).exit_code, 0);
  std::string text = test::read_file(file.string() + ".pub");
  return {file, text.substr(0, text.find(' ', text.find(' ') + 1))};
}

std::string git_in(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", dir.string()});
  const test::CommandResult result = test::run(args);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result.out;
}

// A commit of everything in the working folder, signed with the key as git signs with SSH.
void signed_commit(const fs::path& dir, const SpareKey& key, const std::string& author, const std::string& message) {
  git_in(dir, {"add", "-A"});
  git_in(dir, {"-c", "user.name=" + author, "-c", "user.email=someone@northwind.test", "-c", "gpg.format=ssh", "-c",
               "user.signingkey=" + key.file.string(), "commit", "-q", "-S", "--allow-empty", "-m", message});
}

// An attestation of the account service for `key` under the member's account, fetched the way
// any HTTPS client can while the member is active: a code sign-in, then the key's registration.
json fetch_attestation(AccountService& service, const std::string& email, const std::string& key) {
  const auto post = [&](const std::string& path, const json& body, const std::string& bearer) {
    std::vector<std::string> argv = {"curl", "-sS", "--cacert", test::test_ca_file().string(), "-H",
                                     "Content-Type: application/json", "-d", body.dump(), service.url() + path};
    if (!bearer.empty()) argv.insert(argv.begin() + 1, {"-H", "Authorization: Bearer " + bearer});
    const test::CommandResult result = test::run(argv);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return json::parse(result.out.empty() ? "{}" : result.out);
  };
  post("/v1/auth/code/request", {{"email", email}, {"locale", "en"}}, "");
  const json verified =
      post("/v1/auth/code/verify", {{"email", email}, {"code", service.last_code(email)}, {"deviceLabel", "spare"}}, "");
  const std::string token = verified.value("token", "");
  EXPECT_FALSE(token.empty()) << verified;
  return post("/v1/devices/keys", {{"label", "spare"}, {"publicKey", key}}, token).value("attestation", json());
}

// A bound company with its administrator's device, the HTTPS remote, and Ben — invited as a
// reviewer — joined on a second device; the administrator has released one document, and
// both devices hold it.
struct Team {
  AccountService service;
  test::HttpsRemote remote{"tok-team"};
  Device admin{service};
  Device ben{service, Device::empty()};
  fs::path policy;

  Team() {
    ok_of(admin.call("enable_accounts", {{"email", kAna}, {"locale", "en"}}));
    ok_of(admin.call("verify_login_code", {{"email", kAna}, {"code", service.last_code(kAna)}}));
    EXPECT_EQ(admin.call("store_shared_credential",
                         {{"url", remote.url()}, {"username", test::HttpsRemote::kUser}, {"secret", "tok-team"}}),
              ok(nullptr));
    invite("Ben Buyer", kBen, "reviewer");
    ok_of(admin.call("new_document", {{"path", admin.repo().string()}, {"docType", "POL"}, {"title", "Quality policy"}, {"created", "2026-03-01"},
                                      {"locale", "en"}}));
    policy = admin.repo() / "POL-001.md";
    ok_of(admin.call("release_document", {{"docPath", policy.string()}, {"releasedOn", "2026-03-01"},
                                          {"signedAt", kMarch3Noon}}));
    ok_of(admin.call("sync_now", json::object()));
    EXPECT_TRUE(join(ben, kBen).contains("ok"));
    ok_of(admin.call("sync_now", json::object()));  // confirms Ben's role
    ok_of(ben.call("sync_now", json::object()));
  }
  void invite(const std::string& name, const std::string& email, const std::string& role) {
    EXPECT_EQ(admin.call("invite_member", {{"name", name}, {"email", email}, {"role", role}, {"locale", "en"}}),
              ok(nullptr));
  }
  json join(Device& device, const std::string& email) {
    EXPECT_EQ(device.call_plain("join_request_code", {{"email", email}, {"locale", "en"}}), ok(nullptr));
    EXPECT_TRUE(device.call_plain("join_verify_code", {{"email", email}, {"code", service.last_code(email)}})
                    .contains("ok"));
    const json folder = device.call_plain("join_company", {{"today", kToday}});
    if (folder.contains("ok")) device.use_repository(folder["ok"].get<std::string>());
    return folder;
  }
  std::string verdict(Device& device, const fs::path& doc) {
    return ok_of(device.call("verify_document", {{"path", doc.string()}})).value("status", "");
  }
  // The genuine release verifies on both devices, and every repository is sound.
  void expect_genuine_work_intact() {
    EXPECT_EQ(verdict(admin, policy), "verified");
    EXPECT_EQ(verdict(ben, ben.repo() / "POL-001.md"), "verified");
    expect_fsck(admin.repo());
    expect_fsck(ben.repo());
    remote.expect_fsck();
  }
};

// With nothing but the team's git token, someone pushes a history of his own in which he is
// the admin, with the company file's binding and the real admin's attested entry copied from
// the real one. A member invited afterwards refuses it at the join and keeps nothing; the
// existing devices refuse it too and keep their own work.
TEST(TrustAttack, AForgedHistoryPushedWithTheGitTokenIsTakenByNoDevice) {
  Team team;
  ASSERT_EQ(team.verdict(team.admin, team.policy), "verified");
  const std::string admin_main = team.admin.git({"rev-parse", "main"});
  const std::string ben_main = team.ben.git({"rev-parse", "main"});
  const json real_roster = json::parse(team.remote.bare_git({"show", "main:.tarvo-signers.json"}));
  ASSERT_TRUE(real_roster[0].contains("attestation"));

  test::TempDir dir;
  const SpareKey mallory = make_key(dir.path(), "mallory");
  const fs::path forged = dir / "forged";
  git_in(dir.path(), {"init", "-q", "-b", "main", forged.string()});
  test::write_file(forged / ".tarvo-company.json", team.remote.bare_git({"show", "main:.tarvo-company.json"}));
  signed_commit(forged, mallory, "Mallory", "Start the quality system");
  json roster = json::array({{{"name", "Mallory"}, {"role", "admin"}, {"public_key", mallory.public_key}},
                             real_roster[0]});
  test::write_file(forged / ".tarvo-signers.json", roster.dump(2));
  signed_commit(forged, mallory, "Mallory", "Set up signer Mallory");
  team.remote.git_over_https(forged, {"push", "-q", "--force", team.remote.url(), "main:main"});

  // A member invited now joins: the history is refused before the device key is registered,
  // and nothing of the clone stays.
  team.invite("Cleo Check", kCleo, "author");
  Device cleo(team.service, Device::empty());
  const std::size_t from = team.service.request_count();
  EXPECT_EQ(team.join(cleo, kCleo), error("join_company_mismatch"));
  EXPECT_TRUE(requests_to(team.service, "/v1/devices/keys", from).empty());
  EXPECT_FALSE(fs::exists(cleo.companies_folder()) && !fs::is_empty(cleo.companies_folder()));
  const fs::path config = cleo.config_folder() / "config.json";
  EXPECT_FALSE(fs::exists(config) && cleo.config().contains("managed_folders"));

  // The existing devices do not take it, and keep their own main.
  for (Device* device : {&team.admin, &team.ben}) (void)device->call("sync_now", json::object());
  EXPECT_EQ(team.admin.git({"rev-parse", "main"}), admin_main);
  EXPECT_EQ(team.ben.git({"rev-parse", "main"}), ben_main);
  EXPECT_EQ(json::parse(test::read_file(team.admin.repo() / ".tarvo-signers.json")), real_roster);
  team.expect_genuine_work_intact();
}

// A member with a genuine device and account enrols a spare key of his own with plain git: as
// an approver, under the administrator's name, or after he was revoked for cause with an
// attestation fetched while still a member. The administrator's device takes the remote's
// main, names the commit as refused and puts it back; the spare key holds no entry.
TEST(TrustAttack, AMemberEnrollingASpareKeyGainsNothing) {
  struct Case {
    const char* name;
    const char* entry_name;
    const char* role;
    bool revoked_first;
  };
  const Case cases[] = {
      {"a second key of his own as approver", "Ben Buyer (laptop)", "approver", false},
      {"a key under the administrator's name", "Ana Admin", "reader", false},
      {"back after a revocation for cause", "Ben Again", "reader", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Team team;
    test::TempDir dir;
    const SpareKey spare = make_key(dir.path(), "spare");
    const json attestation = fetch_attestation(team.service, kBen, spare.public_key);
    ASSERT_TRUE(attestation.is_object());
    if (c.revoked_first) {
      std::string ben_id;
      for (const json& member : ok_of(team.admin.call("list_members", json::object()))) {
        if (member["email"] == kBen) ben_id = member["id"];
      }
      ok_of(team.admin.call("offboard_account", {{"accountId", ben_id}, {"email", kBen}, {"name", "Ben Buyer"},
                                                  {"effective", "2026-03-02"}, {"forCause", true}}));
      ok_of(team.admin.call("sync_now", json::object()));
    }
    const fs::path work = dir / "work";
    team.remote.git_over_https(dir.path(), {"clone", "-q", "-b", "main", team.remote.url(), work.string()});
    json roster = json::parse(test::read_file(work / ".tarvo-signers.json"));
    roster.push_back({{"name", c.entry_name}, {"role", c.role}, {"public_key", spare.public_key}, {"email", kBen},
                      {"attestation", attestation}});
    test::write_file(work / ".tarvo-signers.json", roster.dump(2));
    signed_commit(work, spare, c.entry_name, "Add a device");
    const std::string attack = test::trimmed(git_in(work, {"rev-parse", "HEAD"}));
    team.remote.git_over_https(work, {"push", "-q", team.remote.url(), "main:main"});

    ok_of(team.admin.call("sync_now", json::object()));
    const json refused = ok_of(team.admin.call("refused_changes", json::object()));
    bool named = false;
    for (const json& change : refused) named = named || change.value("commit", "") == attack;
    EXPECT_TRUE(named) << refused;
    for (const json& person : ok_of(team.admin.call("list_signers", json::object()))) {
      EXPECT_NE(person.value("public_key", ""), spare.public_key) << person;
    }
    if (!c.revoked_first) ok_of(team.ben.call("sync_now", json::object()));
    EXPECT_EQ(team.verdict(team.admin, team.policy), "verified");
    expect_fsck(team.admin.repo());
    team.remote.expect_fsck();
  }
}

// The administrator's sync signs the roles invited members' devices wrote as the account service
// lists them: the listed role, never admin (an invited admin stays an approver until an admin
// raises him), and reader for a member the service no longer lists as active. A member's own
// sync signs nothing; a service that does not answer leaves everything waiting, and the sync
// still succeeds.
TEST(RoleConfirmation, TheAdminsSyncSignsTheListedRolesAndNothingMore) {
  Team team;
  struct Joiner {
    const char* name;
    const char* email;
    const char* invited;
    const char* confirmed;
  };
  const Joiner joiners[] = {{"Cleo Check", kCleo, "approver", "approver"},
                            {"Dan Dove", "dan@northwind.test", "admin", "approver"},
                            {"Eve Early", "eve@northwind.test", "author", "reader"}};
  std::vector<std::unique_ptr<Device>> devices;
  for (const Joiner& joiner : joiners) {
    team.invite(joiner.name, joiner.email, joiner.invited);
    devices.push_back(std::make_unique<Device>(team.service, Device::empty()));
    ASSERT_TRUE(team.join(*devices.back(), joiner.email).contains("ok"));
  }
  team.service.control("deactivate", {{"email", "eve@northwind.test"}});
  const auto remote_tip = [&] { return team.remote.bare_git({"rev-parse", "main"}); };
  const std::string joined = remote_tip();

  ok_of(team.ben.call("sync_now", json::object()));
  EXPECT_EQ(remote_tip(), joined) << "a member's device signs no role";
  team.service.control("fail", {{"method", "GET"}, {"path", "/v1/companies/members"}, {"status", 503}});
  ok_of(team.admin.call("sync_now", json::object()));
  EXPECT_EQ(remote_tip(), joined) << "without the service's list nothing is signed";

  ok_of(team.admin.call("sync_now", json::object()));
  EXPECT_EQ(team.remote.bare_git({"log", "-1", "--format=%s %an", "main"}),
            "Confirm the roles of invited members Ana Admin\n");
  const json roster = json::parse(team.remote.bare_git({"show", "main:.tarvo-signers.json"}));
  const json people = ok_of(team.admin.call("list_signers", json::object()));
  for (const Joiner& joiner : joiners) {
    SCOPED_TRACE(joiner.name);
    bool found = false;
    for (const json& entry : roster) {
      if (entry.value("email", "") != joiner.email) continue;
      found = true;
      EXPECT_EQ(entry["role"], joiner.confirmed);
    }
    EXPECT_TRUE(found);
    for (const json& person : people) {
      if (person.value("name", "") == joiner.name) {
        EXPECT_EQ(person["role"], joiner.confirmed) << person;
      }
    }
  }
  // Nothing waits any more: the next sync signs nothing.
  const std::string confirmed = remote_tip();
  ok_of(team.admin.call("sync_now", json::object()));
  EXPECT_EQ(remote_tip(), confirmed);
  ok_of(team.ben.call("sync_now", json::object()));
  team.expect_genuine_work_intact();
}

// An admin's own roster change signs the roles of the entries it changes and no others: giving
// Ben another role leaves Cleo's invited role waiting, and setting hers to the role she wrote
// herself makes it count.
TEST(RoleConfirmation, AnAdminsRoleChangeSignsOnlyTheEntryItChanges) {
  Team team;
  team.invite("Cleo Check", kCleo, "approver");
  Device cleo{team.service, Device::empty()};
  ASSERT_TRUE(team.join(cleo, kCleo).contains("ok"));
  // The admin's sync takes Cleo's join, but the service's list does not come: nothing is confirmed.
  team.service.control("fail", {{"method", "GET"}, {"path", "/v1/companies/members"}, {"status", 503}, {"times", 3}});
  ok_of(team.admin.call("sync_now", json::object()));
  const auto person = [&](const std::string& name) {
    for (const json& entry : ok_of(team.admin.call("list_signers", json::object()))) {
      if (entry.value("name", "") == name) return entry;
    }
    ADD_FAILURE() << name << " is not listed";
    return json::object();
  };
  ASSERT_EQ(person("Cleo Check")["role"], "reader");

  ok_of(team.admin.call("set_signer_role", {{"publicKey", person("Ben Buyer")["public_key"]}, {"role", "author"}}));
  EXPECT_EQ(person("Ben Buyer")["role"], "author");
  EXPECT_EQ(person("Cleo Check")["role"], "reader");

  ok_of(team.admin.call("set_signer_role", {{"publicKey", person("Cleo Check")["public_key"]}, {"role", "approver"}}));
  EXPECT_EQ(person("Cleo Check")["role"], "approver");
  EXPECT_EQ(person("Ben Buyer")["role"], "author");
  ok_of(team.admin.call("sync_now", json::object()));
  ok_of(cleo.call("sync_now", json::object()));
  EXPECT_EQ(ok_of(cleo.call("my_identity", json::object()))["role"], "approver");
  team.expect_genuine_work_intact();
}


// The one person with that name, or an empty object.
json signer_named(Device& device, const std::string& name) {
  for (const json& entry : ok_of(device.call("list_signers", json::object()))) {
    if (entry.value("name", "") == name) return entry;
  }
  return json::object();
}

// A roster entry pushed with plain git for a key of one's own, as a self-join: the remote's main
// plus that entry, signed with the key.
std::string push_self_join(Team& team, const fs::path& dir, const SpareKey& key, const std::string& name,
                           const std::string& role) {
  const fs::path work = dir / ("work-" + name);
  team.remote.git_over_https(dir, {"clone", "-q", "-b", "main", team.remote.url(), work.string()});
  json roster = json::parse(test::read_file(work / ".tarvo-signers.json"));
  roster.push_back({{"name", name}, {"role", role}, {"public_key", key.public_key}});
  test::write_file(work / ".tarvo-signers.json", roster.dump(2));
  signed_commit(work, key, name, "Set up signer " + name);
  team.remote.git_over_https(work, {"push", "-q", team.remote.url(), "main:main"});
  return test::trimmed(git_in(work, {"rev-parse", "HEAD"}));
}

// Self-joins as "approver" without an attestation stay readers through every confirmation the
// administrator's device makes, also one that joined after her device wrote the earlier one down
// (which used to stay unpushed and be made again on top, confirming whoever was waiting then).
TEST(RoleDecisions, ASelfJoinNeverGetsARoleFromAConfirmation) {
  Team team;
  test::TempDir dir;
  const SpareKey first = make_key(dir.path(), "first");
  const SpareKey second = make_key(dir.path(), "second");
  push_self_join(team, dir.path(), first, "Mo First", "approver");
  ok_of(team.admin.call("sync_now", json::object()));
  push_self_join(team, dir.path(), second, "Mo Second", "approver");
  ok_of(team.admin.call("sync_now", json::object()));
  ok_of(team.admin.call("sync_now", json::object()));
  ok_of(team.ben.call("sync_now", json::object()));
  for (Device* device : {&team.admin, &team.ben}) {
    for (const char* name : {"Mo First", "Mo Second"}) {
      EXPECT_EQ(signer_named(*device, name).value("role", ""), "reader") << name;
    }
  }
  team.expect_genuine_work_intact();
}

// Offboarding a member whose invited role still waits, with an end date ahead, raises no one.
TEST(RoleDecisions, OffboardingAWaitingMemberRaisesNoOne) {
  Team team;
  team.invite("Cleo Check", kCleo, "approver");
  Device cleo{team.service, Device::empty()};
  ASSERT_TRUE(team.join(cleo, kCleo).contains("ok"));
  team.service.control("fail", {{"method", "GET"}, {"path", "/v1/companies/members"}, {"status", 503}, {"times", 5}});
  ok_of(team.admin.call("sync_now", json::object()));
  ASSERT_EQ(signer_named(team.admin, "Cleo Check").value("waiting_role", ""), "approver");
  ok_of(team.admin.call("offboard_account", {{"accountId", nullptr}, {"email", kCleo}, {"name", "Cleo Check"},
                                              {"effective", "2030-01-01"}, {"forCause", false}}));
  const json entry = signer_named(team.admin, "Cleo Check");
  EXPECT_EQ(entry.value("role", ""), "reader") << entry;
  EXPECT_EQ(entry.value("valid_until", ""), "2030-01-01");
}

// An invited member sees the role the invitation gives while it waits, and that it counts once
// an administrator confirms it; the administrator confirms it by name from the people page.
TEST(RoleDecisions, AWaitingRoleIsNamedAndConfirmedByName) {
  Team team;
  team.invite("Cleo Check", kCleo, "approver");
  Device cleo{team.service, Device::empty()};
  ASSERT_TRUE(team.join(cleo, kCleo).contains("ok"));
  const json mine = ok_of(cleo.call("my_identity", json::object()));
  EXPECT_EQ(mine.value("role", ""), "reader");
  EXPECT_EQ(mine.value("waiting_role", ""), "approver");

  team.service.control("fail", {{"method", "GET"}, {"path", "/v1/companies/members"}, {"status", 503}, {"times", 5}});
  ok_of(team.admin.call("sync_now", json::object()));
  const json waiting = signer_named(team.admin, "Cleo Check");
  EXPECT_EQ(team.admin.call("confirm_waiting_role", {{"fingerprint", waiting["fingerprint"]}, {"role", "admin"}}),
            error("refused_listing_changed"))
      << "only the role the entry waits in";
  EXPECT_EQ(team.ben.call("confirm_waiting_role", {{"fingerprint", waiting["fingerprint"]}, {"role", "approver"}}),
            error("cannot_manage"));
  ok_of(team.admin.call("confirm_waiting_role", {{"fingerprint", waiting["fingerprint"]}, {"role", "approver"}}));
  EXPECT_EQ(signer_named(team.admin, "Cleo Check").value("role", ""), "approver");
  EXPECT_TRUE(signer_named(team.admin, "Cleo Check")["waiting_role"].is_null());
  ok_of(team.admin.call("sync_now", json::object()));
  ok_of(cleo.call("sync_now", json::object()));
  EXPECT_EQ(ok_of(cleo.call("my_identity", json::object())).value("role", ""), "approver");
}

// A member's further device joins under the attested e-mail of that member's entry and signs
// with that entry's role; the administrator's sync keeps it.
TEST(RoleDecisions, AMembersSecondDeviceJoinsAndSigns) {
  Team team;
  Device laptop{team.service, Device::empty()};
  ASSERT_TRUE(team.join(laptop, kBen).contains("ok"));
  EXPECT_EQ(ok_of(laptop.call("my_identity", json::object())).value("role", ""), "reviewer");
  ok_of(team.admin.call("sync_now", json::object()));
  ok_of(laptop.call("sync_now", json::object()));
  int ben_entries = 0;
  for (const json& entry : ok_of(team.admin.call("list_signers", json::object()))) {
    if (entry.value("name", "") == "Ben Buyer") {
      ++ben_entries;
      EXPECT_EQ(entry.value("role", ""), "reviewer") << entry;
    }
  }
  EXPECT_EQ(ben_entries, 2);
  ok_of(laptop.call("add_comment", {{"docId", "POL-001"}, {"kind", "comment"}, {"text", "Fine."}, {"created", kToday}}));
  team.expect_genuine_work_intact();
}

// A join the chain would refuse is refused by the join, with a code that says why, keeping
// nothing: a person offboarded and invited back (an administrator re-admits him first), and a
// second person under a member's name. A device the roster does not hold cannot comment.
TEST(RoleDecisions, AJoinTheRuleWouldRefuseIsRefusedAndTheAdminReadmits) {
  Team team;
  // Ben's entry ends (his account stays, as when he comes back to the company).
  ok_of(team.admin.call("offboard_account", {{"accountId", nullptr}, {"email", kBen}, {"name", "Ben Buyer"},
                                              {"effective", kToday}, {"forCause", false}}));
  ok_of(team.admin.call("sync_now", json::object()));
  Device again{team.service, Device::empty()};
  const std::string remote_before = team.remote.bare_git({"rev-parse", "main"});
  // The refusal hands the returning person the code an administrator re-admits them with.
  const std::string refused = team.join(again, kBen).value("error", "");
  ASSERT_TRUE(refused.starts_with("join_needs_readmission:")) << refused;
  const std::string code = refused.substr(refused.find(':') + 1);
  EXPECT_EQ(team.remote.bare_git({"rev-parse", "main"}), remote_before);
  EXPECT_FALSE(fs::exists(again.companies_folder()) && !fs::is_empty(again.companies_folder()));

  // A namesake of a current member, invited under the same name.
  team.invite("Ana Admin", kCleo, "author");
  Device namesake{team.service, Device::empty()};
  EXPECT_EQ(team.join(namesake, kCleo), error("join_name_held"));
  EXPECT_EQ(team.remote.bare_git({"rev-parse", "main"}), remote_before);

  // The administrator re-admits Ben with that code, which only the account service's signature
  // makes good: a touched code, another person's attestation, a bare key, or an entry that is no former one is refused.
  const json former = signer_named(team.admin, "Ben Buyer");
  const auto readmit = [&](const json& fingerprint, const std::string& text) {
    return team.admin.call("readmit_signer", {{"fingerprint", fingerprint}, {"code", text}, {"role", "reviewer"}});
  };
  std::string touched = code;
  touched[touched.size() / 2] = touched[touched.size() / 2] == 'A' ? 'B' : 'A';
  // A genuine attestation of another person (the administrator's own, from the roster).
  std::string another;
  for (const json& entry : json::parse(test::read_file(team.admin.repo() / ".tarvo-signers.json"))) {
    if (entry.value("name", "") == "Ana Admin") {
      another = readmission_code({entry["attestation"]["payload"], entry["attestation"]["signature"]});
    }
  }
  ASSERT_FALSE(another.empty());
  for (const std::string& bad :
       {touched, another, std::string("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOv"), std::string()}) {
    EXPECT_EQ(readmit(former["fingerprint"], bad), error("readmission_code_invalid")) << bad;
  }
  EXPECT_EQ(readmit(signer_named(team.admin, "Ana Admin")["fingerprint"], code), error("refused_listing_changed"));
  const json fingerprint = ok_of(readmit(former["fingerprint"], code));
  EXPECT_TRUE(fingerprint.is_string() && fingerprint.get<std::string>().starts_with("SHA256:")) << fingerprint;
  ok_of(team.admin.call("sync_now", json::object()));
  ASSERT_TRUE(team.join(again, kBen).contains("ok"));
  EXPECT_EQ(ok_of(again.call("my_identity", json::object())).value("role", ""), "reviewer");
  team.expect_genuine_work_intact();
}

// Accepting takes the refused commits the page listed: a listing that changed meanwhile is
// refused, and an accept that could take nothing over (a released document) makes no commit.
TEST(RoleDecisions, AnAcceptTakesWhatWasListed) {
  Team team;
  test::write_file(team.admin.repo() / "POL-001.md", "edited by hand\n");
  team.admin.git({"-c", "commit.gpgsign=false", "commit", "-q", "-am", "Edit the policy"});
  const json refused = ok_of(team.admin.call("refused_changes", json::object()));
  ASSERT_EQ(refused.size(), 1U);
  const std::string tip = test::trimmed(team.admin.git({"rev-parse", "main"}));
  EXPECT_EQ(team.admin.call("accept_refused_changes", {{"commits", json::array()}}), error("refused_listing_changed"));
  EXPECT_EQ(team.admin.call("accept_refused_changes", {{"commits", json::array({refused[0]["commit"]})}}), ok(nullptr));
  EXPECT_EQ(test::trimmed(team.admin.git({"rev-parse", "main"})), tip) << "nothing to take over: no commit";
  // Undo is any valid signer's: Ben, a reviewer, may put it back on his device.
  ASSERT_TRUE(ok_of(team.admin.call("put_back_refused_changes", json::object())).is_string());
  EXPECT_EQ(team.verdict(team.admin, team.policy), "verified");
}

// An entry pushed as admin with plain git is refused, but it stays in the file until a put-back
// reaches this copy. A roster change the administrator makes meanwhile (here a revocation after
// an unsynced release and an invitation) starts from the roster in force, so it signs in only
// her own change, never the pushed entry.
TEST(RoleDecisions, AnAdminsRosterChangeSignsInNoRefusedEntry) {
  Team team;
  test::TempDir dir;
  const SpareKey key = make_key(dir.path(), "pushed");
  ok_of(team.admin.call("new_document", {{"path", team.admin.repo().string()}, {"docType", "PRO"},
                                         {"title", "Goods-in inspection"}, {"created", "2026-03-02"}, {"locale", "en"}}));
  push_self_join(team, dir.path(), key, "Mo Moss", "admin");
  ok_of(team.admin.call("release_document", {{"docPath", (team.admin.repo() / "PRO-001.md").string()},
                                             {"releasedOn", "2026-03-02"}, {"signedAt", kMarch3Noon}}));
  team.invite("Cleo Check", kCleo, "reviewer");
  ok_of(team.admin.call("offboard_account", {{"accountId", nullptr}, {"email", kBen}, {"name", "Ben Buyer"},
                                              {"effective", "2026-03-04"}, {"forCause", true}}));
  for (int round = 0; round < 2; ++round) ok_of(team.admin.call("sync_now", json::object()));
  const json pushed = signer_named(team.admin, "Mo Moss");
  EXPECT_NE(pushed.value("role", "reader"), "admin") << pushed;
  EXPECT_FALSE(signer_named(team.admin, "Ben Buyer").value("revoked_at", json()).is_null());
  expect_fsck(team.admin.repo());
  team.remote.expect_fsck();
}

// A role change names a key this copy's roster holds, or it signs nothing and says so: the
// administrator's device that has not synced since a member joined holds no entry for the
// member's key, and an answer of success there would leave the invitation's role standing while
// she believes she changed it. After a sync her change counts on every device.
TEST(RoleDecisions, ARoleChangeForAKeyThisCopyDoesNotHoldSignsNothingAndSaysSo) {
  struct Case {
    const char* invited;
    const char* counts_before;  // what the invitation gives, as the administrator's sync confirms it
    const char* set;
  };
  const Case cases[] = {{"reader", "reader", "approver"}, {"admin", "approver", "reader"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.invited) + " set to " + c.set);
    Team team;
    team.invite("Cleo Check", kCleo, c.invited);
    Device cleo{team.service, Device::empty()};
    ASSERT_TRUE(team.join(cleo, kCleo).contains("ok"));
    const std::string key = cleo.config().value("device_public_key", "");
    const std::string tip = test::trimmed(team.admin.git({"rev-parse", "main"}));
    EXPECT_EQ(team.admin.call("set_signer_role", {{"publicKey", key}, {"role", c.set}}), error("role_no_signer"));
    EXPECT_EQ(team.admin.call("set_signer_role", {{"publicKey", "not a key"}, {"role", c.set}}), error("role_no_signer"));
    EXPECT_EQ(test::trimmed(team.admin.git({"rev-parse", "main"})), tip) << "nothing signed";

    for (Device* device : {&team.admin, &cleo}) ok_of(device->call("sync_now", json::object()));
    EXPECT_EQ(ok_of(cleo.call("my_identity", json::object())).value("role", ""), c.counts_before);
    ok_of(team.admin.call("set_signer_role", {{"publicKey", key}, {"role", c.set}}));
    for (int round = 0; round < 2; ++round) {
      for (Device* device : {&team.admin, &cleo, &team.ben}) ok_of(device->call("sync_now", json::object()));
    }
    for (Device* device : {&team.admin, &cleo, &team.ben}) {
      EXPECT_EQ(signer_named(*device, "Cleo Check").value("role", ""), c.set);
    }
    EXPECT_EQ(ok_of(cleo.call("my_identity", json::object())).value("role", ""), c.set);
    team.expect_genuine_work_intact();
  }
}

// One person's devices share the role the administrator gives the person: a change names one
// device's key and gives every current device of that person the role, also a device her copy
// learnt of only when her change was made again on top of its join, and a device that joins
// after the change reached the company.
TEST(RoleDecisions, APersonsDevicesShareTheRoleTheAdministratorGives) {
  enum class Order : std::uint8_t { both_known, joined_while_unsent, joined_after };
  struct Case {
    const char* name;
    Order order;
    const char* role;
  };
  const Case cases[] = {
      {"both devices in her copy", Order::both_known, "author"},
      {"the laptop joins while her change is not sent", Order::joined_while_unsent, "approver"},
      {"the laptop joins after her change reached the company", Order::joined_after, "author"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Team team;  // Ben, invited as reviewer
    const std::string ben_key = team.ben.config().value("device_public_key", "");
    Device laptop{team.service, Device::empty()};
    const auto set_role = [&] { ok_of(team.admin.call("set_signer_role", {{"publicKey", ben_key}, {"role", c.role}})); };
    switch (c.order) {
      case Order::both_known:
        ASSERT_TRUE(team.join(laptop, kBen).contains("ok"));
        ok_of(team.admin.call("sync_now", json::object()));
        set_role();
        break;
      case Order::joined_while_unsent:
        set_role();
        ASSERT_TRUE(team.join(laptop, kBen).contains("ok"));
        EXPECT_EQ(ok_of(laptop.call("my_identity", json::object())).value("role", ""), "reviewer");
        break;
      case Order::joined_after:
        set_role();
        ok_of(team.admin.call("sync_now", json::object()));
        ASSERT_TRUE(team.join(laptop, kBen).contains("ok"));
        EXPECT_EQ(ok_of(laptop.call("my_identity", json::object())).value("role", ""), c.role);
        break;
    }
    for (int round = 0; round < 2; ++round) {
      for (Device* device : {&team.admin, &team.ben, &laptop}) ok_of(device->call("sync_now", json::object()));
    }
    for (Device* device : {&team.admin, &team.ben, &laptop}) {
      int entries = 0;
      for (const json& entry : ok_of(device->call("list_signers", json::object()))) {
        if (entry.value("name", "") != "Ben Buyer") continue;
        ++entries;
        EXPECT_EQ(entry.value("role", ""), c.role) << entry;
      }
      EXPECT_EQ(entries, 2);
      EXPECT_EQ(test::trimmed(device->git({"rev-parse", "main"})), test::trimmed(team.remote.bare_git({"rev-parse", "main"})));
    }
    for (Device* device : {&team.ben, &laptop}) {
      EXPECT_EQ(ok_of(device->call("my_identity", json::object())).value("role", ""), c.role);
    }
    expect_fsck(team.admin.repo());
    team.remote.expect_fsck();
  }
}

}  // namespace
}  // namespace tarvo::app
