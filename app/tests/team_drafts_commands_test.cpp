// Team drafts and released versions through the command interface, with two clones of one
// bare company remote: a teammate's clone pushes with the git command, this device's clone
// fetches and works with what arrived.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/command_harness.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

// Answers are compared as whole JSON values, so a test that expects ok(x) also fails when the
// command returns a further member beside "ok".
json ok(const json& value) { return json{{"ok", value}}; }
json error(const std::string& code) { return json{{"error", code}}; }

// The version is written in quotes so that YAML reads 1.0 as text and not as a number. The body
// follows the closing --- line directly and brings its own final newline. Tests compare a file on
// disk with this result as a whole, so a change in the layout here shows up there.
std::string doc_text(const std::string& doc_id, const std::string& title, const std::string& version,
                     const std::string& status, const std::string& body) {
  return "---\ndoc_id: " + doc_id + "\ntitle: " + title + "\nversion: \"" + version + "\"\nstatus: " + status +
         "\naddresses:\n  - \"8.4\"\n---\n" + body;
}

// Each test starts from the same uneven state: the device's local main stands at version 1.0 while
// its origin/main stands at 2.0, and the two drafts exist on the device only as origin/wip/PRO-004
// and origin/wip/PRO-005. Tests that need another state bring it about themselves with plain git.
class TeamDrafts : public ::testing::Test, protected test::CommandHarness {
 protected:
  TeamDrafts() {
    // Naming main here sets the bare repository's HEAD, so the device's clone checks out main
    // whatever default branch the machine's git is configured with.
    git(dir.path(), {"init", "-q", "--bare", "-b", "main", origin.string()});
    git(dir.path(), {"clone", "-q", origin.string(), teammate.string()});
    configure(teammate);
    commit(teammate, "POL-001.md", doc_text("POL-001", "Quality policy", "1.0", "released", "Version one.\n"));
    // An annotated tag is an object of its own with its own id, which is why the release test has
    // to peel it to reach the commit.
    git(teammate, {"tag", "-a", "release/POL-001/1.0", "-m", "record 1.0"});
    git(teammate, {"push", "-q", "origin", "main", "release/POL-001/1.0"});
    git(dir.path(), {"clone", "-q", origin.string(), device.string()});
    configure(device);

    // After the device's clone: version 2.0 is released and two drafts are started.
    commit(teammate, "POL-001.md", doc_text("POL-001", "Quality policy", "2.0", "released", "Version two.\n"));
    git(teammate, {"tag", "-a", "release/POL-001/2.0", "-m", "record 2.0"});
    git(teammate, {"push", "-q", "origin", "main", "release/POL-001/2.0"});
    for (const char* doc_id : {"PRO-004", "PRO-005"}) {
      // Both drafts start from main and not from the branch checked out before, so PRO-005 does
      // not carry PRO-004.md along.
      git(teammate, {"checkout", "-q", "-b", std::string("wip/") + doc_id, "main"});
      commit(teammate, std::string(doc_id) + ".md",
             doc_text(doc_id, "Supplier evaluation", "0.1", "draft", "Teammate's text.\n"));
      git(teammate, {"push", "-q", "origin", std::string("wip/") + doc_id});
    }
    // A fetch moves only the remote-tracking branches and brings in the 2.0 tag that points into
    // the fetched history. Local main, HEAD and the working folder stay as cloned.
    git(device, {"fetch", "-q", "origin"});
  }

