/*
 * Exercises save_draft against a real git repository and judges the outcome from outside, through
 * git commands and the bytes on disk. The fixture creates one draft, REC-001, on its own branch,
 * and the tests then save to it or to other paths through a small helper. Successful saves are
 * checked for the new commit, the index and the rewritten document head. Refused saves must give a
 * specific error code and leave the files as they were. The fixture's setup leaves two commits,
 * and the expected counts build on that.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/document/document.hpp"
#include "lifecycle/new_document.hpp"
#include "lifecycle/save_draft.hpp"
#include "support/draft_repo.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// gtest builds a new fixture for each test, so tests share no repository and commit counts start
// afresh.
class SavingDrafts : public ::testing::Test {
 protected:
  SavingDrafts() {
    NewDocument request{.doc_type = "REC",
                        .title = "Audit of purchasing",
                        .author = "Ann Author",
                        .created = "2024-03-01",
                        .locale = "en"};
    auto ref = create_draft_document(repo_.keyring(), test::open_session(repo_.path()), request);
    // EXPECT, because ASSERT returns and so cannot be used in a constructor. The streamed error()
    // is evaluated only on failure, when there is an error to read.
    EXPECT_TRUE(ref) << ref.error().detail;
    doc_ = repo_.path() / "REC-001.md";
  }

  // Leaving out process passes an empty optional and leaving out facts passes a null pointer. Both
  // carry meaning for the save, as the test on process and facts shows. The addresses go along
  // with each call.
  Result<void> save(const fs::path& doc, std::string_view body, std::optional<std::string_view> process = {},
                    const RecordFacts* facts = nullptr) {
    DraftSave edit{.doc_path = doc, .body = body, .addresses = addresses_,
                   .process = process, .facts = facts};
    return save_draft(repo_.keyring(), test::open_session(repo_.path()), edit, "Sam Saver");
  }
  // Parses the file on disk again at each call, so it shows what the last save wrote. A file that
  // does not parse fails the test and yields empty metadata instead of reading a missing value.
  DocumentMeta head() {
    auto parsed = read_document(doc_);
    EXPECT_TRUE(parsed);
    return parsed.value_or(ParsedDocument{}).meta;
  }
  std::string commit_count() { return repo_.git_text({"rev-list", "--count", "HEAD"}); }

  test::DraftRepo repo_;
  fs::path doc_;
  // Unsorted and with a repeat, so a save that sorted the list or dropped duplicates would be
  // noticed.
  std::vector<std::string> addresses_ = {"9.2", "7.5", "9.2"};
};

TEST_F(SavingDrafts, EachSaveIsOneSignedCommitOfTheNewTextOnTheDraftBranch) {
  ASSERT_TRUE(save(doc_, "# Audit\n\nFindings.\n", "Purchasing"));
  ASSERT_TRUE(save(doc_, "# Audit\n\nFindings.\n", "Purchasing"));  // unchanged: still a commit

  // Two commits from the fixture plus two saves.
  EXPECT_EQ(commit_count(), "4");
  EXPECT_EQ(repo_.git_text({"symbolic-ref", "--short", "HEAD"}), "wip/REC-001");
  EXPECT_EQ(repo_.git_text({"log", "-2", "--format=%s|%an"}), "Update REC-001|Sam Saver\nUpdate REC-001|Sam Saver");
  // Reads the raw commit object: a blank line ends its headers, so the message must be exactly
  // this one line with one newline and nothing after it.
  EXPECT_TRUE(repo_.git({"cat-file", "commit", "HEAD"}).ends_with("\n\nUpdate REC-001\n"));
  // Equal trees show that the second save changed no content and was still committed.
  EXPECT_EQ(repo_.git_text({"rev-parse", "HEAD^{tree}"}), repo_.git_text({"rev-parse", "HEAD~1^{tree}"}));
  for (const char* rev : {"HEAD", "HEAD~1"}) {
    auto verified = repo_.verify_commit(rev);
    EXPECT_EQ(verified.exit_code, 0) << rev << verified.err;
  }
  EXPECT_EQ(repo_.git_text({"status", "--porcelain"}), "");

  const std::string text = read_file(doc_);
  EXPECT_EQ(repo_.git({"show", "HEAD:REC-001.md"}), text);
  EXPECT_TRUE(text.ends_with("\n---\n# Audit\n\nFindings.\n")) << text;
  const DocumentMeta meta = head();
  EXPECT_EQ(meta.addresses, addresses_);  // order and repeats as given
  EXPECT_EQ(meta.process, "Purchasing");
  // Identity, version, status and author are the file's, not the saver's.
  EXPECT_EQ(meta.doc_id, "REC-001");
  EXPECT_EQ(meta.version, "0.1");
  EXPECT_EQ(meta.status, "draft");
  EXPECT_EQ(meta.author, "Ann Author");
  EXPECT_EQ(meta.created, "2024-03-01");
}

// The index is patched in place rather than written by libgit2: git must read it as its own,
// agree with each commit, and keep working on it.
TEST_F(SavingDrafts, GitSeesTheIndexAsItsOwnAfterEachSave) {
  // The ASSERT inside returns from this lambda alone, so later steps still run; the trace tells
  // which step failed.
  const auto expect_as_committed = [&](const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(repo_.git_text({"status", "--porcelain"}), "");
    EXPECT_EQ(repo_.git_text({"diff", "--cached", "--name-status", "HEAD"}), "");
    // write-tree builds a tree from the index, so equal ids mean the index holds exactly what was
    // committed.
    EXPECT_EQ(repo_.git_text({"write-tree"}), repo_.git_text({"rev-parse", "HEAD^{tree}"}));
    EXPECT_EQ(test::run({"git", "-C", repo_.path().string(), "fsck", "--strict"}).exit_code, 0);
    // Left as git commit leaves it: the cache tree of the whole index known.
    const std::string index = read_file(repo_.path() / ".git/index");
    // In git's index format the extension starts with the four letters TREE and a four-byte
    // length, so its first entry is at offset 8. That entry is the root: an empty path ended by a
    // NUL, then its entry count in ASCII at offset 9. A count of -1 marks an invalidated tree,
    // hence the check for a minus sign.
    const std::size_t tree = index.find("TREE");
    ASSERT_NE(tree, std::string::npos);
    EXPECT_EQ(index[tree + 8], '\0');
    EXPECT_NE(index[tree + 9], '-');
  };
  expect_as_committed("new document");
  ASSERT_TRUE(save(doc_, "# Audit\n\nFirst findings.\n"));
  expect_as_committed("first save");
  ASSERT_TRUE(save(doc_, "# Audit\n\nSecond findings.\n"));
  expect_as_committed("second save");

  // git goes on from there: a file staged by git lands in the tree git writes.
  write_file(repo_.path() / "notes.txt", "by hand\n");
  repo_.git({"add", "notes.txt"});
  EXPECT_EQ(repo_.git_text({"diff", "--cached", "--name-status", "HEAD"}), "A\tnotes.txt");
  repo_.git({"update-index", "--refresh"});
  const std::string tree = repo_.git_text({"write-tree"});
  EXPECT_EQ(repo_.git_text({"ls-tree", "--name-only", tree, "notes.txt"}), "notes.txt");
  // The saved document keeps its blob id after git has rewritten the index itself.
  EXPECT_EQ(repo_.git_text({"rev-parse", tree + ":REC-001.md"}), repo_.git_text({"rev-parse", "HEAD:REC-001.md"}));
}

TEST_F(SavingDrafts, ProcessAndFactsReplaceTheHeadValuesOnlyAsTold) {
  RecordFacts facts;
  facts.relates_to = {"REC-000"};
  facts.audit_scope = "Purchasing";
  facts.auditor = "Ida";
  ASSERT_TRUE(save(doc_, "b\n", "Sales", &facts));
  EXPECT_EQ(head().process, "Sales");
  EXPECT_EQ(head().relates_to, facts.relates_to);
  EXPECT_EQ(head().auditor, "Ida");

  // No facts: the record facts stay; no process: the process goes.
  ASSERT_TRUE(save(doc_, "b\n"));
  EXPECT_EQ(head().process, std::nullopt);
  EXPECT_EQ(head().relates_to, facts.relates_to);
  EXPECT_EQ(head().audit_scope, "Purchasing");
  // The key itself must be gone from the head, not left with an empty value. The leading newline
  // matches it only at the start of a line.
  EXPECT_EQ(read_file(doc_).find("\nprocess:"), std::string::npos);

  // Empty facts clear every fact.
  const RecordFacts empty;
  // A pointer to empty facts differs from the null pointer above: null keeps the stored facts,
  // empty ones replace them.
  ASSERT_TRUE(save(doc_, "b\n", {}, &empty));
  EXPECT_TRUE(head().relates_to.empty());
  EXPECT_EQ(head().audit_scope, std::nullopt);
  EXPECT_EQ(head().auditor, std::nullopt);
}

TEST_F(SavingDrafts, ADocumentOtherThanTheBranchOnesIsSavedOnTheCheckedOutBranch) {
  // Written but never added to git, so the save must also bring a new file into the index and the
  // commit.
  write_file(repo_.path() / "POL-004.md", "---\ndoc_id: POL-004\ntitle: Other\n---\nold\n");
  ASSERT_TRUE(save(repo_.path() / "POL-004.md", "new\n"));
  EXPECT_EQ(repo_.git_text({"symbolic-ref", "--short", "HEAD"}), "wip/REC-001");
  EXPECT_EQ(repo_.git_text({"log", "-1", "--format=%s"}), "Update POL-004");
  // git_text drops the closing newline, so the body saved as "new\n" ends in "new" here.
  EXPECT_EQ(repo_.git_text({"show", "HEAD:POL-004.md"}).ends_with("---\nnew"), true);
}

TEST_F(SavingDrafts, OutsideADraftBranchNothingIsTouched) {
  const std::string before = read_file(doc_);
  // HEAD still points at the draft's commit but at no branch, so the refusal depends on the branch
  // and not on the content.
  repo_.git({"checkout", "-q", "--detach"});
  auto detached = save(doc_, "x\n");
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), CoreErrorCode::not_a_draft);
  EXPECT_EQ(read_file(doc_), before);

  repo_.git({"checkout", "-q", "main"});
  write_file(doc_, before);  // the file as a user could have left it on main
  auto on_main = save(doc_, "x\n");
  ASSERT_FALSE(on_main);
  EXPECT_EQ(on_main.error(), CoreErrorCode::not_a_draft);
  EXPECT_EQ(read_file(doc_), before);

  test::TempDir elsewhere;
  DraftSave edit{.doc_path = doc_, .body = "x"};
  // The document lies in a valid repository, but the session is opened elsewhere: the session's
  // folder decides.
  auto nowhere = save_draft(repo_.keyring(), test::open_session(elsewhere.path()), edit, "Sam");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), CoreErrorCode::not_in_git_repo);
}

TEST_F(SavingDrafts, AFileThatCannotBeReadIsReportedByKind) {
  auto missing = save(repo_.path() / "REC-404.md", "x\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CoreErrorCode::read_failed);
  // A failed save must not create the file it was asked to update.
  EXPECT_FALSE(fs::exists(repo_.path() / "REC-404.md"));

  write_file(repo_.path() / "BAD-001.md", "---\ntitle: [unclosed\n---\nbody\n");
  auto broken = save(repo_.path() / "BAD-001.md", "x\n");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), CoreErrorCode::frontmatter_invalid);
  EXPECT_EQ(read_file(repo_.path() / "BAD-001.md"), "---\ntitle: [unclosed\n---\nbody\n");
  // Still the fixture's two commits: neither failure committed anything.
  EXPECT_EQ(commit_count(), "2");
}

TEST_F(SavingDrafts, APathThatResolvesOutsideTheWorkingFolderIsRefusedAndNothingIsWritten) {
  test::TempDir outside;
  // A readable document with a valid head, so a refusal cannot stem from a read or parse error.
  const std::string outside_text = "---\ndoc_id: POL-001\n---\nsecret\n";
  write_file(outside.path() / "POL-001.md", outside_text);
  fs::create_symlink(outside.path() / "POL-001.md", repo_.path() / "LINK-001.md");
  fs::create_directory_symlink(outside.path(), repo_.path() / "linked");
  fs::create_directories(repo_.path() / "sub");
  write_file(repo_.path() / ".git" / "POL-009.md", "---\ndoc_id: POL-009\n---\nx\n");
  // Lets one path below climb out of the repository, enter it again by name and leave once more.
  // It reaches the outside file when both temporary folders share a parent.
  const std::string repo_name = repo_.path().filename().string();

  // The links point at a real document, so following them would succeed without the check. ".GIT"
  // covers file systems that ignore case. The last path has a NUL after "REC-001.md": cut there,
  // as C functions do, it would name the valid draft. The NUL is added as a one-character string
  // because a literal would end at it.
  const std::vector<fs::path> refused = {
      outside.path() / "POL-001.md",                                          // plainly outside
      repo_.path() / ".." / outside.path().filename() / "POL-001.md",         // out through ".."
      repo_.path() / "sub" / ".." / ".." / repo_name / ".." / outside.path().filename() / "POL-001.md",
      repo_.path() / "LINK-001.md",                                           // a link as the file
      repo_.path() / "linked" / "POL-001.md",                                 // a linked folder
      repo_.path() / ".git" / "POL-009.md",                                   // git's own folder
      repo_.path() / ".GIT" / "config",
      repo_.path(),                                                           // the folder itself
      fs::path(repo_.path().string() + "/REC-001.md" + std::string(1, '\0') + "x"),
  };
  for (const fs::path& path : refused) {
    auto saved = save(path, "overwritten\n");
    ASSERT_FALSE(saved) << path;
    EXPECT_EQ(saved.error(), CoreErrorCode::invalid_path) << path;
  }
  EXPECT_EQ(read_file(outside.path() / "POL-001.md"), outside_text);
  EXPECT_EQ(read_file(repo_.path() / ".git" / "POL-009.md"), "---\ndoc_id: POL-009\n---\nx\n");
  EXPECT_EQ(commit_count(), "2");
}

TEST_F(SavingDrafts, APathThatLeavesAndReentersTheWorkingFolderIsSavedInside) {
  // The folder must exist for the system to resolve "sub/..". Git does not report empty folders,
  // so the status stays empty.
  fs::create_directories(repo_.path() / "sub");
  const fs::path roundabout = repo_.path() / "sub" / ".." / "." / "REC-001.md";
  ASSERT_TRUE(save(roundabout, "inside\n"));
  EXPECT_TRUE(read_file(doc_).ends_with("---\ninside\n"));
  EXPECT_EQ(repo_.git_text({"log", "-1", "--format=%s"}), "Update REC-001");
  EXPECT_EQ(repo_.git_text({"status", "--porcelain"}), "");
}

TEST_F(SavingDrafts, AFolderLinkThatLeadsIntoTheWorkingFolderIsFollowed) {
  test::TempDir elsewhere;
  // The reverse of the refused links: the link lies outside, but its target is the working folder,
  // so the resolved path counts.
  fs::create_directory_symlink(repo_.path(), elsewhere.path() / "alias");
  ASSERT_TRUE(save(elsewhere.path() / "alias" / "REC-001.md", "through the alias\n"));
  EXPECT_TRUE(read_file(doc_).ends_with("---\nthrough the alias\n"));
  // The save must write through the link and not replace it.
  EXPECT_TRUE(fs::is_symlink(elsewhere.path() / "alias"));
  EXPECT_EQ(repo_.git_text({"status", "--porcelain"}), "");
}

TEST_F(SavingDrafts, TheCommitMessageNamesTheFileStem) {
  fs::create_directories(repo_.path() / "records");
  // The head has no doc_id, so the name in the message can come only from the path. Only the last
  // extension is removed: "notes.v2.md" gives "notes.v2".
  write_file(repo_.path() / "records" / "notes.v2.md", "---\ntitle: Notes\n---\nx\n");
  ASSERT_TRUE(save(repo_.path() / "records" / "notes.v2.md", "y\n"));
  EXPECT_EQ(repo_.git_text({"log", "-1", "--format=%s"}), "Update notes.v2");
  // The empty format leaves just the changed paths, so this also shows that the commit touched one
  // file, recorded with its folder.
  EXPECT_EQ(repo_.git_text({"show", "--name-only", "--format=", "HEAD"}), "records/notes.v2.md");
}

}  // namespace
}  // namespace tarvo::core
