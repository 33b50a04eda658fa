// The company, roster, comment, search, readiness, record and remote commands each work in one
// repository session: the identity check, the settings and roster reads and the core work share
// one opened repository. Counted through the process's open counter.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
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

// Falls on the same day as the `releasedOn` date passed beside it in the constructor; keep the two
// together when either changes.
constexpr std::int64_t kSignedAt = 1709294400;  // 2024-03-01 12:00 UTC

// A repository made by Ana's device with the released POL-001, HEAD back on main.
class CommandOpens : public ::testing::Test {
 protected:
  // The members declared below are already initialised when this body runs. The steps build on
  // each other: the repository must exist before a document can be added, and POL-001 before it
  // can be released.
  CommandOpens() {
    const std::string path = repo.string();
    must("create_repository", {{"path", path}, {"companyName", "Acme"}, {"yourName", "Ana"}});
    must("new_document", {{"path", path}, {"docType", "POL"}, {"title", "Quality policy"},
                          {"created", "2024-02-01"}, {"locale", "en"}});
    must("release_document", with_repo({{"docPath", (repo / "POL-001.md").string()},
                                        {"releasedOn", "2024-03-01"},
                                        {"signedAt", kSignedAt}}));
  }

  // A helper because gtest's ASSERT macros return from a void function, which a constructor is
  // not. A failure leaves only this helper, so later setup steps still run, but gtest then skips
  // the test body.
  void must(const std::string& command, const json& args) {
    const json answer = ana.call(command, args);
    ASSERT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
  }
  json with_repo(json args = json::object()) {
    args["repoPath"] = repo.string();
    return args;
  }

  test::TempDir dir;
  // Built from `dir`, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path repo = dir / "qms";
  test::CommandHarness ana;
};

TEST_F(CommandOpens, EachCommandOpensTheRepositoryOnce) {
  test::CommandHarness bo;
  std::map<std::string, json> answers;  // by command, for the arguments of later cases
  // Wraps arguments that are known when the table is built. Cases that need an earlier answer use
  // a `[&]` lambda instead, which reads `answers` only when its turn comes.
  const auto fixed = [](json args) { return [args] { return args; }; };
  struct Case {
    std::string command;
    test::CommandHarness& device;
    std::function<json()> args;
  };
  // The order matters: an exclusion is set before it is cleared, Bo's identity exists before his
  // role is set and he comments, and the comment exists before its triage.
  const std::vector<Case> cases = {
      {"read_company", ana, fixed(with_repo())},
      {"save_company", ana, fixed(with_repo({{"settings", {{"name", "Acme Ltd"}}}, {"section", "identity"}}))},
      {"set_exclusion", ana,
       fixed(with_repo({{"clause", "7.1.5"}, {"justification", "No measuring"}, {"decidedOn", "2024-03-02"}}))},
      {"clear_exclusion", ana, fixed(with_repo({{"clause", "7.1.5"}}))},
      {"setup_identity", bo, fixed(with_repo({{"name", "Bo"}}))},
      {"set_signer_role", ana,
       [&] { return with_repo({{"publicKey", answers["setup_identity"]["ok"]["public_key"]}, {"role", "author"}}); }},
      {"list_signers", ana, fixed(with_repo())},
      {"my_identity", bo, fixed(with_repo())},
      {"add_comment", bo,
       fixed(with_repo(
           {{"docId", "POL-001"}, {"kind", "suggestion"}, {"text", "Name the scope."}, {"created", "2024-03-03"}}))},
      {"triage_comment", ana,
       [&] {
         return with_repo(
             {{"file", answers["add_comment"]["ok"]["file"]}, {"status", "adopted"}, {"today", "2024-03-04"}});
       }},
      {"list_comments", ana, fixed(with_repo())},
      {"readiness", ana, fixed(with_repo({{"today", "2024-03-04"}, {"locale", "en"}}))},
      {"search_documents", ana, fixed(with_repo({{"query", "quality"}}))},
      {"search_documents_page", ana, fixed(with_repo({{"query", "quality"}, {"limit", 50}}))},
      {"audit_capa_status", ana, fixed(with_repo({{"today", "2024-03-04"}}))},
      {"management_review_status", ana, fixed(with_repo({{"today", "2024-03-04"}}))},
      {"release_activity", ana, fixed(with_repo())},
      {"list_actions", ana, fixed(with_repo())},
      {"remote_status", ana, fixed(with_repo())},
  };
  for (const Case& c : cases) {
    // Built before the counter is read, so that only the command call lies between the two
    // readings.
    const json args = c.args();
    // The counter covers the whole process and already includes the fixture's opens, so each case
    // checks the difference, not the total.
    const std::uint64_t before = core::repository_open_count();
    const json answer = c.device.call(c.command, args);
    EXPECT_TRUE(answer.contains("ok")) << c.command << ": " << answer.dump();
    EXPECT_EQ(core::repository_open_count() - before, 1u) << c.command;
    // Stored even after a failed expectation; a later case that looks up a missing `ok` then sends
    // null instead of stopping the loop.
    answers[c.command] = answer;
  }
  // The changes were made: the role change reached the roster and the triage the comment.
  const json signers = ana.call("list_signers", with_repo());
  // Fatal, because the next line indexes entry 1. The two signers are Ana, who made the
  // repository, and Bo, added by setup_identity.
  ASSERT_EQ(signers["ok"].size(), 2u) << signers.dump();
  EXPECT_EQ(signers["ok"][1]["role"], "author");
  EXPECT_EQ(ana.call("list_comments", with_repo())["ok"][0]["status"], "adopted");
}

}  // namespace
}  // namespace tarvo::app
