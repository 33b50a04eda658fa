// The comment commands end to end through tarvo-invoke, judged by git verify-commit,
// sha256sum and a golden file; and the answers' exact form through the request driver.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/command_harness.hpp"
#include "support/command_repo.hpp"
#include "support/company_repo.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::git_in;
using test::invoke;
using test::invoke_program;
using test::TempDir;

// Adds, lists and triages comments on a released POL-001 and compares the answers, the files and
// the git history with values worked out independently. One test sends its whole list of requests
// to the real program in one go; the fixture tests go through CommandHarness, where a test can
// also look at the repository between calls. Both start from released_repository. A comment's file
// name follows from its date, author and trimmed text, so expected_file_name can predict it before
// the comment exists.
constexpr std::int64_t kSignedAt = 1709294400;  // 2024-03-01 12:00 UTC
// Leading spaces and a trailing space and newline exercise trimming; the quotes, the inner newline
// and the non-ASCII letters exercise JSON escaping and UTF-8.
const std::string kText = "  Clause 5.2: add the \"date\" of issue.\nSee §7.5 — Übersicht \n";
// Only the ends are trimmed: the line break inside the text stays, and this form is what gets
// hashed, stored and answered.
const std::string kTrimmed = "Clause 5.2: add the \"date\" of issue.\nSee §7.5 — Übersicht";

using test::request;

// The requests that make a repository with the released POL-001, authored by "Ann Admin".
std::vector<json> released_repository(const fs::path& repo) {
  // The three requests this yields occupy answers 0 to 2 in the first test, so adding one there
  // shifts the later indexes.
  return test::released_policy_requests(repo, "Kelbrin", "Ann Admin", kSignedAt);
}

// The digest covers author, newline, text, with no newline at the end, and its first 16 hex digits
// go into the name. The date is fixed, so this fits only comments created on 2025-03-14.
std::string expected_file_name(const std::string& author, const std::string& text) {
  // Author and text travel as the shell's $0 and $1 rather than inside the script, so quotes in
  // the text reach printf unchanged.
  const auto digest = test::run({"sh", "-c", "printf '%s\\n%s' \"$0\" \"$1\" | sha256sum", author, text});
  EXPECT_EQ(digest.exit_code, 0) << digest.err;
  return "2025-03-14-" + digest.out.substr(0, 16) + ".json";
}

