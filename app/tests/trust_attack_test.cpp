// Attacks on the team's trust by people who hold a genuine device, a genuine account or only
// the team's git token, made with plain `git` against the HTTPS company remote and the stateful
// account service. Each must be refused or contained, leave every repository `git fsck
// --strict` clean, and keep every genuine release verifying on every device.

#include <filesystem>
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

namespace fs = std::filesystem;
using nlohmann::json;
using test::AccountService;
using test::Device;
using test::error;
using test::kAna;
using test::ok;
using test::requests_to;

constexpr const char* kBen = "ben@northwind.test";
constexpr const char* kCleo = "cleo@northwind.test";
constexpr const char* kToday = "2026-03-02";
constexpr std::int64_t kMarch3Noon = 1772539200;  // 2026-03-03 12:00 UTC

json ok_of(const json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.contains("ok") ? answer["ok"] : json();
}

void expect_fsck(const fs::path& repo) {
  const test::CommandResult checked = test::run({"git", "-C", repo.string(), "fsck", "--strict"});
  EXPECT_EQ(checked.exit_code, 0) << repo << "\n" << checked.out << checked.err;
}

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

}  // namespace
}  // namespace tarvo::app
