// Joining a company on a new device, offboarding and the wipe, through the testing driver
// against the stateful account service and the HTTPS company remote: every device with its own
// config folder, credential store, device key and data folder; what they made judged by git.

#include <csignal>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounts/managed_folder.hpp"
#include "frame/device_config.hpp"
#include "support/account_device.hpp"
#include "support/account_service.hpp"
#include "support/https_remote.hpp"
#include "support/private_secret_service.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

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
using test::kMarch3Noon;
using test::kToday;
using test::ok;
using test::requests_to;

fs::path managed_path(const Device& device) {
  return device.data_folder() / "com.kelbrin.tarvo" / "companies" / "northwind-tools";
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void expect_fsck(const fs::path& repo) {
  const test::CommandResult checked = test::run({"git", "-C", repo.string(), "fsck", "--strict"});
  EXPECT_EQ(checked.exit_code, 0) << repo << "\n" << checked.out << checked.err;
}

// An administrator's bound repository, connected to the company remote through the stored
// shared credential and pushed there.
struct Company {
  AccountService service;
  test::HttpsRemote remote{"tok-team"};
  Device admin{service};
  std::string company_id;

  Company() {
    const json created = admin.call("enable_accounts", {{"email", kAna}, {"locale", "en"}});
    company_id = created["ok"].get<std::string>();
    EXPECT_TRUE(admin.call("verify_login_code", {{"email", kAna}, {"code", service.last_code(kAna)}}).contains("ok"));
    EXPECT_EQ(admin.call("store_shared_credential",
                         {{"url", remote.url()}, {"username", test::HttpsRemote::kUser}, {"secret", "tok-team"}}),
              ok(nullptr));
    EXPECT_TRUE(admin.call("sync_now", json::object()).contains("ok"));
  }

  void invite(const std::string& name, const std::string& email, const std::string& role) {
    EXPECT_EQ(admin.call("invite_member", {{"name", name}, {"email", email}, {"role", role}, {"locale", "en"}}),
              ok(nullptr));
  }
  std::string member_id(const std::string& email) {
    const json members = admin.call("list_members", json::object());
    for (const json& member : members["ok"]) {
      if (member["email"] == email) return member["id"];
    }
    ADD_FAILURE() << "no member " << email;
    return {};
  }
  // A new device joins as the invited `email`: the code from the service's mailbox, then the
  // set-up. Later calls of the device act in the joined folder.
  json join(Device& device, const std::string& typed_email, const std::string& email) {
    EXPECT_EQ(device.call_plain("join_request_code", {{"email", typed_email}, {"locale", "en"}}), ok(nullptr));
    const json account =
        device.call_plain("join_verify_code", {{"email", typed_email}, {"code", " " + service.last_code(email) + " "}});
    EXPECT_TRUE(account.contains("ok")) << account;
    const json folder = device.call_plain("join_company", {{"today", kToday}});
    if (folder.contains("ok")) device.use_repository(folder["ok"].get<std::string>());
    return folder;
  }
};

TEST(CompanyFolderName, KeepsLettersAndDigitsOfAnyScript) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Bäckerei & Söhne GmbH", "bäckerei---söhne-gmbh"},
      {"ACME Corp.", "acme-corp"},
      {"  --Acme--  ", "acme"},
      {"&&& !!!", "company"},
      {"", "company"},
      {"Straße 12", "straße-12"},
      {"ΟΔΟΣ", "οδος"},  // the final capital sigma becomes the final small sigma
      {"Werk Ⅻ ½", "werk-ⅻ-½"},
      {"東京 製作所", "東京-製作所"},
  };
  for (const auto& [name, folder] : cases) EXPECT_EQ(company_folder_name(name), folder) << name;
}

TEST(CompanyFolderName, ManagedFoldersRoundTripInConfig) {
  AppConfig config;
  config.repo_path = "/r";
  record_managed_folder(config, "co_1", "/data/companies/a");
  record_managed_folder(config, "co_2", "/data/companies/b");
  record_managed_folder(config, "co_1", "/data/companies/c");
  EXPECT_EQ(parse_config(serialize_config(config)), config);
  EXPECT_EQ(recorded_managed_folder(config, "co_1"), fs::path("/data/companies/c"));
  forget_managed_folder(config, "co_1");
  EXPECT_EQ(recorded_managed_folder(config, "co_1"), std::nullopt);
  // Without managed folders the file has no such key.
  EXPECT_EQ(serialize_config(AppConfig{}).find("managed_folders"), std::string::npos);
  // A company given twice, or anything but texts, is a broken file: the defaults.
  for (const char* broken : {R"({"managed_folders":{"a":"/x","a":"/y"}})", R"({"managed_folders":{"a":1}})",
                             R"({"managed_folders":{"a":{"b":"c"}}})", R"({"managed_folders":["a"]})",
                             R"({"managed_folders":"a"})"}) {
    EXPECT_EQ(parse_config(broken), AppConfig{}) << broken;
  }
  EXPECT_EQ(parse_config(R"({"managed_folders":null,"locale":"de"})"), AppConfig{.locale = "de"});
}