TEST(CommentsThroughTarvoInvoke, AddListAndTriageEachMakeOneSignedCommit) {
  ASSERT_TRUE(fs::exists(invoke_program())) << "tarvo-invoke is not built: " << invoke_program();
  TempDir config_dir;
  TempDir folder;
  const fs::path repo = folder.path() / "qms";
  const std::string path = repo.string();
  const std::string file = ".tarvo/comments/POL-001/" + expected_file_name("Ann Admin", kTrimmed);

  // Merges extra over the common arguments, so a case can leave note and resolutionRef out, set
  // them, or send null.
  const auto triage = [&](const std::string& status, const json& extra) {
    json args = {{"repoPath", path}, {"file", file}, {"status", status}, {"today", "2025-04-01"}};
    args.update(extra);
    return request("triage_comment", args);
  };
  std::vector<json> requests = released_repository(repo);
  requests.push_back(request("add_comment", {{"repoPath", path}, {"docId", "POL-001"}, {"kind", "suggestion"},
                                             {"text", kText}, {"created", "2025-03-14"}}));
  requests.push_back(request("list_comments", {{"repoPath", path}}));
  // The four triages cover, in turn: optional keys left out, a padded note, a blank note with an
  // empty reference, and explicit nulls.
  requests.push_back(triage("adopted", json::object()));
  requests.push_back(triage("resolved", {{"note", "  Dated in v1.1 "}, {"resolutionRef", "CAPA-003"}}));
  requests.push_back(triage("promoted", {{"note", "   "}, {"resolutionRef", ""}}));
  requests.push_back(triage("open", {{"note", nullptr}, {"resolutionRef", nullptr}}));
  const std::vector<json> answers = invoke(config_dir.path(), requests);
  ASSERT_EQ(answers.size(), requests.size());
  // The set-up must have worked before the later answers mean anything, hence ASSERT here.
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(answers[i].contains("ok")) << answers[i].dump();
  const std::string public_key = answers[0]["ok"].value("public_key", "");

  // The version, author and verification flag were not in the request: the command adds them from
  // the released document and the device's identity.
  json open = {{"file", file},          {"doc_id", "POL-001"},  {"doc_version", "1.0"},
               {"kind", "suggestion"},  {"text", kTrimmed},     {"author", "Ann Admin"},
               {"created", "2025-03-14"}, {"status", "open"},   {"resolved_by", nullptr},
               {"resolved_on", nullptr}, {"resolution_note", nullptr}, {"resolution_ref", nullptr},
               {"author_verified", true}, {"author_email", nullptr}};
  EXPECT_EQ(answers[3], json({{"ok", open}}));
  EXPECT_EQ(answers[4], json({{"ok", json::array({open})}}));
  json adopted = open;
  adopted["status"] = "adopted";
  // Every status but open names who triaged the comment and on which day, taken from the device
  // and from "today".
  adopted["resolved_by"] = "Ann Admin";
  adopted["resolved_on"] = "2025-04-01";
  EXPECT_EQ(answers[5], json({{"ok", adopted}}));
  json resolved = adopted;
  resolved["status"] = "resolved";
  resolved["resolution_note"] = "Dated in v1.1";
  resolved["resolution_ref"] = "CAPA-003";
  EXPECT_EQ(answers[6], json({{"ok", resolved}}));
  // Built from adopted, not resolved: a triage replaces the earlier note and reference instead of
  // keeping them. The blank note becomes null, while the empty reference stays an empty string.
  json promoted = adopted;
  promoted["status"] = "promoted";
  promoted["resolution_ref"] = "";
  EXPECT_EQ(answers[7], json({{"ok", promoted}}));
  // Reopening clears the resolver, date, note and reference, so the answer equals the one given
  // when the comment was added.
  EXPECT_EQ(answers[8], json({{"ok", open}}));

  // The comment as first committed is the golden file, byte for byte, followed by the device's
  // signature of its words (which differs with every device key).
  const auto without_signature = [](const std::string& text) {
    // Cuts from the comma before the signature and closes the object again, which leaves the form
    // the golden file has. The doubled backslash matches the escaped newline inside the JSON
    // string.
    const std::size_t at = text.find(",\n  \"signature\": \"-----BEGIN SSH SIGNATURE-----\\n");
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? text : text.substr(0, at) + "\n}";
  };
  // One add and four triages make five commits, so HEAD~4 is the add and HEAD the reopening.
  const std::string comment_commit = "HEAD~4";
  EXPECT_EQ(without_signature(git_in(repo, {"show", comment_commit + ":" + file})),
            test::read_file(fs::path(TARVO_FIXTURES_DIR) / "comments" / "open-comment.json"));
  // After the reopening, the file in the working tree must match the golden file as well, so no
  // trace of the triages is left in it.
  EXPECT_EQ(without_signature(test::read_file(repo / file)),
            test::read_file(fs::path(TARVO_FIXTURES_DIR) / "comments" / "open-comment.json"));

  // Six entries reach back to the release, which shows that list_comments made no commit of its
  // own.
  EXPECT_EQ(git_in(repo, {"log", "-6", "--format=%s|%an"}),
            "Triage comment on POL-001|Ann Admin\nTriage comment on POL-001|Ann Admin\n"
            "Triage comment on POL-001|Ann Admin\nTriage comment on POL-001|Ann Admin\n"
            "Comment on POL-001|Ann Admin\nRelease POL-001 v1.0|Ann Admin\n");
  // Each of the five commits must verify with the device's key and touch nothing but the comment's
  // file.
  for (const std::string rev : {"HEAD", "HEAD~1", "HEAD~2", "HEAD~3", "HEAD~4"}) {
    auto verified = test::verify_commit_by_key(repo, rev, public_key, "no-reply@tarvo.invalid");
    EXPECT_EQ(verified.exit_code, 0) << rev << ": " << verified.err;
    EXPECT_EQ(git_in(repo, {"diff", "--name-only", rev + "^", rev}), file + "\n") << rev;
  }
  EXPECT_EQ(git_in(repo, {"status", "--porcelain"}), "");
  EXPECT_EQ(git_in(repo, {"fsck", "--strict", "--no-progress"}), "");
}

