#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/repository.hpp"
#include "lifecycle/draft_rows.hpp"
#include "lifecycle/draft_summary.hpp"
#include "lifecycle/drafts_list.hpp"
#include "base/fs.hpp"
#include "support/test_env.hpp"

namespace tarvo::core {
namespace {

using test::write_file;

class DraftSummaryRows : public ::testing::Test {
 protected:
  DraftSummaryRows() { repo_.commit_file("README.md", "# QMS\n", "Initialize"); }

  // Commits one file on a new branch from main, by `author`.
  void branch_with(const std::string& branch, const std::string& name, const std::string& text,
                   const std::string& author = "Test User") {
    repo_.git({"checkout", "-q", "-b", branch, "main"});
    write_file(repo_.path() / name, text);
    repo_.git({"add", "-A"});
    repo_.git({"-c", "user.name=" + author, "commit", "-q", "-m", "draft"});
    repo_.git({"checkout", "-q", "main"});
  }

  DraftSummary row(const std::string& doc_id, const std::string& branch, BranchKind kind) {
    auto repo = open_repository(repo_.path());
    EXPECT_TRUE(repo);
    return draft_summary_row(repo->get(), doc_id, branch, kind);
  }

  test::GitRepo repo_;
};

TEST_F(DraftSummaryRows, ABrokenHeadLeavesTheFieldsEmptyButKeepsTheAuthor) {
  branch_with("wip/POL-001", "POL-001.md", "---\ntitle: [unclosed\naddresses: [\"5.2\"]\n---\nbody\n", "Ann Author");
  branch_with("wip/POL-002", "POL-002.md", std::string("---\ntitle: Bad \xff bytes\n---\n"), "Ann Author");
  for (const char* id : {"POL-001", "POL-002"}) {
    const DraftSummary expected{.doc_id = id, .branch = std::string("wip/") + id, .author = "Ann Author"};
    EXPECT_EQ(row(id, std::string("wip/") + id, BranchKind::local), expected);
  }
}

TEST_F(DraftSummaryRows, TheAuthorIsLookedUpWithTheGivenKindOnly) {
  branch_with("scratch", "PRO-003.md", "---\ndoc_id: PRO-003\ntitle: Remote draft\n---\n", "Team Member");
  repo_.git({"update-ref", "refs/remotes/origin/wip/PRO-003", "scratch"});

  const DraftSummary remote = row("PRO-003", "origin/wip/PRO-003", BranchKind::remote);
  EXPECT_TRUE(remote.remote);
  EXPECT_EQ(remote.title, "Remote draft");
  EXPECT_EQ(remote.author, "Team Member");

  // The file is found as a remote-tracking branch all the same; the author is not.
  const DraftSummary as_local = row("PRO-003", "origin/wip/PRO-003", BranchKind::local);
  EXPECT_FALSE(as_local.remote);
  EXPECT_EQ(as_local.title, "Remote draft");
  EXPECT_EQ(as_local.author, std::nullopt);

  const DraftSummary missing = row("PRO-404", "wip/PRO-404", BranchKind::local);
  EXPECT_EQ(missing, (DraftSummary{.doc_id = "PRO-404", .branch = "wip/PRO-404"}));
}

TEST_F(DraftSummaryRows, AnAuthorNameThatIsNotUtf8IsLeftOut) {
  branch_with("wip/REC-001", "REC-001.md", "---\ntitle: Record\n---\n");
  // git would re-encode the name; the commit object is written byte for byte instead.
  const std::string tree = repo_.git({"rev-parse", "wip/REC-001^{tree}"});
  const std::string object = "tree " + tree.substr(0, 40) + "\nauthor Bad \xff name <a@example.com> 0 +0000\n" +
                             "committer Bad \xff name <a@example.com> 0 +0000\n\nraw\n";
  auto written = test::run({"git", "-C", repo_.path().string(), "hash-object", "-t", "commit", "-w", "--literally",
                            "--stdin"}, {}, object);
  ASSERT_EQ(written.exit_code, 0) << written.err;
  repo_.git({"update-ref", "refs/heads/wip/REC-001", written.out.substr(0, 40)});

  const DraftSummary summary = row("REC-001", "wip/REC-001", BranchKind::local);
  EXPECT_EQ(summary.title, "Record");
  EXPECT_EQ(summary.author, std::nullopt);
}

// The rows of a whole listing, read together, are the rows read one tip at a time, and store
// the same derived file: drafts packed by `git gc`, one committed after it (loose), one without
// its file, one whose text is not UTF-8, one whose file is a link and one whose file is a folder.
TEST_F(DraftSummaryRows, RowsReadTogetherAreTheRowsReadOneByOne) {
  for (int n = 1; n <= 12; ++n) {
    const std::string id = "PRO-" + std::string(n < 10 ? "00" : "0") + std::to_string(n);
    branch_with("wip/" + id, id + ".md",
                "---\ndoc_id: " + id + "\ntitle: Procedure " + std::to_string(n) + "\naddresses: [\"8.4\"]\n---\n" +
                    std::string(2000, 'p') + "\nstep " + std::to_string(n) + "\n",
                "Author " + std::to_string(n));
  }
  branch_with("wip/POL-001", "other.md", "---\ntitle: Not the draft's file\n---\n");
  branch_with("wip/POL-002", "POL-002.md", std::string("---\ntitle: Bad \xff bytes\n---\n"));
  repo_.git({"checkout", "-q", "-b", "wip/POL-003", "main"});
  ASSERT_EQ(test::run({"ln", "-s", "README.md", (repo_.path() / "POL-003.md").string()}).exit_code, 0);
  repo_.git({"add", "-A"});
  repo_.git({"commit", "-q", "-m", "link"});
  repo_.git({"checkout", "-q", "main"});
  branch_with("wip/POL-004", "POL-004.md/inner.md", "folder\n");
  repo_.git({"gc", "-q"});
  branch_with("wip/REC-001", "REC-001.md", "---\ntitle: Loose record\n---\n", "Late Author");

  auto repo = open_repository(repo_.path());
  ASSERT_TRUE(repo);
  const auto tips = list_draft_tips(repo->get(), GIT_BRANCH_LOCAL, kDraftBranchPrefix);
  ASSERT_TRUE(tips);
  ASSERT_EQ(tips->size(), 17u);
  std::vector<ListedDraft> listed;
  for (const DraftTip& tip : *tips) listed.push_back({&tip, BranchKind::local});

  const std::filesystem::path rows_file = DraftRows::file_of(repo->get());
  std::filesystem::remove(rows_file);
  DraftRows one_by_one = DraftRows::load(repo->get());
  std::vector<DraftSummary> expected;
  for (const DraftTip& tip : *tips) expected.push_back(draft_summary_row(repo->get(), tip, BranchKind::local, one_by_one));
  one_by_one.store(repo->get());
  const auto stored_one_by_one = read_file_bytes(rows_file);
  ASSERT_TRUE(stored_one_by_one);
  const auto title_of = [&](const std::string& id) {
    for (const DraftSummary& row : expected)
      if (row.doc_id == id) return row.title;
    return std::optional<std::string>("(not listed)");
  };
  EXPECT_EQ(title_of("PRO-001"), "Procedure 1");
  EXPECT_EQ(title_of("REC-001"), "Loose record");
  EXPECT_EQ(title_of("POL-001"), std::nullopt);

  std::filesystem::remove(rows_file);
  DraftRows together = DraftRows::load(repo->get());
  EXPECT_EQ(draft_summary_rows(repo->get(), listed, together), expected);
  together.store(repo->get());
  const auto stored_together = read_file_bytes(rows_file);
  ASSERT_TRUE(stored_together);
  EXPECT_EQ(*stored_together, *stored_one_by_one);

  // With the rows stored, the same rows again.
  DraftRows stored = DraftRows::load(repo->get());
  EXPECT_EQ(draft_summary_rows(repo->get(), listed, stored), expected);
}

}  // namespace
}  // namespace tarvo::core