// The whole team flow: bind, connect, share the credential, invite; a second device joins with
// nothing but the mailed code, enters the roster on the remote's main and releases a document
// the administrator's device verifies; offboarding (leave, then for cause); the deactivated
// device's wipe removes its managed folder and nothing else.
TEST(TeamMembership, JoinReleaseOffboardAndWipe) {
  Company company;
  company.invite("Ben Buyer", kBen, "approver");
  company.invite("Cleo Check", kCleo, "reviewer");

  Device ben(company.service, Device::empty());
  const json joined = company.join(ben, "  Ben@Northwind.TEST ", kBen);
  ASSERT_EQ(joined, ok(managed_path(ben).string()));
  const auto verify = requests_to(company.service, "/v1/auth/code/verify");
  EXPECT_EQ(json::parse(verify.back()["body"].get<std::string>())["deviceLabel"], "tarvo (linux)");
  EXPECT_EQ(ben.git({"remote", "get-url", "origin"}), company.remote.url());

  // Ben's own attested entry, committed by his device and pushed by the first sync.
  const json roster = json::parse(company.remote.bare_git({"show", "main:.tarvo-signers.json"}));
  ASSERT_EQ(roster.size(), 2u);
  EXPECT_EQ(roster[1]["name"], "Ben Buyer");
  EXPECT_EQ(roster[1]["role"], "approver");
  EXPECT_EQ(roster[1]["email"], kBen);
  EXPECT_EQ(roster[1]["valid_from"], kToday);
  EXPECT_TRUE(roster[1].contains("attestation"));
  const json keys = company.service.control("device-keys", {{"email", kBen}})["deviceKeys"];
  ASSERT_EQ(keys.size(), 1u) << keys;
  EXPECT_EQ(keys[0]["publicKey"], roster[1]["public_key"]);
  EXPECT_EQ(company.remote.bare_git({"log", "-1", "--format=%s", "main"}), "Add Ben Buyer to the trust list\n");
  const json config = ben.config();
  EXPECT_EQ(config["remote_credential_set"], true);
  EXPECT_EQ(config["remote_username"], test::HttpsRemote::kUser);
  EXPECT_EQ(config["repo_path"], nullptr);
  EXPECT_EQ(config["managed_folders"], json({{company.company_id, managed_path(ben).string()}}));

  // A second join finds its own clone and answers the same folder.
  EXPECT_EQ(ben.call_plain("join_company", {{"today", kToday}}), joined);

  // The role Ben's join wrote counts once the administrator's device signs it: its sync does
  // so by itself, as the account service lists him, and brings it to the remote.
  ASSERT_TRUE(company.admin.call("sync_now", json::object()).contains("ok"));
  EXPECT_EQ(company.remote.bare_git({"log", "-1", "--format=%s %an", "main"}),
            "Confirm the roles of invited members Ana Admin\n");
  EXPECT_EQ(company.admin.call("accept_refused_changes", {{"commits", json::array()}}), ok(nullptr));
  ASSERT_TRUE(ben.call("sync_now", json::object()).contains("ok"));

  // Ben releases; the administrator's device takes it and verifies it.
  const fs::path ben_doc = ben.repo() / "POL-001.md";
  ASSERT_TRUE(ben.call("new_document", {{"path", ben.repo().string()}, {"docType", "POL"}, {"title", "Quality policy"},
                                        {"created", "2026-03-03"}, {"locale", "en"}})
                  .contains("ok"));
  ASSERT_EQ(ben.call("release_document", {{"docPath", ben_doc.string()}, {"releasedOn", "2026-03-03"},
                                          {"signedAt", kMarch3Noon}})["ok"]["version"],
            "1.0");
  ASSERT_TRUE(ben.call("sync_now", json::object()).contains("ok"));
  const json taken = company.admin.call("sync_now", json::object());
  ASSERT_EQ(taken["ok"]["main_fast_forwarded"], true) << taken;
  const json verified = company.admin.call("verify_document", {{"path", (company.admin.repo() / "POL-001.md").string()}});
  EXPECT_EQ(verified["ok"]["status"], "verified") << verified;
  EXPECT_EQ(verified["ok"]["signer_name"], "Ben Buyer");

  // While the service knows Ben as active, his device deletes nothing.
  EXPECT_EQ(ben.call("offboard_wipe", json::object()), error("account_not_deactivated"));
  EXPECT_TRUE(fs::exists(ben_doc));

  // Cleo joins on a third device; then Ben leaves and Cleo is offboarded for cause.
  Device cleo(company.service, Device::empty());
  ASSERT_TRUE(company.join(cleo, kCleo, kCleo).contains("ok"));
  ASSERT_TRUE(company.admin.call("sync_now", json::object()).contains("ok"));
  EXPECT_EQ(company.admin.call("offboard_account", {{"accountId", company.member_id(kBen)}, {"email", "BEN@northwind.test"},
                                                    {"name", "Ben Buyer"}, {"effective", "2026-03-10"},
                                                    {"forCause", false}}),
            ok(nullptr));
  EXPECT_EQ(company.admin.call("offboard_account", {{"accountId", company.member_id(kCleo)}, {"email", kCleo},
                                                    {"name", "Cleo Check"}, {"effective", "2026-03-04"},
                                                    {"forCause", true}}),
            ok(nullptr));
  const std::vector<std::string> subjects = company.admin.subjects();
  ASSERT_GE(subjects.size(), 2u);
  EXPECT_EQ(subjects[0], "Revoke Cleo Check's keys from 2026-03-04");
  EXPECT_EQ(subjects[1], "Offboard Ben Buyer");
  const json ended = company.admin.roster();
  EXPECT_EQ(ended[1]["valid_until"], "2026-03-10");
  EXPECT_FALSE(ended[1].contains("revoked_at"));
  EXPECT_EQ(ended[2]["revoked_at"], "2026-03-04");
  ASSERT_TRUE(company.admin.call("sync_now", json::object()).contains("ok"));
  // Ben's release, made before his last day, still verifies.
  EXPECT_EQ(company.admin.call("verify_document", {{"path", (company.admin.repo() / "POL-001.md").string()}})["ok"]["status"],
            "verified");

  // Ben's device learns of it, keeps a draft that never reached the remote, and wipes.
  EXPECT_EQ(ben.call("accounts_status", json::object())["ok"]["deactivated"], true);
  ASSERT_TRUE(ben.call("new_document", {{"path", ben.repo().string()}, {"docType", "POL"}, {"title", "Purchasing policy"},
                                        {"created", "2026-03-11"}, {"locale", "en"}})
                  .contains("ok"));
  const fs::path other = ben.data_folder() / "elsewhere";
  fs::create_directories(other / "keep");
  EXPECT_EQ(ben.call("offboard_wipe", {{"repoPath", other.string()}}), error("wipe_not_managed"));
  EXPECT_EQ(ben.call("offboard_wipe", {{"repoPath", company.admin.repo().string()}}), error("wipe_not_managed"));
  EXPECT_TRUE(fs::exists(other / "keep"));
  EXPECT_TRUE(fs::exists(company.admin.repo() / ".tarvo-signers.json"));
  const json wiped = ben.call("offboard_wipe", json::object());
  ASSERT_TRUE(wiped.contains("ok")) << wiped;
  EXPECT_EQ(wiped["ok"]["unpushed_drafts"], json::array({"POL-002"}));
  ASSERT_FALSE(wiped["ok"]["unpushed_commits"].empty());
  EXPECT_EQ(wiped["ok"]["unpushed_commits"][0]["branch"], "wip/POL-002");
  EXPECT_FALSE(fs::exists(managed_path(ben)));
  EXPECT_EQ(entries_of(managed_path(ben).parent_path()), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(other / "keep"));
  const json after = ben.config();
  EXPECT_EQ(after["remote_credential_set"], false);
  EXPECT_EQ(after["remote_username"], nullptr);
  EXPECT_FALSE(after.contains("managed_folders"));
  EXPECT_TRUE(after["device_public_key"].is_string());

  expect_fsck(company.admin.repo());
  expect_fsck(cleo.repo());
  company.remote.expect_fsck();
}