// Gives each test a fresh repository with the released POL-001. The members are initialised before
// the constructor body runs, so repo is already set when the requests are built.
class CommentCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  CommentCommands() {
    test::call_all(*this, released_repository(repo));
  }
  // Sends a valid comment by default; keys in extra replace the defaults, so a refusal test
  // changes just the one value under test.
  json add(const json& extra = json::object()) {
    json args = {{"repoPath", repo.string()}, {"docId", "POL-001"}, {"kind", "question"}, {"text", "Why?"},
                 {"created", "2025-03-14"}};
    args.update(extra);
    return call("add_comment", args);
  }
  // Joins all refs with the state of the working tree, so a new commit on a branch or a stray file
  // changes the string. Untracked files are listed one by one, not folded into their folder.
  std::string state() const {
    return git_in(repo, {"for-each-ref", "--format=%(refname) %(objectname)"}) +
           git_in(repo, {"status", "--porcelain", "--untracked-files=all"});
  }

  TempDir dir;
  fs::path repo = dir / "qms";
};

TEST_F(CommentCommands, AnswersTheRecordWithEveryKeyInOrder) {
  const std::string file = ".tarvo/comments/POL-001/" + expected_file_name("Ann Admin", "Why?");
  // Compared as raw text because equality of json values ignores key order, and here the order of
  // the keys is part of what is checked.
  const std::string record = R"({"file":")" + file +
                             R"(","doc_id":"POL-001","doc_version":"1.0","kind":"question","text":"Why?",)"
                             R"("author":"Ann Admin","created":"2025-03-14","status":"open","resolved_by":null,)"
                             R"("resolved_on":null,"resolution_note":null,"resolution_ref":null,"author_verified":true,)"
                             R"("author_email":null})";
  const json args = {{"repoPath", repo.string()}, {"docId", "POL-001"}, {"kind", "question"}, {"text", "Why?"},
                     {"created", "2025-03-14"}};
  EXPECT_EQ(request("add_comment", args.dump()), R"({"ok":)" + record + "}");
  EXPECT_EQ(request("list_comments", json{{"repoPath", repo.string()}}.dump()), R"({"ok":[)" + record + "]}");
  EXPECT_EQ(request("list_comments", json{{"repoPath", (dir / "elsewhere").string()}}.dump()),
            R"({"error":"not_in_git_repo"})");
}

TEST_F(CommentCommands, RefusalsAnswerTheirCodeAndChangeNothing) {
  ASSERT_TRUE(add().contains("ok"));
  const std::string before = state();
  EXPECT_EQ(add({{"kind", "note"}}), json({{"error", "comment_invalid"}}));
  // Nothing remains of this text after trimming, so it counts as empty.
  EXPECT_EQ(add({{"text", " \n "}}), json({{"error", "comment_invalid"}}));
  EXPECT_EQ(add({{"docId", "../POL-001"}}), json({{"error", "comment_invalid"}}));
  EXPECT_EQ(add({{"created", "2025/03/14"}}), json({{"error", "comment_invalid"}}));
  const json triage = {{"repoPath", repo.string()}, {"file", ".tarvo/comments/../x.json"}, {"status", "resolved"},
                       {"today", "2025-04-01"}};
  EXPECT_EQ(call("triage_comment", triage), json({{"error", "invalid_path"}}));
  // This request still carries the bad path, yet the answer is comment_invalid: the status is
  // checked before the path.
  json bad_status = triage;
  bad_status["status"] = "closed";
  EXPECT_EQ(call("triage_comment", bad_status), json({{"error", "comment_invalid"}}));
  json no_today = triage;
  no_today.erase("today");
  const json decoding = call("triage_comment", no_today);
  ASSERT_TRUE(decoding.contains("error"));
  // Only the name of the missing key is looked for, so the rest of the message may change.
  EXPECT_NE(decoding["error"].get<std::string>().find("today"), std::string::npos) << decoding.dump();
  EXPECT_EQ(state(), before);

  // The new branch adds a ref, so state() can no longer equal before; from here on only the
  // working tree is compared.
  git_in(repo, {"checkout", "-q", "-b", "wip/POL-009"});
  EXPECT_EQ(add({{"text", "Other words"}}), json({{"error", "not_on_released_branch"}}));
  EXPECT_EQ(git_in(repo, {"status", "--porcelain", "--untracked-files=all"}), "");
  EXPECT_FALSE(fs::exists(repo / ".tarvo/comments/POL-001" / expected_file_name("Ann Admin", "Other words")));
}

}  // namespace
}  // namespace tarvo::app
