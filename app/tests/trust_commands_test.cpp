// Who may act on a repository, judged through the same dispatcher and request driver as
// tarvo-invoke: the identity a device claims must be proven by the key it signs with, and a
// signer whose key no longer counts cannot release or lend an approval by choosing the dates.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frame/device_config.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/roster/roster.hpp"
#include "support/answer_checks.hpp"
#include "support/command_harness.hpp"
#include "support/command_repo.hpp"
#include "support/company_repo.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

using test::ok_of;

namespace fs = std::filesystem;
using nlohmann::json;
using test::git_in;
using test::TempDir;

constexpr std::int64_t kSignedAt = 1709294400;  // 2024-03-01 12:00 UTC

json error(const std::string& code) { return json{{"error", code}}; }

using Device = test::CommandHarness;


// Ana's repository with the draft POL-001 checked out; Ana is its admin.
class TrustCommands : public ::testing::Test {
 protected:
  TrustCommands() {
    const std::vector<json> answers = test::call_all(ana, test::policy_draft_requests(repo, "Acme", "Ana"));
    ana_key = answers[0]["ok"]["public_key"].get<std::string>();
  }

  json with_repo(json args) {
    args["repoPath"] = repo.string();
    return args;
  }
  // Every reference, the working folder's state and the released roster.
  std::string state() const {
    return git_in(repo, {"for-each-ref", "--format=%(refname) %(objectname)"}) +
           git_in(repo, {"status", "--porcelain"}) + git_in(repo, {"show", "main:.tarvo-signers.json"});
  }

  TempDir dir;
  fs::path repo = dir / "qms";
  fs::path doc = repo / "POL-001.md";
  Device ana;
  std::string ana_key;
};

TEST_F(TrustCommands, AClaimedKeyThatTheDeviceDoesNotSignWithIsNoIdentity) {
  // Mallory writes Ana's public key (public information) into her own config.json. Her device
  // signs with a key of its own, or has none at all.
  struct Case {
    const char* name;
    bool own_key;
  } cases[] = {{"another signing key", true}, {"no signing key", false}};
  for (const Case& c : cases) {
    Device mallory;
    ASSERT_TRUE(save_config(mallory.context.config_folder, AppConfig{.device_public_key = ana_key}));
    if (c.own_key) {
      core::DeviceKeyring keyring(mallory.credentials);
      ASSERT_TRUE(keyring.device_signing_key());
    }
    const std::string before = state();
    const json company = ana.call("read_company", with_repo({}))["ok"];
    const std::vector<std::pair<std::string, json>> commands = {
        {"save_company", with_repo({{"settings", company}})},
        {"set_signer_role", with_repo({{"publicKey", ana_key}, {"role", "reader"}})},
        {"release_document", with_repo({{"docPath", doc.string()}, {"releasedOn", "2024-03-01"}, {"signedAt", kSignedAt}})},
        {"save_document", with_repo({{"docPath", doc.string()}, {"body", "# Mine now\n"}, {"addresses", json::array()}})},
        {"approve_document", with_repo({{"docPath", doc.string()}, {"signedAt", kSignedAt}})},
    };
    for (const auto& [command, args] : commands) {
      EXPECT_EQ(mallory.call(command, args), error("no_identity")) << c.name << ": " << command;
    }
    EXPECT_EQ(state(), before) << c.name << ": nothing changed, the roster least of all";
  }

  // Ana's own device still proves the same claim.
  EXPECT_TRUE(ana.call("approve_document", with_repo({{"docPath", doc.string()}, {"signedAt", kSignedAt}})).contains("ok"));
}

