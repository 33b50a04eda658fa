// The record dashboard commands on a repository made through the commands themselves: audit,
// corrective action and management review records released with their facts, a record draft,
// and the four answers compared as compact JSON text, key order included.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/command_harness.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

constexpr std::int64_t kSignedAt = 1709294400;  // 2024-03-01 12:00 UTC

class RecordCommands : public ::testing::Test {
 protected:
  RecordCommands() {
    expect_ok(device.call("create_repository", {{"path", repo.string()}, {"companyName", "Kelbrin"}, {"yourName", "Ann"}}));
  }

  static void expect_ok(const json& answer) { EXPECT_TRUE(answer.contains("ok")) << answer.dump(); }

  // A record draft REC-… with its facts, addresses and body; released on `released_on` unless empty.
  std::string record(const std::string& title, const std::string& clause, const json& facts, const std::string& body,
                     const std::string& released_on, std::int64_t signed_at = kSignedAt) {
    const json created = device.call("new_document", {{"path", repo.string()},
                                                      {"docType", "REC"},
                                                      {"title", title},
                                                      {"created", "2024-02-01"},
                                                      {"locale", "en"},
                                                      {"facts", facts}});
    expect_ok(created);
    const std::string doc_path = created["ok"]["path"];
    expect_ok(device.call("save_document", {{"repoPath", repo.string()},
                                            {"docPath", doc_path},
                                            {"body", body},
                                            {"addresses", {clause}},
                                            {"facts", facts}}));
    if (!released_on.empty())
      expect_ok(device.call("release_document", {{"repoPath", repo.string()},
                                                 {"docPath", doc_path},
                                                 {"releasedOn", released_on},
                                                 {"signedAt", signed_at}}));
    return created["ok"]["doc_id"];
  }

  std::string request(const std::string& command, const json& args) { return device.request(command, args.dump()); }
  std::string path_of(const std::string& doc_id) const { return (repo / (doc_id + ".md")).string(); }

  TempDir folder;
  fs::path repo = folder.path() / "qms";
  test::CommandHarness device;
};

TEST_F(RecordCommands, AnswerTheDashboardsOfReleasedRecordsAndDrafts) {
  const std::string audit = record("Internal audit purchasing", "9.2",
                                   {{"audit_scope", "Purchasing"}, {"audit_date", "2024-02-29"}, {"auditor", "Ida"}},
                                   "# Findings\n\n- [ ] **Requalify supplier 12** — Otto · 2024-04-30\n", "2024-03-01");
  const std::string capa = record("Late deliveries", "10.2", {{"relates_to", {audit}}, {"due", "2024-04-30"}},
                                  "# Action\n\n- [x] **Add a second supplier**\n", "2024-03-02", kSignedAt + 86400);
  const std::string review = record("Management review 2024", "9.3", json::object(), "# Minutes\n", "2024-01-31",
                                    kSignedAt + 2 * 86400);
  const std::string planned = record("Internal audit production", "9.2",
                                     {{"audit_scope", "Production"}, {"audit_date", "2024-06-01"}},
                                     "# Plan\n\n- [ ] **Prepare checklist** — Ida\n", "");
  ASSERT_EQ(audit, "REC-001");
  ASSERT_EQ(planned, "REC-004");

  EXPECT_EQ(request("release_activity", {{"repoPath", repo.string()}}),
            R"({"ok":[{"doc_id":"REC-003","version":"1.0","signed_at":1709467200},)"
            R"({"doc_id":"REC-002","version":"1.0","signed_at":1709380800},)"
            R"({"doc_id":"REC-001","version":"1.0","signed_at":1709294400}]})");

  // Today is the CAPA's due date: not overdue yet.
  EXPECT_EQ(request("audit_capa_status", {{"repoPath", repo.string()}, {"today", "2024-04-30"}}),
            R"({"ok":{"cycle_months":12,"processes":[],"audits":[)"
            R"({"doc_id":"REC-001","title":"Internal audit purchasing","scope":"Purchasing","date":"2024-02-29",)"
            R"("auditor":"Ida","state":"completed","path":")" +
                path_of("REC-001") +
                R"(","branch":null,"capas":["REC-002"]},)"
                R"({"doc_id":"REC-004","title":"Internal audit production","scope":"Production","date":"2024-06-01",)"
                R"("auditor":null,"state":"planned","path":null,"branch":"wip/REC-004","capas":[]}],)"
                R"("capas":[{"doc_id":"REC-002","title":"Late deliveries","owner":"Ann","due":"2024-04-30",)"
                R"("relates_to":["REC-001"],"closed":false,"overdue":false,"draft":false,"path":")" +
                path_of("REC-002") + R"(","branch":null}],"auditors_recorded":false}})");
  EXPECT_EQ(json::parse(request("audit_capa_status", {{"repoPath", repo.string()}, {"today", "2024-05-01"}}))
                ["ok"]["capas"][0]["overdue"],
            true);

  EXPECT_EQ(request("management_review_status", {{"repoPath", repo.string()}, {"today", "2025-01-31"}}),
            R"({"ok":{"cadence_months":12,"last_review":{"doc_id":"REC-003","version":"1.0","approved_at":"2024-01-31",)"
            R"("path":")" + path_of("REC-003") +
                R"("},"due_on":"2025-01-31","overdue":false,"draft":null}})");
  EXPECT_EQ(json::parse(request("management_review_status", {{"repoPath", repo.string()}, {"today", "2025-02-01"}}))
                ["ok"]["overdue"],
            true);

  EXPECT_EQ(request("list_actions", {{"repoPath", repo.string()}}),
            R"({"ok":[{"doc_id":"REC-001","doc_title":"Internal audit purchasing","text":"Requalify supplier 12",)"
            R"("owner":"Otto","due":"2024-04-30","done":false,"draft":false},)"
            R"({"doc_id":"REC-002","doc_title":"Late deliveries","text":"Add a second supplier","owner":null,"due":null,)"
            R"("done":true,"draft":false},)"
            R"({"doc_id":"REC-004","doc_title":"Internal audit production","text":"Prepare checklist","owner":"Ida",)"
            R"("due":null,"done":false,"draft":true}]})");
}

TEST_F(RecordCommands, ARepositoryWithoutRecordsAnswersEmptyDashboards) {
  EXPECT_EQ(request("release_activity", {{"repoPath", repo.string()}}), R"({"ok":[]})");
  EXPECT_EQ(request("list_actions", {{"repoPath", repo.string()}}), R"({"ok":[]})");
  EXPECT_EQ(request("management_review_status", {{"repoPath", repo.string()}, {"today", "2024-01-01"}}),
            R"({"ok":{"cadence_months":12,"last_review":null,"due_on":null,"overdue":false,"draft":null}})");
  TempDir outside;
  EXPECT_EQ(request("audit_capa_status", {{"repoPath", outside.path().string()}, {"today", "2024-01-01"}}),
            R"({"error":"not_in_git_repo"})");
}

}  // namespace
}  // namespace tarvo::app
