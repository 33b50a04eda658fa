// The company, roster, comment, search, readiness, record and remote commands each work in one
// repository session: the identity check, the settings and roster reads and the core work share
// one opened repository. Counted through the process's open counter.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "git/repository.hpp"
#include "support/command_harness.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t kSignedAt = 1709294400;  // 2024-03-01 12:00 UTC

// A repository made by Ana's device with the released POL-001, HEAD back on main.
class CommandOpens : public ::testing::Test {
 protected:
  CommandOpens() {
    const std::string path = repo.string();
    must("create_repository", {{"path", path}, {"companyName", "Acme"}, {"yourName", "Ana"}});
    must("new_document", {{"path", path}, {"docType", "POL"}, {"title", "Quality policy"},
                          {"created", "2024-02-01"}, {"locale", "en"}});
    must("release_document", with_repo({{"docPath", (repo / "POL-001.md").string()},
                                        {"releasedOn", "2024-03-01"},
                                        {"signedAt", kSignedAt}}));
  }

  void must(const std::string& command, const json& args) {
    const json answer = ana.call(command, args);
    ASSERT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
  }
  json with_repo(json args = json::object()) {
    args["repoPath"] = repo.string();
    return args;
  }

  test::TempDir dir;
  fs::path repo = dir / "qms";
  test::CommandHarness ana;
};

TEST_F(CommandOpens, EachCommandOpensTheRepositoryOnce) {
  struct Case {
    std::string command;
    json args;
    // A change of one file is committed by the shared one-file commit, which still opens the
    // repository for itself: one open more than the command's session.
    std::uint64_t opens = 1;
  };
  const std::vector<Case> cases = {
      {"read_company", with_repo()},
      {"save_company", with_repo({{"settings", {{"name", "Acme Ltd"}}}, {"section", "identity"}}), 2},
      {"set_exclusion",
       with_repo({{"clause", "7.1.5"}, {"justification", "No measuring"}, {"decidedOn", "2024-03-02"}}), 2},
      {"clear_exclusion", with_repo({{"clause", "7.1.5"}}), 2},
      {"list_signers", with_repo()},
      {"my_identity", with_repo()},
      {"add_comment",
       with_repo({{"docId", "POL-001"}, {"kind", "suggestion"}, {"text", "Name the scope."}, {"created", "2024-03-03"}}),
       2},
      {"list_comments", with_repo()},
      {"readiness", with_repo({{"today", "2024-03-04"}, {"locale", "en"}})},
      {"search_documents", with_repo({{"query", "quality"}})},
      {"audit_capa_status", with_repo({{"today", "2024-03-04"}})},
      {"management_review_status", with_repo({{"today", "2024-03-04"}})},
      {"release_activity", with_repo()},
      {"list_actions", with_repo()},
      {"remote_status", with_repo()},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = core::repository_open_count();
    const json answer = ana.call(c.command, c.args);
    EXPECT_TRUE(answer.contains("ok")) << c.command << ": " << answer.dump();
    EXPECT_EQ(core::repository_open_count() - before, c.opens) << c.command;
  }
}

}  // namespace
}  // namespace tarvo::app
