#include "lifecycle/diff.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

using test::GitRepo;
namespace fs = std::filesystem;

std::string head(const std::string& extra = "") { return "---\ndoc_id: POL-001\ntitle: Policy\n" + extra + "---\n"; }

std::string numbered_lines(int count, int changed_a = 0, int changed_b = 0) {
  std::string out;
  for (int i = 1; i <= count; ++i)
    out += (i == changed_a || i == changed_b ? "changed " : "line ") + std::to_string(i) + "\n";
  return out;
}

// The body lines as "<kind> <text>".
std::vector<std::string> lines(const DocumentDiff& diff) {
  std::vector<std::string> out;
  for (const auto& line : diff.body) out.push_back(std::string(diff_line_kind_text(line.kind)) + " " + line.text);
  return out;
}

class DraftDiff : public ::testing::Test {
 protected:
  // Releases `text` on main, then puts `draft` in the working folder.
  DocumentDiff diff(const std::string& released, const std::string& draft) {
    repo.commit_file("POL-001.md", released);
    return diff_new(draft);
  }
  DocumentDiff diff_new(const std::string& draft) {
    test::write_file(repo.path() / "POL-001.md", draft);
    auto result = diff_draft(test::open_session(repo.path()), repo.path() / "POL-001.md");
    EXPECT_TRUE(result) << (result ? "" : result.error().detail);
    return result ? *result : DocumentDiff{};
  }

  GitRepo repo;
};

TEST_F(DraftDiff, NewDocumentIsOneRunOfAddedLines) {
  repo.commit_file("README.md", "other\n");
  const auto d = diff_new(head("addresses: [\"4.1\", \"7.5\"]\n") + "# Policy\n\nText\n");
  EXPECT_EQ(lines(d), (std::vector<std::string>{"add # Policy", "add ", "add Text"}));
  EXPECT_EQ(d.clauses_added, (std::vector<std::string>{"4.1", "7.5"}));
  EXPECT_TRUE(d.clauses_removed.empty());
  EXPECT_EQ(d.retires, std::nullopt);
}

TEST_F(DraftDiff, WithoutAnyCommitTheWholeBodyIsAdded) {
  const auto d = diff_new(head() + "one\ntwo\n");
  EXPECT_EQ(lines(d), (std::vector<std::string>{"add one", "add two"}));
}

TEST_F(DraftDiff, HeadOnlyChangeHasNoBodyLines) {
  const auto d = diff(head("addresses: [\"4.1\", \"6.1\"]\n") + "same\nbody\n",
                      head("addresses: [\"6.1\", \"7.5\"]\nversion: \"2.0\"\n") + "same\nbody\n");
  EXPECT_TRUE(d.body.empty());
  EXPECT_EQ(d.clauses_added, std::vector<std::string>{"7.5"});
  EXPECT_EQ(d.clauses_removed, std::vector<std::string>{"4.1"});
}

TEST_F(DraftDiff, ChangesGetThreeLinesOfContextAndSeparateHunks) {
  auto d = diff(head() + numbered_lines(30), head() + numbered_lines(30, 10));
  EXPECT_EQ(lines(d), (std::vector<std::string>{"context line 7", "context line 8", "context line 9", "del line 10",
                                                "add changed 10", "context line 11", "context line 12",
                                                "context line 13"}));
  // Eight unchanged lines apart: two hunks, one after the other in the list.
  d = diff_new(head() + numbered_lines(30, 10, 19));
  ASSERT_EQ(d.body.size(), 16u);
  EXPECT_EQ(lines(d)[7], "context line 13");
  EXPECT_EQ(lines(d)[8], "context line 16");
  // Six apart: one hunk, the unchanged lines between given whole.
  d = diff_new(head() + numbered_lines(30, 10, 17));
  ASSERT_EQ(d.body.size(), 16u);  // 3 + 2 + 6 + 2 + 3
  EXPECT_EQ(lines(d)[10], "context line 16");
  EXPECT_EQ(lines(d)[11], "del line 17");
}

TEST_F(DraftDiff, LineBreaksAndTheEndOfFileNotice) {
  auto d = diff(head() + "a\r\n\nb\n", head() + "a\r\n\nc\n");
  EXPECT_EQ(lines(d), (std::vector<std::string>{"context a", "context ", "del b", "add c"}));
  d = diff_new(head() + "a\r\n\nc");
  EXPECT_EQ(lines(d), (std::vector<std::string>{"context a", "context ", "del b", "add c",
                                                "context \n\\ No newline at end of file"}));
}

TEST_F(DraftDiff, GuidanceAndRetirement) {
  const auto d = diff(head() + "x\n", head("retired_reason: Replaced by PRO-009\n") +
                                          "> ✎ write the scope\n> ✎ and the owner\nDue {{date}}\n");
  EXPECT_EQ(d.guidance, 3u);
  EXPECT_EQ(d.retires, "Replaced by PRO-009");
}