// A plain-git commit on main that renames Ana in the roster is refused by the chain: the name
// the device shows for itself and the people list still come from the trusted roster.
TEST_F(TrustCommands, ARefusedRosterEditNamesNobody) {
  const fs::path plain = dir / "plain";
  git_in(repo, {"worktree", "add", "--quiet", plain.string(), "main"});
  std::string roster = git_in(plain, {"show", "main:.tarvo-signers.json"});
  const std::size_t at = roster.find("\"Ana\"");
  ASSERT_NE(at, std::string::npos) << roster;
  roster.replace(at, 5, "\"Mallory\"");
  test::write_file(plain / ".tarvo-signers.json", roster);
  git_in(plain, {"-c", "user.name=Mallory", "-c", "user.email=m@example.invalid", "-c", "commit.gpgsign=false", "commit",
                 "--quiet", "-am", "Rename an entry"});
  ASSERT_NE(git_in(repo, {"show", "main:.tarvo-signers.json"}).find("Mallory"), std::string::npos);
  ASSERT_EQ(ok_of(ana.call("refused_changes", with_repo({}))).size(), 1U);

  EXPECT_EQ(ok_of(ana.call("my_identity", with_repo({})))["name"], "Ana");
  const json people = ok_of(ana.call("list_signers", with_repo({})));
  ASSERT_EQ(people.size(), 1U) << people.dump();
  EXPECT_EQ(people[0]["name"], "Ana");
}

std::string verdict(Device& device, const fs::path& doc) {
  return ok_of(device.call("verify_document", {{"path", doc.string()}})).value("status", "");
}