// The roster side of offboarding, case by case, on one bound administrator device. Each case
// starts from the administrator's own entry plus its own entries (in the working folder).
TEST(TeamMembership, OffboardingEdgeCases) {
  AccountService service;
  Device admin(service);
  const std::string company_id = admin.call("enable_accounts", {{"email", kAna}, {"locale", "en"}})["ok"];
  ASSERT_TRUE(admin.call("verify_login_code", {{"email", kAna}, {"code", service.last_code(kAna)}}).contains("ok"));
  const std::string dan = service.control("account", {{"email", "dan@northwind.test"}, {"name", "Dan"},
                                                      {"companyId", company_id}, {"role", "author"}})["accountId"];
  const json base_roster = admin.roster();
  std::vector<std::string> keys;
  test::TempDir key_dir;
  for (int i = 0; i < 3; ++i) {
    const fs::path file = key_dir / ("k" + std::to_string(i));
    ASSERT_EQ(test::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", file.string()}).exit_code, 0);
    std::string text = test::read_file(file.string() + ".pub");
    keys.push_back(text.substr(0, text.find(' ', text.find(' ') + 1)));
  }

  struct Case {
    const char* name;
    std::vector<json> entries;  // public_key filled in
    json args;
    json answer;
    std::vector<json> expected;  // the entries afterwards; empty: unchanged
    bool commit;
    std::size_t deactivations;
  };
  const json leave = {{"email", "dan@northwind.test"}, {"name", "Dan"}, {"effective", "2026-04-01"}, {"forCause", false}};
  auto with = [&](json args, const json& changes) {
    for (const auto& [key, value] : changes.items()) args[key] = value;
    return args;
  };
  const json dan_entry = {{"name", "Dan"}, {"role", "author"}, {"email", "dan@northwind.test"}};
  auto entry = [&](json changes) { return with(dan_entry, changes); };
  const std::vector<Case> cases = {
      {"every device of the person, one commit",
       {entry({}), entry({{"email", "Dan@NORTHWIND.test"}}), entry({{"email", "erin@northwind.test"}})},
       with(leave, {{"accountId", dan}}), ok(nullptr),
       {entry({{"valid_until", "2026-04-01"}}), entry({{"email", "Dan@NORTHWIND.test"}, {"valid_until", "2026-04-01"}}),
        entry({{"email", "erin@northwind.test"}})},
       true, 1},
      {"letters beyond ASCII are compared exactly", {entry({{"email", "jürgen@northwind.test"}})},
       with(leave, {{"email", "JÜRGEN@northwind.test"}}), error("offboard_no_signer"), {}, false, 0},
      {"no e-mail never matches; an empty one matches an empty argument",
       {{{"name", "Nobody"}, {"role", "reader"}}, entry({{"email", ""}})}, with(leave, {{"email", ""}}), ok(nullptr),
       {{{"name", "Nobody"}, {"role", "reader"}}, entry({{"email", ""}, {"valid_until", "2026-04-01"}})}, true, 0},
      {"the date already there", {entry({{"valid_until", "2026-04-01"}})}, leave, ok(nullptr), {}, false, 0},
      // Nothing is answered ok that changed nothing, and the account is left alone.
      {"no entry at all", {}, with(leave, {{"accountId", dan}}), error("offboard_no_signer"), {}, false, 0},
      {"for cause moves a later revocation earlier",
       {entry({{"valid_until", "2026-02-01"}, {"revoked_at", "2026-05-01"}})}, with(leave, {{"forCause", true}}),
       ok(nullptr), {entry({{"valid_until", "2026-02-01"}, {"revoked_at", "2026-04-01"}})}, true, 0},
      // A later date would make the signatures of the compromised days valid again.
      {"for cause keeps an earlier revocation", {entry({{"revoked_at", "2026-01-01"}})},
       with(leave, {{"forCause", true}}), ok(nullptr), {}, false, 0},
      {"leaving keeps a revocation", {entry({{"revoked_at", "2026-01-01"}})}, leave, ok(nullptr),
       {entry({{"valid_until", "2026-04-01"}, {"revoked_at", "2026-01-01"}})}, true, 0},
      {"the service refuses: the roster is not touched", {entry({})}, with(leave, {{"accountId", "acct_gone/x"}}),
       error("not_found"), {}, false, 1},
      {"a date in another form", {entry({})}, with(leave, {{"accountId", dan}, {"effective", "2026-4-1"}}),
       error("effective_date_invalid"), {}, false, 0},
      {"a day the calendar lacks", {entry({})}, with(leave, {{"accountId", dan}, {"effective", "2026-02-29"}}),
       error("effective_date_invalid"), {}, false, 0},
      {"a date with a time", {entry({})}, with(leave, {{"effective", "2026-04-01T00:00"}}),
       error("effective_date_invalid"), {}, false, 0},
      {"an empty date", {entry({})}, with(leave, {{"effective", ""}}), error("effective_date_invalid"), {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json roster = base_roster;
    std::vector<json> entries = c.entries;
    std::vector<json> expected = c.expected.empty() ? c.entries : c.expected;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      entries[i]["public_key"] = keys[i];
      expected[i]["public_key"] = keys[i];
      roster.push_back(entries[i]);
    }
    test::write_file(admin.repo() / ".tarvo-signers.json", roster.dump(2));
    const std::string head = admin.git({"rev-parse", "HEAD"});
    const std::size_t before = service.request_count();
    EXPECT_EQ(admin.call("offboard_account", c.args), c.answer);
    const auto sent = service.requests();
    std::size_t deactivations = 0;
    for (std::size_t i = before; i < sent.size(); ++i) {
      if (sent[i]["path"].get<std::string>().ends_with("/deactivate")) ++deactivations;
    }
    EXPECT_EQ(deactivations, c.deactivations);
    EXPECT_EQ(admin.git({"rev-parse", "HEAD"}) != head, c.commit);
    if (c.commit) {
      EXPECT_EQ(admin.git({"status", "--porcelain"}), "");
    }
    const json after = admin.roster();
    ASSERT_EQ(after.size(), base_roster.size() + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(after[base_roster.size() + i], expected[i]) << i;
  }
  EXPECT_EQ(requests_to(service, "/v1/companies/members/acct_gone%2Fx/deactivate").size(), 1u);
  test::write_file(admin.repo() / ".tarvo-signers.json", base_roster.dump(2));
  ASSERT_EQ(admin.git({"checkout", "--", ".tarvo-signers.json"}), "");

  // On a draft branch the account is deactivated first, then the roster step refuses.
  ASSERT_TRUE(admin.call("new_document", {{"path", admin.repo().string()}, {"docType", "POL"}, {"title", "Policy"},
                                          {"created", "2026-03-01"}, {"locale", "en"}})
                  .contains("ok"));
  EXPECT_EQ(admin.call("offboard_account", with(leave, {{"accountId", dan}})), error("not_on_released_branch"));
  EXPECT_EQ(service.control("deactivate", {{"email", "dan@northwind.test"}}), json::object());
  ASSERT_EQ(admin.git({"checkout", "-q", "main"}), "");

  // Without a session nothing is done, not even for a person without an account.
  ASSERT_EQ(admin.call("account_sign_out", json::object()), ok(nullptr));
  EXPECT_EQ(admin.call("offboard_account", with(leave, {{"accountId", nullptr}})), error("unauthorized"));
  // Only an administrator offboards.
  ASSERT_TRUE(admin.call("set_signer_role", {{"publicKey", base_roster[0]["public_key"]}, {"role", "approver"}}).contains("ok"));
  const std::size_t before = service.request_count();
  EXPECT_EQ(admin.call("offboard_account", with(leave, {{"accountId", dan}})), error("cannot_manage"));
  EXPECT_EQ(service.request_count(), before);
}

// What the join refuses, and what it leaves then: nothing of the company on the device.
TEST(TeamMembership, JoinRefusalsLeaveNothingBehind) {
  Company company;
  company.invite("Ben Buyer", kBen, "author");
  Device ben(company.service, Device::empty());
  const fs::path destination = managed_path(ben);

  EXPECT_EQ(ben.call_plain("join_company", {{"today", kToday}}), error("unauthorized"));
  EXPECT_TRUE(requests_to(company.service, "/v1/me").empty());
  ASSERT_EQ(ben.call_plain("join_request_code", {{"email", kBen}, {"locale", "de"}}), ok(nullptr));
  EXPECT_EQ(json::parse(requests_to(company.service, "/v1/auth/code/request").back()["body"].get<std::string>())["locale"],
            "de");
  EXPECT_EQ(ben.call_plain("join_verify_code", {{"email", kBen}, {"code", "000000x"}}), error("code_invalid"));
  const json account = ben.call_plain("join_verify_code", {{"email", kBen}, {"code", company.service.last_code(kBen)}});
  EXPECT_EQ(account["ok"]["name"], "Ben Buyer");
  EXPECT_EQ(account["ok"]["company_name"], "Northwind Tools");

  // No credential stored at the service.
  ASSERT_EQ(company.admin.call("remove_shared_credential", json::object()), ok(nullptr));
  EXPECT_EQ(ben.call_plain("join_company", {{"today", kToday}}), error("no_credential"));
  EXPECT_FALSE(fs::exists(ben.data_folder()));
  ASSERT_EQ(company.admin.call("store_shared_credential",
                               {{"url", company.remote.url()}, {"username", test::HttpsRemote::kUser}, {"secret", "tok-team"}}),
            ok(nullptr));

  // Something that is not this company's earlier clone at the destination is left alone.
  fs::create_directories(destination.parent_path());
  auto occupied = [&](const char* what) {
    SCOPED_TRACE(what);
    const std::vector<std::string> before = entries_of(destination);
    EXPECT_EQ(ben.call_plain("join_company", {{"today", kToday}}), error("join_folder_exists"));
    if (fs::is_directory(destination)) {
      EXPECT_EQ(entries_of(destination), before);
    }
    EXPECT_EQ(entries_of(destination.parent_path()), std::vector<std::string>{"northwind-tools"});
    fs::remove_all(destination);
  };
  fs::create_directories(destination);
  occupied("an empty folder");
  test::write_file(destination, "notes");
  occupied("a file");
  fs::create_directories(destination / "papers");
  occupied("a folder that is no repository");
  ASSERT_EQ(test::run({"git", "init", "-q", destination.string()}).exit_code, 0);
  occupied("a repository without origin");
  ASSERT_EQ(test::run({"git", "init", "-q", destination.string()}).exit_code, 0);
  ASSERT_EQ(test::run({"git", "-C", destination.string(), "remote", "add", "origin", company.remote.url() + "/"}).exit_code, 0);
  occupied("an origin that differs by a trailing slash");

  // The delivered remote holds another company's repository: refused, and the clone is gone.
  test::HttpsRemote foreign("tok-other");
  Device stranger(company.service);
  foreign.git_over_https(stranger.repo(), {"push", "-q", foreign.url(), "main"});
  ASSERT_EQ(company.admin.call("store_shared_credential",
                               {{"url", foreign.url()}, {"username", test::HttpsRemote::kUser}, {"secret", "tok-other"}}),
            ok(nullptr));
  EXPECT_EQ(ben.call_plain("join_company", {{"today", kToday}}), error("join_company_mismatch"));
  EXPECT_EQ(entries_of(destination.parent_path()), std::vector<std::string>{});
  const json config = fs::exists(ben.data_folder().parent_path() / "config" / "config.json") ? ben.config() : json::object();
  EXPECT_NE(config.value("remote_credential_set", false), true);
  EXPECT_FALSE(config.contains("managed_folders"));
}

// Join refuses before it clones when no attestation could stand, and before it registers the
// device key when the company's attestations do not verify here: no folder, no config.json
// record, no key at the service.
TEST(TeamMembership, JoinWithoutATrustedIssuerLeavesNothing) {
  Company company;
  struct Case {
    const char* name;
    Device::Options options;
    std::size_t registrations;  // key registrations the service saw
    bool clones;                // the credential fetched and the repository cloned (then removed)
  };
  Device::Options none = Device::empty();
  none.issuer_keys = false;
  Device::Options other = Device::distrusting();
  other.create_repository = false;
  const Case cases[] = {{"no issuer key at all", none, 0, false}, {"another issuer's key", other, 0, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string email = "member" + std::to_string(++n) + "@northwind.test";
    company.invite("Member " + std::to_string(n), email, "author");
    Device device(company.service, c.options);
    const std::size_t from = company.service.request_count();
    EXPECT_EQ(company.join(device, email, email), error("attestation_invalid"));
    EXPECT_EQ(requests_to(company.service, "/v1/devices/keys", from).size(), c.registrations);
    EXPECT_EQ(company.service.control("device-keys", {{"email", email}})["deviceKeys"], json::array());
    EXPECT_EQ(requests_to(company.service, "/v1/companies/repo-credential", from).empty(), !c.clones);
    EXPECT_EQ(entries_of(device.companies_folder()), std::vector<std::string>{});
    const fs::path config = device.config_folder() / "config.json";
    const json written = fs::exists(config) ? device.config() : json::object();
    EXPECT_FALSE(written.contains("managed_folders")) << written;
    EXPECT_NE(written.value("remote_credential_set", false), true);
  }
}

// A device whose roster entry names an account signs in as that account or not at all: a code
// or a passkey of another account of the same company ends that account's new session at the
// service, keeps the device's own session, and writes nothing onto the entry.
TEST(TeamMembership, SignInKeepsTheAccountTheEntryNames) {
  AccountService service;
  const json ana = service.control("account", {{"email", kAna}, {"name", "Ana Admin"}, {"companyName", "Northwind Tools"}});
  const char* kMallory = "mallory@northwind.test";
  service.control("account", {{"email", kMallory}, {"name", "Mallory"}, {"role", "author"},
                              {"companyId", ana["companyId"]}, {"passkeys", 1}});
  Device admin(service, Device::pressing("Use the passkey of " + std::string(kMallory)));
  ASSERT_TRUE(admin.sign_in(kAna).contains("ok"));
  ASSERT_EQ(admin.roster()[0]["email"], kAna);
  const std::vector<std::string> subjects = admin.subjects();

  auto expect_unchanged = [&](std::size_t from) {
    const json status = admin.call("accounts_status", json::object())["ok"];
    EXPECT_EQ(status["signed_in"], true);
    EXPECT_EQ(status["account"]["email"], kAna);
    EXPECT_EQ(admin.roster()[0]["email"], kAna);
    EXPECT_EQ(admin.subjects(), subjects);
    EXPECT_TRUE(requests_to(service, "/v1/devices/keys", from).empty());
    const auto ended = requests_to(service, "/v1/auth/signout", from);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["bearer"], "session");
  };
  std::size_t from = service.request_count();
  ASSERT_EQ(admin.call("request_login_code", {{"email", kMallory}, {"locale", "en"}}), ok(nullptr));
  EXPECT_EQ(admin.call("verify_login_code", {{"email", kMallory}, {"code", service.last_code(kMallory)}}),
            error("signin_other_account"));
  expect_unchanged(from);

  from = service.request_count();
  EXPECT_EQ(admin.call("begin_passkey_signin", {{"locale", "en"}}), error("signin_other_account"));
  EXPECT_EQ(requests_to(service, "/v1/auth/browser/exchange", from).size(), 1u);
  expect_unchanged(from);

  // The entry's own account, in another spelling, is welcome.
  ASSERT_TRUE(admin.sign_in(kAna).contains("ok"));
  EXPECT_EQ(admin.call("request_login_code", {{"email", " ANA@northwind.test"}, {"locale", "en"}}), ok(nullptr));
  EXPECT_TRUE(admin.call("verify_login_code", {{"email", "Ana@Northwind.test "}, {"code", service.last_code(kAna)}}).contains("ok"));
}

// A deactivated member's copy as a join leaves it: a clone of the company's repository in the
// companies folder, recorded in config.json, with a session of the member's (deactivated)
// account. Made fresh for each round of the wipe tests.
struct WipeScene {
  Company& company;
  Device& device;
  fs::path folder;
  int round = 0;

  WipeScene(Company& c, Device& d) : company(c), device(d), folder(d.companies_folder() / "northwind-tools") {}

  // Its session must outlive a killed process: kept in the Secret Service.
  static Device::Options member_options() {
    Device::Options options = Device::empty();
    options.secret_service = true;
    return options;
  }

  void prepare() {
    const std::string email = "leaver" + std::to_string(++round) + "@northwind.test";
    company.service.control("account", {{"email", email}, {"name", "Leaver"}, {"role", "author"}, {"companyId", company.company_id}});
    ASSERT_EQ(device.call_plain("join_request_code", {{"email", email}, {"locale", "en"}}), ok(nullptr));
    ASSERT_TRUE(device.call_plain("join_verify_code", {{"email", email}, {"code", company.service.last_code(email)}}).contains("ok"));
    company.service.control("deactivate", {{"email", email}});
    fs::create_directories(folder.parent_path());
    ASSERT_EQ(test::run({"git", "clone", "-q", company.admin.repo().string(), folder.string()}).exit_code, 0);
    // What only this copy holds: a changed file, a new file, and a release tag of a commit
    // that never reached the remote.
    test::write_file(folder / "notes.txt", "kept only here");
    test::write_file(folder / "extra.md", "new");
    ASSERT_EQ(test::run({"git", "-C", folder.string(), "add", "extra.md"}).exit_code, 0);
    ASSERT_EQ(test::run({"git", "-C", folder.string(), "-c", "user.name=L", "-c", "user.email=l@x.test", "commit", "-q",
                         "-m", "Local change"}).exit_code, 0);
    ASSERT_EQ(test::run({"git", "-C", folder.string(), "tag", "release/POL-009/v1"}).exit_code, 0);
    test::write_file(folder / ".tarvo-company.json", test::read_file(folder / ".tarvo-company.json") + "\n");
    ASSERT_TRUE(update_config(device.config_folder(), [&](AppConfig& config) {
      config.repo_path = folder.string();
      config.remote_credential_set = true;
      config.remote_username = "team";
      record_managed_folder(config, company.company_id, folder);
      return true;
    }));
  }

  void expect_gone() {
    EXPECT_EQ(entries_of(folder.parent_path()), std::vector<std::string>{});
    const json config = device.config();
    EXPECT_FALSE(config.contains("managed_folders")) << config;
    EXPECT_EQ(config["repo_path"], nullptr);
    EXPECT_EQ(config["remote_credential_set"], false);
    // No session is left: the one command that needs nothing else says so at once.
    EXPECT_EQ(device.call_plain("join_company", {{"today", kToday}}), error("unauthorized"));
  }
};

// offboard_wipe killed (SIGKILL) at points spread over its whole run; then the retry in the
// next process and a fresh start of the program: the folder is gone and config.json is clean,
// whatever the kill interrupted.
TEST(TeamMembership, AKilledWipeIsFinishedByTheRetryAndTheNextStart) {
  test::PrivateSecretService keyring;
  if (!keyring.ready()) GTEST_SKIP() << "needs dbus-daemon, gnome-keyring-daemon and secret-tool";
  Company company;
  Device member(company.service, WipeScene::member_options());
  WipeScene scene(company, member);

  // Unkilled: the report names what only this copy held.
  scene.prepare();
  const auto started = std::chrono::steady_clock::now();
  const json wiped = member.call("offboard_wipe", {{"repoPath", scene.folder.string()}});
  const auto full = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(wiped.contains("ok")) << wiped;
  EXPECT_EQ(wiped["ok"]["uncommitted_files"], json::array({".tarvo-company.json", "notes.txt"}));
  EXPECT_EQ(wiped["ok"]["unpushed_tags"], json::array({"release/POL-009/v1"}));
  ASSERT_FALSE(wiped["ok"]["unpushed_commits"].empty());
  EXPECT_EQ(wiped["ok"]["unpushed_commits"][0]["subject"], "Local change");
  scene.expect_gone();

  constexpr int kRounds = 8;
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < kRounds; ++round) {
    member.restart();
    scene.prepare();
    // Spread over the run, with some jitter: early kills leave everything, late ones a hidden
    // aside folder or only config.json to finish.
    const auto delay = full * (round + std::uniform_real_distribution<double>(0.0, 1.0)(random)) / kRounds;
    SCOPED_TRACE("killed after " + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) + " µs");
    member.post("offboard_wipe", {{"repoPath", scene.folder.string()}});
    std::this_thread::sleep_for(delay);
    ::kill(member.pid(), SIGKILL);
    member.restart();
    const json retried = member.call_plain("offboard_wipe", {{"repoPath", scene.folder.string()}});
    // Killed after config.json forgot the folder, the retry has nothing of its own left.
    EXPECT_TRUE(retried.contains("ok") || retried == error("wipe_not_managed")) << retried;
    member.restart();
    EXPECT_TRUE(member.call_plain("connected_repo", json::object()).contains("ok"));
    scene.expect_gone();
  }
}

// The next start alone finishes a wipe whose folder was moved aside, and removes what an
// interrupted join left; nothing else in the companies folder or beside it is touched.
TEST(TeamMembership, TheNextStartFinishesAnInterruptedWipe) {
  test::PrivateSecretService keyring;
  if (!keyring.ready()) GTEST_SKIP() << "needs dbus-daemon, gnome-keyring-daemon and secret-tool";
  Company company;
  Device member(company.service, WipeScene::member_options());
  WipeScene scene(company, member);
  scene.prepare();
  const fs::path aside = scene.folder.parent_path() / ".northwind-tools.wiping";
  fs::rename(scene.folder, aside);
  fs::create_directories(scene.folder.parent_path() / ".northwind-tools.joining-0badcafe" / "objects");
  fs::create_directories(scene.folder.parent_path() / "somebody-else" / "keep");
  fs::create_directories(member.data_folder() / ".northwind-tools.wiping" / "keep");  // not in the companies folder
  member.restart();
  EXPECT_EQ(member.call_plain("connected_repo", json::object()), ok(nullptr));
  EXPECT_EQ(entries_of(scene.folder.parent_path()), std::vector<std::string>{"somebody-else"});
  EXPECT_TRUE(fs::exists(member.data_folder() / ".northwind-tools.wiping" / "keep"));
  const json config = member.config();
  EXPECT_FALSE(config.contains("managed_folders")) << config;
  EXPECT_EQ(config["remote_credential_set"], false);
}

// Only the folder the join made, directly in the companies folder, is ever deleted: a record of
// config.json that names another folder is refused and that folder stays.
TEST(TeamMembership, AWipeDeletesOnlyAJoinedFolder) {
  test::PrivateSecretService keyring;
  if (!keyring.ready()) GTEST_SKIP() << "needs dbus-daemon, gnome-keyring-daemon and secret-tool";
  Company company;
  Device member(company.service, WipeScene::member_options());
  WipeScene scene(company, member);
  scene.prepare();
  const fs::path outside = member.data_folder() / "papers";
  ASSERT_EQ(test::run({"git", "clone", "-q", company.admin.repo().string(), outside.string()}).exit_code, 0);
  const fs::path linked = scene.folder.parent_path() / "linked";
  fs::create_directory_symlink(outside, linked);
  for (const fs::path& named : {outside, linked, scene.folder.parent_path() / "sub" / "deeper"}) {
    SCOPED_TRACE(named.string());
    fs::create_directories(named);
    ASSERT_TRUE(update_config(member.config_folder(), [&](AppConfig& config) {
      record_managed_folder(config, company.company_id, named);
      return true;
    }));
    EXPECT_EQ(member.call_plain("offboard_wipe", {{"repoPath", named.string()}}), error("wipe_not_managed"));
    EXPECT_TRUE(fs::exists(named));
  }
  EXPECT_TRUE(fs::exists(outside / ".tarvo-company.json"));
  EXPECT_TRUE(fs::exists(scene.folder / ".tarvo-company.json"));
}

}  // namespace
}  // namespace tarvo::app