TEST_F(DraftDiff, BrokenReleasedHeadStillDiffs) {
  const auto d = diff("---\ntitle: [x\naddresses: [\"4.1\"]\n---\nold\n", head("addresses: [\"4.1\"]\n") + "new\n");
  EXPECT_EQ(lines(d), (std::vector<std::string>{"del old", "add new"}));
  EXPECT_EQ(d.clauses_added, std::vector<std::string>{"4.1"});
  EXPECT_TRUE(d.clauses_removed.empty());
}

TEST_F(DraftDiff, RepeatedClausesAreKept) {
  const auto d = diff(head("addresses: [\"8.1\", \"8.1\", \"9.2\"]\n") + "x\n", head("addresses: [\"9.2\", \"7.1\", \"7.1\"]\n") + "x\n");
  EXPECT_EQ(d.clauses_added, (std::vector<std::string>{"7.1", "7.1"}));
  EXPECT_EQ(d.clauses_removed, (std::vector<std::string>{"8.1", "8.1"}));
}

TEST_F(DraftDiff, ComparesWithMainNotTheCurrentBranch) {
  repo.commit_file("sub/WI-001.md", head() + "released\n");
  repo.git({"checkout", "-q", "-b", "wip/WI-001"});
  repo.commit_file("sub/WI-001.md", head() + "committed draft\n");
  test::write_file(repo.path() / "sub/WI-001.md", head() + "saved draft\n");
  const auto d = diff_draft(test::open_session(repo.path() / "sub"), repo.path() / "sub/../sub/WI-001.md").value();
  EXPECT_EQ(lines(d), (std::vector<std::string>{"del released", "add saved draft"}));
}

// git itself (without the indent heuristic, which libgit2 does not apply by default) gives the
// same lines for a larger edit.
TEST_F(DraftDiff, AgreesWithGitDiff) {
  std::string old_body, new_body;
  for (int i = 0; i < 120; ++i) {
    old_body += "line " + std::to_string(i % 17) + (i % 5 == 0 ? "\n\n" : "\n");
    if (i % 23 != 3) new_body += "line " + std::to_string(i % 13) + (i % 7 == 0 ? " extra\n" : "\n");
  }
  const auto d = diff(head() + old_body, head() + new_body);
  test::TempDir files;
  test::write_file(files / "old", old_body);
  test::write_file(files / "new", new_body);
  const auto git = test::run({"git", "diff", "--no-index", "--no-indent-heuristic", "--diff-algorithm=myers", "--no-color",
                              "old", "new"},
                             files.path());
  ASSERT_EQ(git.exit_code, 1) << git.err;
  std::vector<std::string> expected;
  bool in_hunks = false;
  std::size_t start = 0;
  while (start < git.out.size()) {
    const std::size_t end = git.out.find('\n', start);
    const std::string line = git.out.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("@@")) in_hunks = true;
    if (!in_hunks || line.starts_with("@@")) continue;
    const char mark = line[0];
    expected.push_back(std::string(mark == '+' ? "add" : mark == '-' ? "del" : "context") + " " + line.substr(1));
  }
  EXPECT_EQ(lines(d), expected);
  EXPECT_GT(expected.size(), 40u);
}

TEST_F(DraftDiff, Failures) {
  repo.commit_file("POL-001.md", head() + "x\n");
  test::TempDir outside;
  test::write_file(outside / "POL-001.md", head() + "x\n");
  EXPECT_EQ(diff_draft(test::open_session(repo.path()), outside / "POL-001.md").error(), CoreErrorCode::invalid_path);
  EXPECT_EQ(diff_draft(test::open_session(repo.path()), repo.path() / "../POL-001.md").error(), CoreErrorCode::invalid_path);
  fs::create_symlink(outside / "POL-001.md", repo.path() / "LINK-001.md");
  EXPECT_EQ(diff_draft(test::open_session(repo.path()), repo.path() / "LINK-001.md").error(), CoreErrorCode::invalid_path);
  EXPECT_EQ(diff_draft(test::open_session(repo.path()), repo.path() / "MISSING-001.md").error(), CoreErrorCode::read_failed);
  test::write_file(repo.path() / "POL-002.md", "---\ntitle: [x\n---\nbody\n");
  EXPECT_EQ(diff_draft(test::open_session(repo.path()), repo.path() / "POL-002.md").error(), CoreErrorCode::frontmatter_invalid);
  EXPECT_EQ(diff_draft(test::open_session(outside.path()), outside / "POL-001.md").error(), CoreErrorCode::git_failed);

  // The released entry of that name is a folder.
  repo.commit_file("DIR-001.md/inner.md", "x\n");
  fs::remove_all(repo.path() / "DIR-001.md");
  test::write_file(repo.path() / "DIR-001.md", head() + "x\n");
  EXPECT_EQ(diff_draft(test::open_session(repo.path()), repo.path() / "DIR-001.md").error(), CoreErrorCode::git_failed);

  test::TempDir bare;
  ASSERT_EQ(test::run({"git", "init", "-q", "--bare", bare.path().string()}).exit_code, 0);
  EXPECT_EQ(diff_draft(test::open_session(bare.path()), bare / "x.md").error(), CoreErrorCode::not_in_git_repo);
}

}  // namespace
}  // namespace tarvo::core
