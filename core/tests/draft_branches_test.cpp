/*
 * Checks the drafts kept as wip/ branches: how they are listed, how a document is read from a
 * branch and how a draft is abandoned. The fixture builds real repositories with git commands,
 * including remote-tracking branches and signed release tags, and the tests compare what the
 * functions answer with what git reports. A listing joins three sources: the branch name gives the
 * id, the file at the tip gives the head fields, and the release records tell which tips are
 * already released. The end of the file tests the conversion of invalid UTF-8 and the removal of
 * branches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/git_call.hpp"
#include "git/repository.hpp"
#include "lifecycle/draft_branches.hpp"
#include "support/release_fixture.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"
#include "base/utf8.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

using test::trimmed;

// Fills the head fields that a row of the list carries, so a field that gets lost shows up as a
// difference in the comparison.
std::string draft_text(const std::string& doc_id, const std::string& title) {
  return "---\ndoc_id: " + doc_id + "\ntitle: " + title +
         "\nversion: \"0.1\"\nstatus: draft\naddresses: [\"5.2\", \"7.5\"]\nrelates_to: [REC-001]\n"
         "audit_scope: Purchasing\naudit_date: 2024-05-01\nauditor: Ida\ndue: 2024-06-01\n---\n# " +
         title + "\n";
}

class DraftBranches : public ::testing::Test {
 protected:
  // The first commit gives main a tip, which the branches below start from. One abandon test also
  // checks that README.md gets this text back.
  DraftBranches() { repo_.commit_file("README.md", "# QMS\n", "Initialize"); }

  std::string git(const std::vector<std::string>& args) { return trimmed(repo_.git(args)); }

  // A branch from main with one commit holding the document, made by git; HEAD back on main.
  std::string make_branch(const std::string& branch, const std::string& doc_id, const std::string& title,
                          const std::string& author = "Test User") {
    // The start point is named, so a draft holds only its own document on top of main, whatever
    // was checked out before.
    git({"checkout", "-q", "-b", branch, "main"});
    write_file(repo_.path() / (doc_id + ".md"), draft_text(doc_id, title));
    git({"add", "-A"});
    // The name is set for this one command, so the draft has its own author and the configuration
    // of the repository stays as it was.
    git({"-c", "user.name=" + author, "commit", "-q", "-m", "draft " + doc_id});
    const std::string tip = git({"rev-parse", "HEAD"});
    git({"checkout", "-q", "main"});
    return tip;
  }

  // A remote-tracking branch origin/wip/<id> at a commit of its own on top of main.
  std::string make_remote(const std::string& doc_id, const std::string& title, const std::string& author) {
    // The commit is made on a temporary local branch. The remote-tracking reference is set before
    // that branch is deleted, so the commit stays reachable. The capital D is needed because the
    // branch is not merged.
    const std::string tip = make_branch("scratch", doc_id, title, author);
    git({"update-ref", "refs/remotes/origin/wip/" + doc_id, tip});
    git({"branch", "-q", "-D", "scratch"});
    return tip;
  }

  // A release tag whose record names `draft_head` as the released draft tip.
  void release(const std::string& doc_id, const std::string& draft_head) {
    // The document is in the working folder only while the record is signed and tagged. It is
    // removed at the end so that it is not left there for later checkouts.
    write_file(repo_.doc_path(doc_id), test::document_text(doc_id, "1.0", "# Body\n"));
    const std::string message = repo_.sign_release(approver_, doc_id, "1.0", test::kMarch1Noon, {}, draft_head);
    repo_.tag("release/" + doc_id + "/1.0", message);
    fs::remove(repo_.doc_path(doc_id));
  }

  // Returns the branch names of the rows in listed order, so a remote draft would appear with its
  // origin/ prefix. A failed listing is recorded as a test failure and then taken as an empty
  // list, so the comparison in the caller still runs.
  std::vector<std::string> listed_ids() {
    auto drafts = list_drafts(test::open_session(repo_.path()));
    EXPECT_TRUE(drafts) << drafts.error().detail;
    std::vector<std::string> ids;
    for (const auto& row : drafts.value_or(std::vector<DraftSummary>{})) ids.push_back(row.branch);
    return ids;
  }

  // The returned pointer owns the handle, so a test must keep it in a variable for as long as it
  // uses get().
  git_ptr<git_repository> open() { return std::move(open_repository(repo_.path())).value(); }

  test::ReleaseRepo repo_;
  test::Person approver_ = test::make_person("Alma Approver", "approver");
};

TEST_F(DraftBranches, ARepositoryWithoutDraftsListsNone) {
  EXPECT_EQ(listed_ids(), std::vector<std::string>{});
}

// Byte order puts POL-010 before POL-9 because the character 0 is below 9; sorting by number would
// turn them round. The branch feature/x holds a document too, but without the wip/ prefix it is
// not a draft.
TEST_F(DraftBranches, LocalDraftsAreSortedByteWiseAndCarryTheirHeadAndAuthor) {
  make_branch("wip/PRO-001", "PRO-001", "Purchasing");
  make_branch("wip/POL-9", "POL-9", "Nine", "Nina Nine");
  make_branch("wip/POL-010", "POL-010", "Ten");
  make_branch("feature/x", "POL-011", "Not a draft");

  fs::create_directories(repo_.path() / "sub" / "folder");
  auto drafts = list_drafts(test::open_session(repo_.path() / "sub" / "folder"));  // any path inside the tree serves
  ASSERT_TRUE(drafts) << drafts.error().detail;
  // The rows are read by index below, so a wrong count has to end the test here.
  ASSERT_EQ(drafts->size(), 3u);
  EXPECT_EQ((*drafts)[0].doc_id, "POL-010");
  EXPECT_EQ((*drafts)[1].doc_id, "POL-9");
  EXPECT_EQ((*drafts)[2].doc_id, "PRO-001");

  // The id and branch come from the reference, the author from the commit at the tip and the other
  // texts from the head of the file.
  const DraftSummary expected{.doc_id = "POL-9",
                              .title = "Nine",
                              .branch = "wip/POL-9",
                              .addresses = {"5.2", "7.5"},
                              .relates_to = {"REC-001"},
                              .audit_scope = "Purchasing",
                              .audit_date = "2024-05-01",
                              .auditor = "Ida",
                              .due = "2024-06-01",
                              .remote = false,
                              .author = "Nina Nine"};
  EXPECT_EQ((*drafts)[1], expected);
}

// A draft is hidden when a release record of its document names the commit its branch points at.
// The checked out branch stays in the list even then, so the user still sees the draft they are
// on.
TEST_F(DraftBranches, AReleasedDraftTipIsHiddenUnlessItIsCheckedOut) {
  const std::string released = make_branch("wip/POL-001", "POL-001", "Policy");
  make_branch("wip/POL-002", "POL-002", "Other");
  release("POL-001", released);
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"wip/POL-002"});

  git({"checkout", "-q", "wip/POL-001"});
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"wip/POL-001", "wip/POL-002"}));

  // A new commit on a stale copy makes it live again.
  git({"checkout", "-q", "main"});
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"wip/POL-002"});
  git({"checkout", "-q", "wip/POL-001"});
  // An empty commit changes no file but moves the tip. The draft comes back because commits are
  // compared and not contents.
  git({"commit", "-q", "--allow-empty", "-m", "more"});
  git({"checkout", "-q", "main"});
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"wip/POL-001", "wip/POL-002"}));
}

// Packed references are read in one pass over the release tags for several drafted documents:
// the same drafts stay hidden, and another document's tag (or one whose name only begins like
// a drafted id) hides nothing.
TEST_F(DraftBranches, ReleasedDraftTipsAreHiddenAlikeWithPackedReferences) {
  const std::string released = make_branch("wip/POL-001", "POL-001", "Policy");
  const std::string live = make_branch("wip/POL-002", "POL-002", "Other");
  const std::string also_released = make_branch("wip/PRO-003", "PRO-003", "Procedure");
  // "POL-00" is the beginning of "POL-001", so a search of the tags by prefix without the
  // following slash would mix up the two documents.
  make_branch("wip/POL-00", "POL-00", "Prefix of another id");
  release("POL-001", released);
  release("PRO-003", also_released);
  // Comparing tips alone would hide POL-002 here. The document of the tag has to match as well.
  release("POL-0011", live);  // a record of a document that is not drafted names POL-002's tip
  const std::vector<std::string> expected{"wip/POL-00", "wip/POL-002"};
  EXPECT_EQ(listed_ids(), expected);
  git({"pack-refs", "--all"});
  // Makes sure that the second listing really meets packed references; otherwise it would only
  // repeat the first.
  ASSERT_TRUE(fs::exists(repo_.path() / ".git" / "packed-refs"));
  EXPECT_EQ(listed_ids(), expected);
}

// A remote draft is listed when there is no local branch of the same id and its tip is not a
// released one. REC-004 fails the first condition and POL-003 the second, which leaves PRO-007.
TEST_F(DraftBranches, RemoteDraftsAreListedOnlyWithoutALocalBranchAndWhenLive) {
  const std::string local_tip = make_branch("wip/REC-004", "REC-004", "Local audit");
  make_remote("REC-004", "Remote audit", "Team Member");
  release("REC-004", local_tip);  // the local branch is hidden, and still the remote stays out

  const std::string stale = make_remote("POL-003", "Released", "Team Member");
  release("POL-003", stale);
  make_remote("PRO-007", "Live", "Team Member");
  // This draft belongs to a remote other than origin and is not listed. The next reference is
  // under origin but not under wip/.
  git({"update-ref", "refs/remotes/upstream/wip/PRO-008", local_tip});
  git({"update-ref", "refs/remotes/origin/main", local_tip});

  auto drafts = list_drafts(test::open_session(repo_.path()));
  ASSERT_TRUE(drafts) << drafts.error().detail;
  ASSERT_EQ(drafts->size(), 1u);
  EXPECT_EQ((*drafts)[0].doc_id, "PRO-007");
  EXPECT_EQ((*drafts)[0].branch, "origin/wip/PRO-007");
  EXPECT_TRUE((*drafts)[0].remote);
  EXPECT_EQ((*drafts)[0].title, "Live");
  EXPECT_EQ((*drafts)[0].author, "Team Member");
}

// A missing document does not drop the row. The id still comes from the branch name and the author
// from the tip, which here is the first commit of main.
TEST_F(DraftBranches, ABranchWithoutItsFileIsListedWithEmptyFields) {
  git({"branch", "wip/SPEC-001", "main"});
  auto drafts = list_drafts(test::open_session(repo_.path()));
  ASSERT_TRUE(drafts);
  ASSERT_EQ(drafts->size(), 1u);
  const DraftSummary expected{.doc_id = "SPEC-001", .branch = "wip/SPEC-001", .author = "Test User"};
  EXPECT_EQ((*drafts)[0], expected);
}

// The bytes FF and FE cannot occur in UTF-8. Such names are left out one by one, and the listing
// itself still succeeds, for local and for remote branches.
TEST_F(DraftBranches, BranchNamesThatAreNotUtf8AreIgnored) {
  const std::string tip = git({"rev-parse", "HEAD"});
  git({"update-ref", "refs/heads/wip/POL-\xff", tip});
  git({"update-ref", "refs/remotes/origin/wip/PRO-\xfe", tip});
  EXPECT_EQ(listed_ids(), std::vector<std::string>{});
  auto repo = open();
  auto local = list_local_draft_branches(repo.get());
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->empty());
}

// The list reports git_failed here, while next_document_id and load_document_view answer
// not_in_git_repo for a folder outside a repository.
TEST_F(DraftBranches, ListingOutsideARepositoryIsGitFailed) {
  test::TempDir elsewhere;
  auto drafts = list_drafts(test::open_session(elsewhere.path()));
  ASSERT_FALSE(drafts);
  EXPECT_EQ(drafts.error(), CoreErrorCode::git_failed);
}

TEST_F(DraftBranches, ReadFileAtBranchFindsLocalThenRemoteAndAnswersNoneOtherwise) {
  make_branch("wip/POL-001", "POL-001", "Local");
  make_remote("POL-002", "Remote only", "Team Member");
  git({"checkout", "-q", "-b", "odd", "main"});
  // Gives a folder the name a document would have. It needs a file inside because git does not
  // record empty folders.
  fs::create_directories(repo_.path() / "SPEC-001.md");
  write_file(repo_.path() / "SPEC-001.md" / "x", "folder, not file\n");
  write_file(repo_.path() / "REC-001.md", std::string("bad \xc3\x28 text\n"));
  fs::create_directories(repo_.path() / "sub");
  write_file(repo_.path() / "sub" / "PRO-001.md", "nested\n");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "odd files"});
  git({"checkout", "-q", "main"});

  auto repo = open();
  // The second argument is an id, and ".md" is added to find the file. Whatever cannot be read as
  // text in the root of the tree gives an empty answer and not an error, as the later lines show.
  EXPECT_EQ(read_file_at_branch(repo.get(), "wip/POL-001", "POL-001"), draft_text("POL-001", "Local"));
  EXPECT_EQ(read_file_at_branch(repo.get(), "origin/wip/POL-002", "POL-002"), draft_text("POL-002", "Remote only"));
  EXPECT_EQ(read_file_at_branch(repo.get(), "wip/POL-001", "POL-002"), std::nullopt);  // no such file
  EXPECT_EQ(read_file_at_branch(repo.get(), "wip/NONE-1", "NONE-1"), std::nullopt);    // no such branch
  EXPECT_EQ(read_file_at_branch(repo.get(), "odd", "SPEC-001"), std::nullopt);         // a folder
  EXPECT_EQ(read_file_at_branch(repo.get(), "odd", "REC-001"), std::nullopt);          // not UTF-8
  EXPECT_EQ(read_file_at_branch(repo.get(), "odd", "sub/PRO-001"), std::nullopt);      // root entries only
  // The length of 13 keeps the zero byte and the x in the name. If the name were cut at the zero
  // byte, wip/POL-001 would be found and its text returned.
  EXPECT_EQ(read_file_at_branch(repo.get(), std::string("wip/POL-001\0x", 13), "POL-001"), std::nullopt);
}

// The longest beginning of a valid sequence is replaced as one unit, and a byte that cannot begin
// or continue one is replaced by itself. So E2 82, a cut but valid beginning, gives one character,
// while ED A0 80 gives three, because A0 may not follow ED.
TEST(LossyUtf8, EachInvalidSequenceBecomesOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  // The literal "a\xff" "b" is in two parts because b is a hexadecimal digit and would otherwise
  // be taken into the escape.
  const std::vector<Case> cases = {
      {"plain ä text", "plain ä text"},
      {"a\xff" "b", "a" + r + "b"},
      {"\xc3\x28", r + "("},                   // a lead byte without its continuation
      {"\xe2\x82", r},                         // a sequence cut short by the end counts once
      {"\xe2\x82x", r + "x"},
      {"\xed\xa0\x80", r + r + r},             // a surrogate: no valid prefix beyond the lead
      {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},
      {"\xf4\x90\x80\x80", r + r + r + r},     // above U+10FFFF
      {"\xc0\xaf", r + r},                     // overlong
      {"\x80\x80", r + r},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

// Here the invalid byte is replaced and the rest of the text kept, while read_file_at_branch gives
// no text at all for a file that is not UTF-8.
TEST_F(DraftBranches, ReadBlobTextReplacesInvalidBytes) {
  auto repo = open();
  git_oid id;
  const std::string bytes = "ok \xff end";
  ASSERT_EQ(git_blob_create_from_buffer(&id, repo.get(), bytes.data(), bytes.size()), 0);
  git_blob* raw = nullptr;
  ASSERT_EQ(git_blob_lookup(&raw, repo.get(), &id), 0);
  // Takes over the raw handle so that it is released at the end of the test.
  git_ptr<git_blob> blob(raw);
  EXPECT_EQ(utf8_lossy(blob_bytes(blob.get())), "ok \xEF\xBF\xBD end");
}

// "POL-00" is only the beginning of a listed id and "pol-001" differs in case, so neither is
// found.
TEST(DraftListContains, MatchesWholeIdsByteForByte) {
  const std::vector<DraftBranch> drafts = {{"POL-001", "wip/POL-001"}, {"PRO-010", "wip/PRO-010"}};
  EXPECT_TRUE(draft_list_contains(drafts, "PRO-010"));
  EXPECT_FALSE(draft_list_contains(drafts, "pol-001"));
  EXPECT_FALSE(draft_list_contains(drafts, "POL-00"));
  EXPECT_FALSE(draft_list_contains({}, "POL-001"));
}

// --- abandoning ------------------------------------------------------------------------

TEST_F(DraftBranches, AbandoningADraftThatIsNotCheckedOutTouchesNothingElse) {
  make_branch("wip/POL-001", "POL-001", "Policy");
  write_file(repo_.path() / "notes.txt", "uncommitted\n");
  ASSERT_TRUE(abandon_draft_branch(test::open_session(repo_.path()), "POL-001"));
  EXPECT_EQ(git({"branch", "--list", "wip/*"}), "");
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(read_file(repo_.path() / "notes.txt"), "uncommitted\n");
}

// Changes to any tracked file are discarded, also to README.md, which belongs to main as well. The
// status must be empty at the end, so nothing of the draft is left behind as a change on main.
TEST_F(DraftBranches, AbandoningTheCheckedOutDraftDiscardsItsChangesAndReturnsToMain) {
  make_branch("wip/POL-001", "POL-001", "Policy");
  git({"checkout", "-q", "wip/POL-001"});
  write_file(repo_.path() / "POL-001.md", "edited but not saved\n");
  write_file(repo_.path() / "README.md", "changed\n");

  ASSERT_TRUE(abandon_draft_branch(test::open_session(repo_.path()), "POL-001"));
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(git({"branch", "--list", "wip/*"}), "");
  // The log of the branch has to go together with the branch.
  EXPECT_FALSE(fs::exists(repo_.path() / ".git" / "logs" / "refs" / "heads" / "wip" / "POL-001"));
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_FALSE(fs::exists(repo_.path() / "POL-001.md"));
  EXPECT_EQ(read_file(repo_.path() / "README.md"), "# QMS\n");
}

// Only the settings section of the abandoned branch goes. The setting of POL-002 must survive,
// since that draft still exists.
TEST_F(DraftBranches, AbandoningDropsTheBranchSettingsWithTheBranch) {
  make_branch("wip/POL-001", "POL-001", "Policy");
  make_branch("wip/POL-002", "POL-002", "Other");
  git({"config", "branch.wip/POL-001.remote", "origin"});
  git({"config", "branch.wip/POL-001.merge", "refs/heads/wip/POL-001"});
  git({"config", "branch.wip/POL-002.remote", "origin"});
  ASSERT_TRUE(abandon_draft_branch(test::open_session(repo_.path()), "POL-001"));
  EXPECT_EQ(git({"config", "--get-regexp", "^branch\\."}), "branch.wip/POL-002.remote origin");
  EXPECT_EQ(git({"branch", "--list", "--format=%(refname:short)", "wip/*"}), "wip/POL-002");
}

// Renaming main leaves master as the only branch to return to.
TEST_F(DraftBranches, AbandoningReturnsToMasterWhenThereIsNoMain) {
  git({"branch", "-m", "main", "master"});
  git({"checkout", "-q", "-b", "wip/POL-001"});
  git({"commit", "-q", "--allow-empty", "-m", "draft"});
  ASSERT_TRUE(abandon_draft_branch(test::open_session(repo_.path()), "POL-001"));
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/master");
  EXPECT_EQ(git({"branch", "--list", "wip/*"}), "");
}

// HEAD cannot stay on a deleted branch, and with only trunk left there is no branch to return to.
// The call fails before it changes anything: HEAD and the draft are as they were.
TEST_F(DraftBranches, AbandoningTheCheckedOutDraftWithoutMainOrMasterChangesNothing) {
  git({"branch", "-m", "main", "trunk"});
  git({"checkout", "-q", "-b", "wip/POL-001"});
  auto abandoned = abandon_draft_branch(test::open_session(repo_.path()), "POL-001");
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error(), CoreErrorCode::not_in_git_repo);
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/wip/POL-001");
  EXPECT_EQ(git({"branch", "--list", "--format=%(refname:short)", "wip/*"}), "wip/POL-001");
}

TEST_F(DraftBranches, AbandoningAnUnknownDraftIsGitFailedAndChangesNothing) {
  make_branch("wip/POL-001", "POL-001", "Policy");
  make_remote("PRO-002", "Remote", "Team Member");
  // PRO-002 exists only as a remote-tracking branch, which does not count as a draft to abandon.
  // In the last id the length of 9 keeps the zero byte; cut there, it would name the existing
  // POL-001 and delete it.
  for (const std::string& id : std::vector<std::string>{"POL-002", "PRO-002", "", "../main", std::string("POL-001\0x", 9)}) {
    auto abandoned = abandon_draft_branch(test::open_session(repo_.path()), id);
    ASSERT_FALSE(abandoned) << id;
    EXPECT_EQ(abandoned.error(), CoreErrorCode::git_failed) << id;
  }
  EXPECT_EQ(git({"branch", "--list", "--format=%(refname:short)", "wip/*"}), "wip/POL-001");
  // The remote-tracking reference must still be there after the refused call for PRO-002.
  EXPECT_EQ(git({"branch", "-r", "--format=%(refname:short)"}), "origin/wip/PRO-002");
  EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "HEAD"}), "main");
}

}  // namespace
}  // namespace tarvo::core
