// The approval, release, version and verification commands: in process through the request
// driver, and the whole local cycle through the tarvo-invoke program, judged by git, sha256sum
// and ssh-keygen.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "git/repository.hpp"
#include "device_config.hpp"
#include "trust/signing/release_record.hpp"
#include "support/command_harness.hpp"
#include "support/command_repo.hpp"
#include "support/company_repo.hpp"
#include "support/signing_tools.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::git_in;
using test::invoke;
using test::invoke_program;
using test::TempDir;

constexpr std::int64_t kSignedAt = 1709294400;  // 2024-03-01 12:00 UTC

json ok(const json& value) { return json{{"ok", value}}; }
json error(const std::string& code) { return json{{"error", code}}; }

// One installation: its own config folder, credential store and dispatcher.
using Device = test::CommandHarness;

// A repository made by Ana's device, with the draft POL-001 checked out.
class ReleaseCommands : public ::testing::Test {
 protected:
  ReleaseCommands() { test::call_all(ana, test::policy_draft_requests(repo, "Acme", "Ana")); }

  json with_repo(json args) {
    args["repoPath"] = repo.string();
    return args;
  }
  json release_args() {
    return with_repo({{"docPath", doc.string()}, {"releasedOn", "2024-03-01"}, {"signedAt", kSignedAt}});
  }
  std::string state() const {
    return git_in(repo, {"for-each-ref", "--format=%(refname) %(objectname)"}) +
           git_in(repo, {"status", "--porcelain"});
  }

  TempDir dir;
  fs::path repo = dir / "qms";
  fs::path doc = repo / "POL-001.md";
  Device ana;
};

TEST_F(ReleaseCommands, AnswersTheRecordsWithEveryKey) {
  EXPECT_EQ(ana.call("approval_status", with_repo({{"docPath", doc.string()}})),
            ok({{"required", 1}, {"satisfied", true}, {"approvals", json::array()}}));
  EXPECT_EQ(ana.call("approve_document", with_repo({{"docPath", doc.string()}, {"signedAt", kSignedAt}})), ok(nullptr));
  const json status = ana.call("approval_status", with_repo({{"docPath", doc.string()}}));
  ASSERT_EQ(status["ok"]["approvals"].size(), 1u);
  EXPECT_EQ(status["ok"]["approvals"][0], (json{{"name", "Ana"},
                                                {"email", nullptr},
                                                {"signed_at", kSignedAt},
                                                {"fresh", true},
                                                {"authorized", true},
                                                {"mine", true}}));

  EXPECT_EQ(ana.call("verify_document", {{"path", doc.string()}}),
            ok({{"status", "no_release"},
                {"signer_name", nullptr},
                {"role", nullptr},
                {"version", nullptr},
                {"signed_at", nullptr},
                {"identity_assurance", nullptr},
                {"approver_names", json::array()},
                {"detail", nullptr}}));

  json args = release_args();
  args["changeNote"] = "  First issue ";
  EXPECT_EQ(ana.call("release_document", args),
            ok({{"doc_id", "POL-001"}, {"version", "1.0"}, {"path", doc.string()}}));
  const json report = ana.call("verify_document", {{"path", doc.string()}});
  EXPECT_EQ(report["ok"]["status"], "verified");
  EXPECT_EQ(report["ok"]["signer_name"], "Ana");
  EXPECT_EQ(report["ok"]["role"], "admin");
  EXPECT_EQ(report["ok"]["signed_at"], kSignedAt);
  EXPECT_EQ(report["ok"]["identity_assurance"], "self_asserted");
  EXPECT_EQ(ana.call("version_history", with_repo({{"docId", "POL-001"}})),
            ok(json::array({{{"version", "1.0"},
                             {"status", "released"},
                             {"approved_at", "2024-03-01"},
                             {"approved_by", "Ana"},
                             {"retired_on", nullptr},
                             {"retired_reason", nullptr},
                             {"change_note", "First issue"}}})));
}

