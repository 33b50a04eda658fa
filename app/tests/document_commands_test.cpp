// The document commands through the same dispatcher and request driver as tarvo-invoke.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/document_answers.hpp"
#include "support/command_harness.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::quoted;
using test::TempDir;

// Git ends its output with a newline, which would break both the comparisons and the JSON text the
// hash is spliced into. Only '\n' is stripped, so other trailing whitespace stays visible to a
// test. The empty check has to come first, because back() on an empty string is undefined.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class DocumentCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  std::string path_arg(const std::filesystem::path& path) { return "{\"path\":" + quoted(path.string()) + "}"; }

  // The test framework builds a new fixture for each test, so commits and branches made in one
  // test never reach the next.
  GitRepo repo;
};

TEST_F(DocumentCommands, OpenDocumentAnswersTheWholeView) {
  repo.commit_file("POL-001.md", "---\ndoc_id: POL-001\ntitle: Policy\naddresses: [\"5.2\"]\n---\nA [x](javascript:y) \"q\"\n");
  // The hash changes with the commit time, so it is read from git after the commit instead of
  // being written into the expectation.
  const std::string commit = trimmed(repo.git({"rev-parse", "--short", "HEAD"}));
  // The answer is compared as text, so key order and the presence of null keys matter as much as
  // the values. The front matter sets just doc_id, title and addresses; the remaining keys must
  // still appear, as null or [].
  std::string meta = "{\"doc_id\":\"POL-001\",\"title\":\"Policy\"";
  for (const char* key : {"version", "status", "author", "created", "reviewed_by", "reviewed_at", "approved_by",
                          "approved_at"})
    meta += std::string(",\"") + key + "\":null";
  meta += ",\"also_approved_by\":[],\"next_review\":null,\"supersedes\":null,\"addresses\":[\"5.2\"],\"process\":null,"
          "\"relates_to\":[]";
  for (const char* key : {"audit_scope", "audit_date", "auditor", "due", "effectiveness_on", "closed_on", "legacy_id",
                          "imported_from", "imported_sha256", "imported_on", "imported_original", "change_note",
                          "retired_on", "retired_reason"})
    meta += std::string(",\"") + key + "\":null";
  meta += "}";
  // The body shows two rendering rules at once: the javascript: target is emptied while the link
  // and its text stay, and plain quotes become &quot;.
  EXPECT_EQ(request("open_document", path_arg(repo.path() / "POL-001.md")),
            "{\"ok\":{\"meta\":" + meta + ",\"body_html\":\"<p>A <a href=\\\"\\\">x</a> &quot;q&quot;</p>\\n\","
            "\"repo\":{\"branch\":\"main\",\"short_commit\":\"" + commit + "\"},\"file_name\":\"POL-001.md\"}}");
}

TEST_F(DocumentCommands, FailuresAreBareCodes) {
  // The bracket is never closed, so the YAML does not parse, but the fences around it are intact.
  // That lets one file serve both the failing open_document and the succeeding read_body below.
  repo.commit_file("bad.md", "---\ntitle: [x\n---\nbody\n");
  TempDir outside;
  test::write_file(outside / "POL-001.md", "x");
  EXPECT_EQ(request("open_document", path_arg(repo.path() / "bad.md")), "{\"error\":\"frontmatter_invalid\"}");
  EXPECT_EQ(request("open_document", path_arg(outside / "POL-001.md")), "{\"error\":\"not_in_git_repo\"}");
  EXPECT_EQ(request("read_body", path_arg(repo.path() / "missing.md")), "{\"error\":\"read_failed\"}");
  EXPECT_EQ(request("read_body", path_arg(repo.path() / "bad.md")), "{\"ok\":\"body\\n\"}");
}