  // A failing git command is recorded as a test failure but does not stop the test; the caller
  // still gets whatever was printed. Trailing newlines are cut, so ids compare directly and a
  // command that prints nothing gives "". The argument list must not be empty, as the failure
  // message names its first entry.
  static std::string git(const fs::path& repo, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"git", "-C", repo.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = test::run(argv);
    EXPECT_EQ(result.exit_code, 0) << "git " << args.front() << ": " << result.err;
    std::string out = result.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Set per repository, so commits and tags work on a machine without a git identity and stay
  // unsigned even where the user's global configuration signs them. The name is also the author
  // the draft list is expected to show.
  static void configure(const fs::path& repo) {
    git(repo, {"config", "user.name", "Teammate"});
    git(repo, {"config", "user.email", "team@example.com"});
    git(repo, {"config", "commit.gpgsign", "false"});
    git(repo, {"config", "tag.gpgsign", "false"});
  }
  // The text must differ from what is committed: git refuses an empty commit, and the helper would
  // report that as a failure.
  static void commit(const fs::path& repo, const std::string& file, const std::string& text) {
    test::write_file(repo / file, text);
    git(repo, {"add", file});
    git(repo, {"commit", "-q", "-m", "update " + file});
  }
  json repo_args(const std::string& doc_id) const { return {{"repoPath", device.string()}, {"docId", doc_id}}; }
  // Everything a command could change: references, HEAD and the working folder.
  std::string state() const {
    // The status output names changed files but not their content: a file edited twice gives the
    // same line as one edited once. Tests that care about the text therefore read the file as
    // well. HEAD must be on a branch, since symbolic-ref fails when it is detached.
    return git(device, {"for-each-ref", "--format=%(refname) %(objectname)"}) + "\n" +
           git(device, {"symbolic-ref", "HEAD"}) + "\n" + git(device, {"status", "--porcelain", "--untracked-files=all"});
  }

  // Declared first because the three paths below are built from it, and members are initialised in
  // declaration order.
  TempDir dir;
  fs::path origin = dir / "origin.git";
  fs::path teammate = dir / "teammate";
  fs::path device = dir / "device";
};

TEST_F(TeamDrafts, TheFetchedDraftIsListedReadAndAdoptedAtTheRemoteTip) {
  const json status = call("open_repository", {{"path", device.string()}});
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  ASSERT_EQ(status["ok"]["drafts"].size(), 2u) << status.dump();
  const json& row = status["ok"]["drafts"][0];
  EXPECT_EQ(row["doc_id"], "PRO-004");
  EXPECT_EQ(row["branch"], "origin/wip/PRO-004");
  EXPECT_EQ(row["remote"], true);
  EXPECT_EQ(row["title"], "Supplier evaluation");
  EXPECT_EQ(row["addresses"], json({"8.4"}));
  EXPECT_EQ(row["author"], "Teammate");

  const std::string before = state();
  const json view = call("open_remote_draft", repo_args("PRO-004"));
  ASSERT_TRUE(view.contains("ok")) << view.dump();
  EXPECT_EQ(view["ok"]["meta"]["title"], "Supplier evaluation");
  EXPECT_EQ(view["ok"]["body_html"], "<p>Teammate's text.</p>\n");
  EXPECT_EQ(view["ok"]["file_name"], "PRO-004.md");
  EXPECT_EQ(view["ok"]["repo"], json({{"branch", "origin/wip/PRO-004"},
                                      {"short_commit", git(device, {"rev-parse", "--short", "origin/wip/PRO-004"})}}));
  EXPECT_EQ(state(), before) << "reading a remote draft changes nothing";

  EXPECT_EQ(call("adopt_remote_draft", repo_args("PRO-004")), ok("wip/PRO-004"));
  EXPECT_EQ(git(device, {"symbolic-ref", "--short", "HEAD"}), "wip/PRO-004");
  // Equal ids on both sides show that adopting adds no commit of its own on top of the teammate's.
  EXPECT_EQ(git(device, {"rev-parse", "wip/PRO-004"}), git(teammate, {"rev-parse", "wip/PRO-004"}));
  EXPECT_EQ(test::read_file(device / "PRO-004.md"),
            doc_text("PRO-004", "Supplier evaluation", "0.1", "draft", "Teammate's text.\n"));
  EXPECT_EQ(git(device, {"status", "--porcelain"}), "");

  // Now the device's own draft: listed once, as local.
  const json after = call("open_repository", {{"path", device.string()}});
  // Still two rows: PRO-004 is now listed from its local branch in place of the remote one, and
  // PRO-005 remains as fetched.
  ASSERT_EQ(after["ok"]["drafts"].size(), 2u) << after.dump();
  EXPECT_EQ(after["ok"]["drafts"][0]["branch"], "wip/PRO-004");
  EXPECT_EQ(after["ok"]["drafts"][0]["remote"], false);
  EXPECT_EQ(after["ok"]["current_branch"], "wip/PRO-004");
}

TEST_F(TeamDrafts, AdoptingIsRefusedWhereLocalWorkWouldBeLost) {
  // Uncommitted changes in the working folder.
  test::write_file(device / "POL-001.md", "my unsaved edit\n");
  // Taken after the edit, so the modified file is part of the state that the refusal has to leave
  // alone.
  std::string before = state();
  EXPECT_EQ(call("adopt_remote_draft", repo_args("PRO-004")), error("git_failed"));
  EXPECT_EQ(state(), before);
  EXPECT_EQ(test::read_file(device / "POL-001.md"), "my unsaved edit\n");
  // Drops the edit, so the next refusal comes from the diverging draft and not from a dirty
  // folder.
  git(device, {"checkout", "-q", "--", "POL-001.md"});

  // A local draft of the id with commits the remote tip lacks.
  git(device, {"checkout", "-q", "-b", "wip/PRO-005", "origin/wip/PRO-005"});
  // Puts the local branch one commit ahead of origin/wip/PRO-005; moving it to the remote tip
  // would drop that commit.
  commit(device, "PRO-005.md", doc_text("PRO-005", "Supplier evaluation", "0.1", "draft", "My own work.\n"));
  git(device, {"checkout", "-q", "main"});
  before = state();
  EXPECT_EQ(call("adopt_remote_draft", repo_args("PRO-005")), error("draft_exists"));
  EXPECT_EQ(state(), before);

  // An untracked file where the draft puts its document: the checkout fails and the branch goes.
  test::write_file(device / "PRO-004.md", "notes of my own\n");
  // The snapshot holds the untracked file but no wip/PRO-004, so a branch left over from the
  // failed checkout would make the comparison below fail.
  before = state();
  EXPECT_EQ(call("adopt_remote_draft", repo_args("PRO-004")), error("git_failed"));
  EXPECT_EQ(state(), before);
  EXPECT_EQ(test::read_file(device / "PRO-004.md"), "notes of my own\n");

  EXPECT_EQ(call("adopt_remote_draft", repo_args("PRO-009")), error("git_failed"));
  EXPECT_EQ(call("open_remote_draft", repo_args("PRO-009")), error("not_a_draft"));
  // An id with path parts is refused as such, with a different code from a well-formed id that has
  // no draft.
  EXPECT_EQ(call("adopt_remote_draft", repo_args("../main")), error("invalid_path"));
  EXPECT_EQ(call("open_remote_draft", repo_args("wip/POL-001/../../x")), error("invalid_path"));
}

TEST_F(TeamDrafts, AnOlderReleaseOpensWithItsOwnTextAfterTheNextWasReleased) {
  // Brings the working folder to version 2.0, so the text of 1.0 can no longer come from the file
  // on disk.
  git(device, {"merge", "-q", "--ff-only", "origin/main"});
  ASSERT_NE(test::read_file(device / "POL-001.md").find("Version two."), std::string::npos);
  const std::string before = state();
  for (const std::string version : {"1.0", "2.0"}) {
    const json view = call("open_released_version",
                           {{"repoPath", device.string()}, {"docId", "POL-001"}, {"version", version}});
    ASSERT_TRUE(view.contains("ok")) << view.dump();
    EXPECT_EQ(view["ok"]["meta"]["version"], version);
    EXPECT_EQ(view["ok"]["body_html"], version == "1.0" ? "<p>Version one.</p>\n" : "<p>Version two.</p>\n");
    EXPECT_EQ(view["ok"]["repo"]["branch"], "release/POL-001/" + version);
    // Without ^{commit}, rev-parse would answer the id of the tag object and not that of the
    // released commit.
    EXPECT_EQ(view["ok"]["repo"]["short_commit"],
              git(device, {"rev-parse", "--short", "release/POL-001/" + version + "^{commit}"}));
  }
  EXPECT_EQ(state(), before);
  // A well-formed version without a tag answers not_released, while one with path parts is refused
  // as invalid_path.
  EXPECT_EQ(call("open_released_version", {{"repoPath", device.string()}, {"docId", "POL-001"}, {"version", "3.0"}}),
            error("not_released"));
  EXPECT_EQ(call("open_released_version",
                 {{"repoPath", device.string()}, {"docId", "POL-001"}, {"version", "1.0/../../2.0"}}),
            error("invalid_path"));
}

}  // namespace
}  // namespace tarvo::app