// The front end reads these answers as text: key order and spacing count, which parsed
// comparisons above do not see.
TEST_F(ReleaseCommands, AnswersTheRecordsByteForByte) {
  const auto raw = [&](const std::string& command, const json& args) { return ana.request(command, args.dump()); };
  const json doc_args = with_repo({{"docPath", doc.string()}});
  EXPECT_EQ(raw("verify_document", {{"path", doc.string()}}),
            R"({"ok":{"status":"no_release","signer_name":null,"role":null,"version":null,"signed_at":null,)"
            R"("identity_assurance":null,"approver_names":[],"detail":null}})");
  ASSERT_EQ(ana.call("approve_document", with_repo({{"docPath", doc.string()}, {"signedAt", kSignedAt}})), ok(nullptr));
  EXPECT_EQ(raw("approval_status", doc_args),
            R"({"ok":{"required":1,"satisfied":true,"approvals":[{"name":"Ana","email":null,)"
            R"("signed_at":1709294400,"fresh":true,"authorized":true,"mine":true}]}})");
  EXPECT_EQ(raw("release_document", release_args()),
            R"({"ok":{"doc_id":"POL-001","version":"1.0","path":)" + test::quoted(doc.string()) + "}}");
  EXPECT_EQ(raw("verify_document", {{"path", doc.string()}}),
            R"({"ok":{"status":"verified","signer_name":"Ana","role":"admin","version":"1.0",)"
            R"("signed_at":1709294400,"identity_assurance":"self_asserted","approver_names":[],"detail":null}})");
  EXPECT_EQ(raw("version_history", with_repo({{"docId", "POL-001"}})),
            R"({"ok":[{"version":"1.0","status":"released","approved_at":"2024-03-01","approved_by":"Ana",)"
            R"("retired_on":null,"retired_reason":null,"change_note":null}]})");
  EXPECT_EQ(raw("start_new_version", with_repo({{"docPath", doc.string()}, {"bump", "minor"}, {"created", "x"}})),
            R"({"ok":{"doc_id":"POL-001","path":)" + test::quoted(doc.string()) + R"(,"branch":"wip/POL-001"}})");
}

// Each command works in one session: the identity check and the core work share one opened
// repository and one reading of the roster and the company settings.
TEST_F(ReleaseCommands, OpenTheRepositoryOncePerCommand) {
  struct Case {
    std::string command;
    json args;
  };
  const std::vector<Case> cases = {
      {"open_repository", {{"path", repo.string()}}},
      {"approve_document", with_repo({{"docPath", doc.string()}, {"signedAt", kSignedAt}})},
      {"release_document", release_args()},
      {"open_repository", {{"path", repo.string()}}},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = core::repository_open_count();
    const json answer = ana.call(c.command, c.args);
    EXPECT_TRUE(answer.contains("ok")) << c.command << ": " << answer.dump();
    EXPECT_EQ(core::repository_open_count() - before, 1u) << c.command;
  }
}

TEST_F(ReleaseCommands, ADeviceWithoutIdentityChangesNothing) {
  Device stranger;
  const std::string before = state();
  const json doc_args = with_repo({{"docPath", doc.string()}});
  EXPECT_EQ(stranger.call("approve_document", with_repo({{"docPath", doc.string()}, {"signedAt", kSignedAt}})),
            error("no_identity"));
  EXPECT_EQ(stranger.call("release_document", release_args()), error("no_identity"));
  EXPECT_EQ(
      stranger.call("start_new_version", with_repo({{"docPath", doc.string()}, {"bump", "minor"}, {"created", "x"}})),
      error("no_identity"));
  EXPECT_EQ(stranger.call("retire_document", with_repo({{"docPath", doc.string()}, {"reason", " "}, {"created", "x"}})),
            error("no_identity"));
  EXPECT_EQ(state(), before);
  // Reading needs no identity.
  EXPECT_TRUE(stranger.call("approval_status", doc_args).contains("ok"));
  EXPECT_TRUE(stranger.call("version_history", with_repo({{"docId", "POL-001"}})).contains("ok"));
  EXPECT_TRUE(stranger.call("verify_document", {{"path", doc.string()}}).contains("ok"));
}