TEST_F(DocumentCommands, ReadBodyStaysInsideTheWorkingFolder) {
  TempDir outside;
  test::write_file(outside / "private.md", "---\ntitle: mine\n---\nmy own notes\n");
  repo.commit_file("POL-002.md", "---\ndoc_id: POL-002\n---\nreleased text\n");
  // A teammate commits links named like documents: one to a file of the user's, one to a
  // document of the repository, and a folder link that leads out.
  fs::create_symlink(outside / "private.md", repo.path() / "POL-001.md");
  // This link stays inside the repository and is refused all the same, so the rule concerns the
  // link itself and not just where it leads.
  fs::create_symlink(repo.path() / "POL-002.md", repo.path() / "POL-003.md");
  fs::create_directory_symlink(outside.path(), repo.path() / "docs");
  repo.git({"add", "POL-001.md", "POL-003.md", "docs"});
  repo.git({"commit", "-q", "-m", "links"});
  // The last two paths use no link: one climbs out with `..`, treating the outside folder as a
  // sibling of the repository, and the other names the outside file directly.
  for (const fs::path& path : {repo.path() / "POL-001.md", repo.path() / "POL-003.md", repo.path() / "docs" / "private.md",
                               repo.path() / ".." / fs::path(outside.path()).filename() / "private.md",
                               outside / "private.md"}) {
    const std::string answer = request("read_body", path_arg(path));
    // Either code counts as a refusal. EXPECT does not end the loop, so each path is reported
    // separately.
    EXPECT_TRUE(answer == "{\"error\":\"invalid_path\"}" || answer == "{\"error\":\"not_in_git_repo\"}")
        << path << ": " << answer;
    EXPECT_EQ(answer.find("my own notes"), std::string::npos) << path;
  }
  // An ordinary document in the same repository is still readable, so the refusals above are not a
  // general failure.
  EXPECT_EQ(request("read_body", path_arg(repo.path() / "POL-002.md")), "{\"ok\":\"released text\\n\"}");
}

TEST_F(DocumentCommands, RenderMarkdownAndVersion) {
  // Raw HTML comes out as escaped text, outside any paragraph, while the strikethrough extension
  // is rendered.
  EXPECT_EQ(request("render_markdown", "{\"markdown\":\"<div>\\n\\n~~x~~\"}"),
            "{\"ok\":\"&lt;div&gt;\\n<p><del>x</del></p>\\n\"}");
  EXPECT_EQ(drive_request(*dispatcher, "{\"cmd\":\"core_version\"}"), "{\"ok\":\"0.5.0\"}");
  // Just the start of the message is compared, enough to pin the name of the argument that is
  // absent.
  EXPECT_TRUE(request("render_markdown", "{}").starts_with("{\"error\":\"invalid args `markdown`"));
}

TEST_F(DocumentCommands, SwitchBranch) {
  // The two branches hold different text in a.md, so a switch has to show in the working files and
  // not just in HEAD.
  repo.commit_file("a.md", "main text");
  repo.git({"checkout", "-q", "-b", "wip/POL-001"});
  repo.commit_file("a.md", "draft text");
  repo.git({"checkout", "-q", "main"});
  const std::string args = "{\"path\":" + quoted(repo.path().string()) + ",\"branch\":\"wip/POL-001\"}";
  EXPECT_EQ(request("switch_branch", args), "{\"ok\":null}");
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "--abbrev-ref", "HEAD"})), "wip/POL-001");
  EXPECT_EQ(test::read_file(repo.path() / "a.md"), "draft text");
  const std::string missing = "{\"path\":" + quoted(repo.path().string()) + ",\"branch\":\"nosuch\"}";
  EXPECT_EQ(request("switch_branch", missing), "{\"error\":\"git_failed\"}");
  // A failed switch leaves HEAD on the branch reached by the earlier success.
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "--abbrev-ref", "HEAD"})), "wip/POL-001");
}

// Just two fields are set, so the expectation shows how unset ones are written: null for single
// values, [] for lists.
TEST(DocumentRecords, SummaryWritesEveryKey) {
  core::DocumentSummary row;
  row.doc_id = "ABC";
  row.path = "/r/ABC.md";
  EXPECT_EQ(to_json(row),
            "{\"doc_id\":\"ABC\",\"doc_type\":null,\"title\":null,\"status\":null,\"version\":null,\"supersedes\":null,"
            "\"path\":\"/r/ABC.md\",\"addresses\":[],\"process\":null,\"next_review\":null,\"approved_at\":null,"
            "\"author\":null,\"relates_to\":[],\"audit_scope\":null,\"audit_date\":null,\"auditor\":null,\"due\":null,"
            "\"effectiveness_on\":null,\"closed_on\":null,\"imported_sha256\":null}");
  EXPECT_EQ(to_json(core::RepoInfo{}), "{\"branch\":null,\"short_commit\":null}");
}

}  // namespace
}  // namespace tarvo::app