// Two people without any account service: the second runs "Set up identity" and becomes a
// reader under a name of his own, the admin raises his role, both release, and every release
// verifies on both devices — on one shared folder, and on two clones over a plain git remote.
TEST(LocalTeam, ASecondPersonJoinsAsReaderAndReleasesOnceTheAdminRaisesTheRole) {
  for (const bool shared_folder : {true, false}) {
    SCOPED_TRACE(shared_folder ? "one shared folder" : "two clones over a plain git remote");
    TempDir dir;
    const fs::path ana_repo = dir / "qms";
    const fs::path remote = dir / "remote.git";
    const fs::path bo_repo = shared_folder ? ana_repo : dir / "bo";
    Device ana, bo;
    test::call_all(ana, test::released_policy_requests(ana_repo, "Fjordline Tools", "Ana"));
    ASSERT_EQ(verdict(ana, ana_repo / "POL-001.md"), "verified");
    const auto exchange = [&](const fs::path& from, const fs::path& to) {
      if (shared_folder) return;
      git_in(from, {"push", "-q", "origin", "main", "--tags"});
      git_in(to, {"pull", "-q", "--ff-only", "origin", "main"});
      git_in(to, {"fetch", "-q", "--tags", "origin"});
    };
    if (!shared_folder) {
      git_in(dir.path(), {"init", "-q", "--bare", remote.string()});
      git_in(ana_repo, {"remote", "add", "origin", remote.string()});
      git_in(ana_repo, {"push", "-q", "origin", "main", "--tags"});
      git_in(dir.path(), {"clone", "-q", "-b", "main", remote.string(), bo_repo.string()});
    }

    // Bo cannot take Ana's name, in any case; under his own he becomes a reader.
    const std::string before = git_in(bo_repo, {"rev-parse", "HEAD"});
    EXPECT_EQ(bo.call("setup_identity", {{"repoPath", bo_repo.string()}, {"name", " ana "}}), error("name_taken"));
    EXPECT_EQ(git_in(bo_repo, {"rev-parse", "HEAD"}), before);
    const json bo_signer = ok_of(bo.call("setup_identity", {{"repoPath", bo_repo.string()}, {"name", "Bo"}}));
    EXPECT_EQ(bo_signer.value("role", ""), "reader");
    const std::string bo_key = bo_signer.value("public_key", "");
    exchange(bo_repo, ana_repo);
    EXPECT_EQ(verdict(ana, ana_repo / "POL-001.md"), "verified") << "his enrolment counts and harms nothing";
    EXPECT_EQ(verdict(bo, bo_repo / "POL-001.md"), "verified");
    EXPECT_EQ(ok_of(ana.call("refused_changes", {{"repoPath", ana_repo.string()}})), json::array());

    // A reader cannot release; Ana raises him from the people page's command.
    test::call_all(bo, {test::new_document_request(bo_repo, "PRO", "Calibration", "2024-02-02")});
    const fs::path bo_doc = bo_repo / "PRO-001.md";
    EXPECT_EQ(bo.call("release_document", {{"repoPath", bo_repo.string()}, {"docPath", bo_doc.string()},
                                           {"releasedOn", "2024-03-01"}, {"signedAt", kSignedAt}}),
              error("cannot_release"));
    git_in(bo_repo, {"checkout", "-q", "main"});
    ok_of(ana.call("set_signer_role", {{"repoPath", ana_repo.string()}, {"publicKey", bo_key}, {"role", "approver"}}));
    exchange(ana_repo, bo_repo);
    git_in(bo_repo, {"checkout", "-q", "wip/PRO-001"});
    ok_of(bo.call("release_document", {{"repoPath", bo_repo.string()}, {"docPath", bo_doc.string()},
                                       {"releasedOn", "2024-03-01"}, {"signedAt", kSignedAt}}));
    exchange(bo_repo, ana_repo);
    for (Device* device : {&ana, &bo}) {
      const fs::path at = device == &ana ? ana_repo : bo_repo;
      EXPECT_EQ(verdict(*device, at / "POL-001.md"), "verified");
      EXPECT_EQ(verdict(*device, at / "PRO-001.md"), "verified");
      const json people = ok_of(device->call("list_signers", {{"repoPath", at.string()}}));
      ASSERT_EQ(people.size(), 2U);
      EXPECT_EQ(people[1].value("role", ""), "approver");
    }

    // A plain git commit of Bo's counts for nothing: everything still verifies, the window
    // names it, and Ana puts it back.
    test::write_file(bo_repo / "notes.txt", "typo\n");
    git_in(bo_repo, {"add", "notes.txt"});
    git_in(bo_repo, {"-c", "user.name=Bo", "-c", "user.email=bo@example.com", "-c", "commit.gpgsign=false", "commit", "-q",
                     "-m", "Fix a typo"});
    exchange(bo_repo, ana_repo);
    const json refused = ok_of(ana.call("refused_changes", {{"repoPath", ana_repo.string()}}));
    ASSERT_EQ(refused.size(), 1U);
    EXPECT_EQ(refused[0].value("commit", ""), test::trimmed(git_in(ana_repo, {"rev-parse", "main"})));
    EXPECT_EQ(refused[0]["files"], json::array({"notes.txt"}));
    EXPECT_FALSE(refused[0].value("signed", true));
    EXPECT_TRUE(refused[0]["signer"].is_null());
    EXPECT_TRUE(refused[0].value("outstanding", false));
    EXPECT_EQ(refused[0].value("local", false), shared_folder) << "made here only on the shared folder";
    EXPECT_EQ(verdict(ana, ana_repo / "POL-001.md"), "verified");
    EXPECT_EQ(verdict(ana, ana_repo / "PRO-001.md"), "verified");
    // Any valid signer puts it back, as the rule allows and the page offers: Bo is no admin.
    const json put_back = ok_of(bo.call("put_back_refused_changes", {{"repoPath", bo_repo.string()}}));
    ASSERT_TRUE(put_back.is_string());
    EXPECT_EQ(test::trimmed(git_in(bo_repo, {"rev-parse", "main"})), put_back.get<std::string>());
    exchange(bo_repo, ana_repo);
    EXPECT_FALSE(fs::exists(ana_repo / "notes.txt"));
    EXPECT_FALSE(ok_of(ana.call("refused_changes", {{"repoPath", ana_repo.string()}}))[0].value("outstanding", true));
    EXPECT_TRUE(ok_of(ana.call("put_back_refused_changes", {{"repoPath", ana_repo.string()}})).is_null());
    git_in(ana_repo, {"fsck", "--strict", "--no-progress"});
  }
}

}  // namespace
}  // namespace tarvo::app