TEST_F(ReleaseCommands, ReleasingNeedsAnApproverOrAdmin) {
  const std::string key = load_config(ana.context.config_folder).device_public_key.value_or("");
  for (const char* role : {"reviewer", "Admin"}) {
    SCOPED_TRACE(role);
    git_in(repo, {"checkout", "-q", "main"});
    EXPECT_EQ(ana.call("set_signer_role", with_repo({{"publicKey", key}, {"role", role}})), ok(nullptr));
    git_in(repo, {"checkout", "-q", "wip/POL-001"});
    const std::string before = state();
    EXPECT_EQ(ana.call("release_document", release_args()), error("cannot_release"));
    EXPECT_EQ(ana.call("approve_document", with_repo({{"docPath", doc.string()}, {"signedAt", kSignedAt}})),
              error("cannot_approve"));
    EXPECT_EQ(state(), before);
    // Put the role back the way the roster allows: by hand, as another admin would.
    git_in(repo, {"checkout", "-q", "main"});
    std::string roster = test::read_file(repo / ".tarvo-signers.json");
    roster.replace(roster.find(std::string("\"") + role + "\""), std::string(role).size() + 2, "\"admin\"");
    test::write_file(repo / ".tarvo-signers.json", roster);
    git_in(repo, {"commit", "-q", "-am", "Restore the admin"});
    git_in(repo, {"checkout", "-q", "wip/POL-001"});
  }
  EXPECT_EQ(ana.call("release_document", release_args())["ok"]["version"], "1.0");
}

// A key revoked for cause approves nothing, not even with a signing time from before the
// revocation, which the release would otherwise count.
TEST_F(ReleaseCommands, ARevokedSignerMayNotApprove) {
  git_in(repo, {"checkout", "-q", "main"});
  std::string roster = test::read_file(repo / ".tarvo-signers.json");
  const std::string role = "\"role\": \"admin\"";
  ASSERT_NE(roster.find(role), std::string::npos) << roster;
  roster.replace(roster.find(role), role.size(), role + ", \"revoked_at\": \"2024-02-15\"");
  test::write_file(repo / ".tarvo-signers.json", roster);
  git_in(repo, {"commit", "-q", "-am", "Revoke Ana"});
  git_in(repo, {"checkout", "-q", "wip/POL-001"});

  const std::string before = state();
  constexpr std::int64_t kBeforeRevocation = 1706745600;  // 2024-02-01
  EXPECT_EQ(ana.call("approve_document", with_repo({{"docPath", doc.string()}, {"signedAt", kBeforeRevocation}})),
            error("key_revoked"));
  EXPECT_EQ(ana.call("release_document", release_args()), error("key_revoked"));
  EXPECT_EQ(state(), before);
}

TEST_F(ReleaseCommands, RetiringNeedsAReason) {
  ASSERT_TRUE(ana.call("release_document", release_args()).contains("ok"));
  EXPECT_EQ(ana.call("retire_document", with_repo({{"docPath", doc.string()}, {"reason", " \t"}, {"created", "x"}})),
            error("retire_reason_required"));
  const json major = with_repo({{"docPath", doc.string()}, {"bump", "major"}, {"created", "2024-04-01"}});
  EXPECT_EQ(ana.call("start_new_version", major),
            ok({{"doc_id", "POL-001"}, {"path", doc.string()}, {"branch", "wip/POL-001"}}));
}

// ---- the whole local cycle through tarvo-invoke ----------------------------------------------


using test::request;

using test::lines;

