// Who may act on a repository, judged through the same dispatcher and request driver as
// tarvo-invoke: the identity a device claims must be proven by the key it signs with, and a
// signer whose key no longer counts cannot release or lend an approval by choosing the dates.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "device_config.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/roster/roster.hpp"
#include "support/command_harness.hpp"
#include "support/command_repo.hpp"
#include "support/company_repo.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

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

}  // namespace
}  // namespace tarvo::app