TEST(ReleaseCycle, ThroughTheCommandDriver) {
  ASSERT_TRUE(fs::exists(invoke_program())) << "build tarvo-invoke first: " << invoke_program();
  TempDir dir;
  TempDir config;
  const fs::path repo = dir / "qms";
  const std::string doc = (repo / "POL-001.md").string();
  const json in_repo = {{"repoPath", repo.string()}, {"docPath", doc}};
  auto with = [&](json extra) {
    json args = in_repo;
    args.update(extra);
    return args;
  };
  auto release = [&](std::int64_t at) {
    return request("release_document", with({{"releasedOn", "2024-03-01"}, {"signedAt", at}}));
  };
  const std::vector<json> requests = {
      request("create_repository", {{"path", repo.string()}, {"companyName", "Acme"}, {"yourName", "Ana"}}),
      request("new_document", {{"path", repo.string()}, {"docType", "POL"}, {"title", "Quality policy"},
                               {"created", "2024-02-01"}, {"locale", "en"}}),
      request("save_document", with({{"body", "# Quality policy\n\nWe mean it.\n"}, {"addresses", {"5.2"}}})),
      request("approve_document", with({{"signedAt", kSignedAt}})),
      release(kSignedAt),
      request("verify_document", {{"path", doc}}),
      request("start_new_version", with({{"bump", "minor"}, {"created", "2024-03-02"}})),
      request("save_document", with({{"body", "# Quality policy\n\nWe mean it, still.\n"}, {"addresses", {"5.2"}}})),
      release(kSignedAt + 86400),
      request("retire_document", with({{"reason", "Replaced by the handbook"}, {"created", "2024-03-03"}})),
      release(kSignedAt + 2 * 86400),
      request("verify_document", {{"path", doc}}),
      request("version_history", {{"repoPath", repo.string()}, {"docId", "POL-001"}}),
  };
  const std::vector<json> answers = invoke(config.path(), requests);
  ASSERT_EQ(answers.size(), requests.size());
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_TRUE(answers[i].contains("ok")) << i << ": " << answers[i];
  EXPECT_EQ(answers[4]["ok"]["version"], "1.0");
  EXPECT_EQ(answers[5]["ok"]["status"], "verified");
  EXPECT_EQ(answers[8]["ok"]["version"], "1.1");
  EXPECT_EQ(answers[10]["ok"]["version"], "2.0");
  EXPECT_EQ(answers[11]["ok"]["status"], "verified");
  json history_versions = json::array();
  for (const json& row : answers[12]["ok"]) history_versions.push_back(row["version"]);
  EXPECT_EQ(history_versions, json::array({"2.0", "1.1", "1.0"}));
  EXPECT_EQ(answers[12]["ok"][0]["status"], "retired");
  EXPECT_EQ(answers[12]["ok"][0]["retired_reason"], "Replaced by the handbook");

  // Each tag's record: the SHA-256 of the file at the tag, signed for ssh-keygen.
  TempDir scratch;
  for (const std::string& tag : lines(git_in(repo, {"tag", "--list", "release/*"}))) {
    SCOPED_TRACE(tag);
    const std::string object = git_in(repo, {"cat-file", "tag", tag});
    const std::string message = object.substr(object.find("\n\n") + 2);
    auto parsed = core::parse_release_message(message);
    ASSERT_TRUE(parsed);
    const auto sum = test::run({"sha256sum"}, {}, git_in(repo, {"show", tag + ":POL-001.md"}));
    EXPECT_EQ(parsed->record.content_sha256, sum.out.substr(0, 64));
    const auto parts = core::split_release_message(message);
    ASSERT_TRUE(parts);
    EXPECT_TRUE(test::ssh_keygen_check_novalidate(scratch.path(), "tarvo.release.v1", std::string(parts->signature),
                                                  std::string(parts->payload)));
  }
  EXPECT_EQ(git_in(repo, {"rev-parse", "release/POL-001/2.0^{commit}"}), git_in(repo, {"rev-parse", "main"}));
  const auto main_sum = test::run({"sha256sum"}, {}, git_in(repo, {"show", "main:POL-001.md"}));
  EXPECT_EQ(main_sum.out.substr(0, 64), test::run({"sha256sum", doc}).out.substr(0, 64));

  // Every commit but the unsigned first one carries a signature git accepts.
  const fs::path allowed = test::allowed_signers_from_roster(repo, scratch.path());
  const auto commits = lines(git_in(repo, {"rev-list", "--all"}));
  ASSERT_GT(commits.size(), 5u);
  for (const std::string& commit : commits) {
    if (git_in(repo, {"log", "-1", "--format=%s", commit}) == "Initialize QMS repository\n") continue;
    EXPECT_TRUE(test::git_verify_commit(repo, commit, allowed)) << commit;
  }
  EXPECT_EQ(test::run({"git", "-C", repo.string(), "fsck", "--no-dangling"}).exit_code, 0);
  EXPECT_EQ(git_in(repo, {"branch", "--list", "wip/*"}), "");

  // A change made behind the program's back: in the file, then in a commit of the git command,
  // which main's signed chain does not carry.
  test::write_file(doc, test::read_file(doc) + "Edited by hand.\n");
  const auto edited = invoke(config.path(), {request("verify_document", {{"path", doc}})});
  ASSERT_EQ(edited.size(), 1u);
  EXPECT_EQ(edited[0]["ok"]["status"], "content_changed");
  EXPECT_EQ(edited[0]["ok"]["detail"], nullptr);
  git_in(repo, {"-c", "user.name=Mallory", "-c", "user.email=m@example.com", "commit", "-q", "-am", "Edit"});
  const std::string edit = test::trimmed(git_in(repo, {"rev-parse", "HEAD"}));
  const auto later = invoke(config.path(), {request("verify_document", {{"path", doc}})});
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0]["ok"]["status"], "untrusted_signer");
  EXPECT_EQ(later[0]["ok"]["detail"], "the main branch's signed chain does not hold at " + edit +
                                          ": the commit is not signed");
}

}  // namespace
}  // namespace tarvo::app
