// Review comments in a real repository: writing, listing and triage, each commit judged by
// `git verify-commit`, and the hostile inputs that must leave nothing behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "features/review/comments.hpp"
#include "trust/roster/comment_signature.hpp"
#include "support/company_repo.hpp"
#include "support/lifecycle_repo.hpp"
#include "support/signing_tools.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::LifecycleRepo;
using test::TempDir;

// The version is quoted so that YAML takes it as the text 1.0 and not as a number.
const std::string kReleased = "---\ndoc_id: POL-001\ntitle: Quality policy\nversion: \"1.0\"\nstatus: released\n---\n# Q\n";
const std::string kNoVersion = "---\ndoc_id: PRO-004\ntitle: Calibration\nstatus: released\n---\n# C\n";

// A repository on main with this device's signer "Ada", POL-001 (version 1.0) and PRO-004
// (no version) committed.
class Comments : public ::testing::Test {
 protected:
  // Both documents must be on main before any test runs, because a comment is accepted only for a
  // document found there.
  Comments() {
    repo.commit_file("POL-001.md", kReleased, "Release POL-001");
    repo.commit_file("PRO-004.md", kNoVersion, "Release PRO-004");
  }

  // Opens a new session on each call, so a test that changes branch, roster or files between two
  // calls is seen by the second one. The comment is written in the name of the device's signer,
  // which is why no author is passed.
  Result<CommentEntry> add(const std::string& doc_id, const std::string& text, const std::string& created = "2025-03-14",
                           const std::string& kind = "comment") {
    return create_comment(test::open_session(repo.path()), NewComment{doc_id, kind, text, created}, repo.keyring());
  }
  // The triage day is fixed at 2025-04-01, so expected entries can name it and a repeated triage
  // differs in nothing but its arguments.
  Result<CommentEntry> triage(const std::string& file, const std::string& status,
                              std::optional<std::string> note = std::nullopt,
                              std::optional<std::string> ref = std::nullopt) {
    return update_comment_status(test::open_session(repo.path()), CommentTriage{file, status, std::move(note), std::move(ref), "2025-04-01"},
                                 repo.keyring());
  }
  // Every reference, HEAD, the working folder's status and the files under .tarvo.
  std::string state() const {
    // HEAD is asked for through test::run, whose exit code is not looked at, because the question
    // fails on a branch without commits. Ignored and untracked files are included in the status so
    // that a stray file cannot hide.
    std::string out = repo.git({"for-each-ref", "--format=%(refname) %(objectname)"}) + test::run({"git", "-C", repo.path().string(), "rev-parse", "-q", "--verify", "HEAD"}).out +
                      repo.git({"status", "--porcelain", "--ignored", "--untracked-files=all"});
    std::error_code ec;
    // Git does not report empty folders, so the walk below adds them: a refused call that only
    // created a folder still changes the result.
    if (fs::exists(repo.path() / ".tarvo", ec)) {
      for (auto it = fs::recursive_directory_iterator(repo.path() / ".tarvo"); it != fs::recursive_directory_iterator();
           ++it) {
        out += it->path().string() + "\n";
      }
    }
    return out;
  }
  // Gives the commit's subject and author name joined by a bar, as in "Comment on POL-001|Ada".
  std::string subject(const std::string& rev = "HEAD") const { return repo.git_text({"log", "-1", "--format=%s|%an", rev}); }
  std::string head() const { return repo.git_text({"rev-parse", "HEAD"}); }

  LifecycleRepo repo;
};

TEST_F(Comments, AddingWritesOneFileAndOneSignedCommit) {
  // The blanks and line feeds around the text are trimmed before the name is computed and the
  // record is signed, as the next expectation shows: the digest is over the trimmed words.
  const auto entry = add("POL-001", "  Clause 5.2 needs the date.\n ");
  ASSERT_TRUE(entry) << entry.error().detail;
  const std::string name = comment_file_name("2025-03-14", "Ada", "Clause 5.2 needs the date.");
  // Signed by Ada, a trusted signer, in a commit that counts: proven, though the fixture's
  // document came through a plain git commit the chain refuses.
  CommentEntry expected{".tarvo/comments/POL-001/" + name, "POL-001", "1.0", "comment",
                        "Clause 5.2 needs the date.", "Ada", "2025-03-14", "open", std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt};
  expected.author_verified = true;
  expected.author_email = "ada@example.com";
  EXPECT_EQ(*entry, expected);
  EXPECT_EQ(subject(), "Comment on POL-001|Ada");
  // %B prints the whole message, so this also rules out a body or trailer after the subject. The
  // second line feed is added by git log.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "Comment on POL-001\n\n");
  EXPECT_TRUE(repo.verify_commit("HEAD"));
  // The commit carries the comment file alone, and the empty status after it shows that index and
  // working folder were left in step with it.
  EXPECT_EQ(repo.git_text({"diff", "--name-only", "HEAD^", "HEAD"}), entry->file);
  EXPECT_EQ(repo.git_text({"status", "--porcelain"}), "");

  // The record is rebuilt by hand and compared with the committed blob, so a field that was stored
  // wrongly but read back in the same wrong way would still be noticed.
  StoredComment stored;
  stored.doc_id = "POL-001";
  stored.doc_version = "1.0";
  stored.kind = "comment";
  stored.text = "Clause 5.2 needs the date.";
  stored.author = "Ada";
  stored.created = "2025-03-14";
  // Ed25519 signs deterministically: the device's signature of these words is the stored one.
  stored.signature = sign_comment(stored, repo.key()).value();
  EXPECT_EQ(repo.git({"show", "HEAD:" + entry->file}), serialize_stored_comment(stored).value());
  const TempDir scratch;
  // A second opinion from ssh-keygen, which checks the signature against the payload and namespace
  // without asking whether the signer is an allowed one.
  EXPECT_TRUE(test::ssh_keygen_check_novalidate(scratch.path(), std::string(kCommentNamespace),
                                                *stored.signature, comment_payload(stored)));
}

// "outdated" is one of the four kinds and is stored like the others. The missing version is
// written as an explicit null, not left out and not as an empty text.
TEST_F(Comments, ADocumentWithoutVersionGivesNoVersion) {
  const auto entry = add("PRO-004", "x", "2025-03-14", "outdated");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->doc_version, std::nullopt);
  EXPECT_EQ(entry->kind, "outdated");
  EXPECT_NE(test::read_file(repo.path() / entry->file).find("\"doc_version\": null,"), std::string::npos);
}

// The document id is found by its head, not by its file name.
TEST_F(Comments, ADocumentIsFoundByTheIdInItsHead) {
  // The file sits in a subfolder and its name has nothing to do with the id, so only a look into
  // the head can find it.
  repo.commit_file("policies/quality.md", "---\ndoc_id: POL-002\nversion: \"2.1\"\n---\n# x\n", "Add POL-002");
  const auto entry = add("POL-002", "found");
  ASSERT_TRUE(entry) << entry.error().detail;
  EXPECT_EQ(entry->doc_version, "2.1");
  // A file named like the id whose head names another id is not that document.
  repo.commit_file("POL-003.md", "---\ndoc_id: POL-009\n---\n# x\n", "Add POL-009");
  // POL-003.md exists, but its head says POL-009. The lookup must refuse the first id and accept
  // the second; going by file name would get both wrong.
  EXPECT_EQ(add("POL-003", "nope").error().code, CoreErrorCode::comment_invalid);
  EXPECT_EQ(add("POL-009", "yes").value().doc_version, std::nullopt);
}

TEST_F(Comments, RefusedInputLeavesNothingBehind) {
  // Leaves POL-005 on a draft branch and returns to main, so the document exists in the repository
  // but not where comments are accepted. The snapshot is taken after this, since the draft itself
  // adds a reference.
  repo.start_draft("POL-005", test::draft_text("POL-005", "0.1", "# Draft\n"));
  repo.git({"checkout", "-q", "main"});
  const std::string before = state();
  struct Row {
    std::string name, doc_id, kind, text, created;
  };
  // Document id and created both become parts of the path
  // .tarvo/comments/<id>/<created>-<digits>.json, so separators, colons, control characters and
  // dot names in them are refused before anything is written. U+3000, the ideographic space,
  // counts as blank. The rows with NUL pass an explicit length, 6 and 10 bytes, because the string
  // would otherwise end at the NUL and look harmless.
  const std::vector<Row> rows = {
      {"blank text", "POL-001", "comment", " \n\t \u3000", "2025-03-14"},
      {"empty text", "POL-001", "comment", "", "2025-03-14"},
      {"capital kind", "POL-001", "Comment", "x", "2025-03-14"},
      {"kind with a blank", "POL-001", " comment", "x", "2025-03-14"},
      {"unknown kind", "POL-001", "note", "x", "2025-03-14"},
      {"no such document", "POL-077", "comment", "x", "2025-03-14"},
      {"document only on a draft", "POL-005", "comment", "x", "2025-03-14"},
      {"slash in created", "POL-001", "comment", "x", "2025/03/14"},
      {"climbing created", "POL-001", "comment", "x", "../../../x"},
      {"backslash in created", "POL-001", "comment", "x", "2025\\03"},
      {"colon in created", "POL-001", "comment", "x", "C:2025"},
      {"NUL in created", "POL-001", "comment", "x", std::string("2025\0x", 6)},
      {"line feed in created", "POL-001", "comment", "x", "2025\n03"},
      {"DEL in created", "POL-001", "comment", "x", "2025\x7f"},
      {"C1 control in created", "POL-001", "comment", "x", "2025\xC2\x85"},
      {"climbing id", "../POL-001", "comment", "x", "2025-03-14"},
      {"id with a folder", "POL-001/../../x", "comment", "x", "2025-03-14"},
      {"id with a backslash", "POL\\001", "comment", "x", "2025-03-14"},
      {"id with a colon", "C:POL-001", "comment", "x", "2025-03-14"},
      {"id with NUL", std::string("POL-001\0/x", 10), "comment", "x", "2025-03-14"},
      {"dot id", ".", "comment", "x", "2025-03-14"},
      {"dot-dot id", "..", "comment", "x", "2025-03-14"},
      {"empty id", "", "comment", "x", "2025-03-14"},
      {"absolute id", "/tmp", "comment", "x", "2025-03-14"},
  };
  for (const Row& row : rows) {
    const auto entry = create_comment(test::open_session(repo.path()), NewComment{row.doc_id, row.kind, row.text, row.created}, repo.keyring());
    ASSERT_FALSE(entry) << row.name;
    EXPECT_EQ(entry.error().code, CoreErrorCode::comment_invalid) << row.name;
  }
  // Compared once after all rows: whatever any of them left behind would still be there.
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(fs::exists(repo.path() / ".tarvo"));
  // The snapshot covers only the repository, so a path that climbed out of it needs its own check.
  EXPECT_FALSE(fs::exists(repo.path().parent_path() / "x"));
}

TEST_F(Comments, OnlyTheReleasedBranchTakesCommentsAndTriage) {
  const CommentEntry entry = add("POL-001", "x").value();
  repo.start_draft("POL-005", test::draft_text("POL-005", "0.1", "# Draft\n"));
  // Starting a draft leaves its branch checked out, so the first case has nothing to do.
  const auto on_draft = [&] {};
  const auto detached = [&] { repo.git({"checkout", "-q", "--detach", "main"}); };
  // HEAD now names a branch that has no commit yet, so there is no tip to compare with main.
  const auto unborn = [&] { repo.git({"checkout", "-q", "--orphan", "fresh"}); };
  // The moves build on one another and run in this order: draft, detached at main's commit, then
  // unborn. Being at the same commit as main is not enough; HEAD has to be on the branch itself.
  for (const auto& move : {std::function<void()>(on_draft), std::function<void()>(detached), std::function<void()>(unborn)}) {
    move();
    const std::string before = state();
    // Refused before any argument is looked at.
    EXPECT_EQ(add("nothing", "").error().code, CoreErrorCode::not_on_released_branch);
    EXPECT_EQ(triage("../x", "bogus").error().code, CoreErrorCode::not_on_released_branch);
    EXPECT_EQ(add("POL-001", "y").error().code, CoreErrorCode::not_on_released_branch);
    EXPECT_EQ(triage(entry.file, "resolved").error().code, CoreErrorCode::not_on_released_branch);
    EXPECT_EQ(state(), before);
  }
  // Outside a repository the roster look-up already fails; nothing is written there.
  TempDir outside;
  // Only the failure is checked here, not its code, together with the folder staying empty.
  EXPECT_FALSE(create_comment(test::open_session(outside.path()), NewComment{"POL-001", "comment", "x", "2025-03-14"}, repo.keyring()));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(Comments, TheSameCommentAgainKeepsWhatIsStored) {
  const CommentEntry first = add("POL-001", "Same words").value();
  const std::string tip = head();
  // Trimming makes the words equal, equal words with the same author and day give the same file
  // name, and so the second call finds the stored file and returns it.
  EXPECT_EQ(add("POL-001", "  Same words ").value(), first);
  EXPECT_EQ(head(), tip);  // nothing changed, nothing committed

  const CommentEntry resolved = triage(first.file, "resolved", "Fixed", "CAPA-7").value();
  const std::string bytes = test::read_file(repo.path() / first.file);
  const std::string triaged_tip = head();
  // Adding must not overwrite the file: a fresh record would be open and would wipe out the
  // resolution, the note and the reference.
  EXPECT_EQ(add("POL-001", "Same words").value(), resolved);
  EXPECT_EQ(test::read_file(repo.path() / first.file), bytes);
  EXPECT_EQ(head(), triaged_tip);

  // An unreadable file of that name is left as it is.
  test::write_file(repo.path() / first.file, "{ damaged");
  // The damaged file is reported, not replaced, because it may be a real comment that someone can
  // still repair.
  EXPECT_EQ(add("POL-001", "Same words").error().code, CoreErrorCode::release_invalid);
  EXPECT_EQ(test::read_file(repo.path() / first.file), "{ damaged");
}

TEST_F(Comments, AnUncommittedCommentIsCommittedWhenAddedAgain) {
  const CommentEntry first = add("POL-001", "Retry me").value();
  // The soft reset takes the commit away but keeps the file staged; the plain reset after it
  // unstages the file as well. What remains is an untracked comment file, as after a run that
  // stopped before its commit.
  repo.git({"reset", "-q", "--soft", "HEAD^"});
  repo.git({"reset", "-q"});
  const std::string tip = head();
  EXPECT_EQ(add("POL-001", "Retry me").value(), first);
  // The parent is the old tip, so exactly one commit was added. The entry equals the first one
  // down to its proven author, which shows that the stored signature was still good.
  EXPECT_EQ(repo.git_text({"rev-parse", "HEAD^"}), tip);
  EXPECT_EQ(subject(), "Comment on POL-001|Ada");
  EXPECT_TRUE(repo.verify_commit("HEAD"));
}

// A comment whose commit cannot land (the branch is locked by another writer) was not made: the
// file it wrote is gone again, the index as it was, and nothing lists as a comment.
TEST_F(Comments, ACommentWhoseCommitFailsLeavesNothingBehind) {
  const std::string tip = head();
  // Git refuses to move a reference while a lock file for it exists, so the commit fails at its
  // last step, after the comment file has been written.
  test::write_file(repo.path() / ".git" / "refs" / "heads" / "main.lock", "");
  EXPECT_FALSE(add("POL-001", "Mention the complaint hotline."));
  fs::remove(repo.path() / ".git" / "refs" / "heads" / "main.lock");
  EXPECT_EQ(head(), tip);
  EXPECT_EQ(repo.git({"status", "--porcelain", "--ignored", "--untracked-files=all"}), "");
  // Folders may stay behind, files may not. The iterator throws if .tarvo does not exist, so the
  // test depends on the empty folders being left in place.
  for (const auto& entry : fs::recursive_directory_iterator(repo.path() / ".tarvo")) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
  EXPECT_TRUE(load_comments(test::open_session(repo.path())).value().empty());
}

// Links in the comments folder: never followed for writing, skipped for reading.
TEST_F(Comments, SymbolicLinksAreRefusedForWritingAndSkippedForReading) {
  TempDir elsewhere;
  // This is the name the call below will choose, so the last row puts its link exactly where the
  // file would be written.
  const std::string name = comment_file_name("2025-03-14", "Ada", "x");
  struct Row {
    std::string name;
    std::string link;  // relative to the working folder
  };
  const std::vector<Row> rows = {{".tarvo", ".tarvo"},
                                 {"comments folder", ".tarvo/comments"},
                                 {"document folder", ".tarvo/comments/POL-001"},
                                 {"the file", ".tarvo/comments/POL-001/" + name}};
  for (const Row& row : rows) {
    // Each row starts without the previous row's link and target; otherwise an earlier link higher
    // up the path would decide the result of the next row.
    fs::remove_all(repo.path() / ".tarvo");
    fs::remove_all(elsewhere.path() / "target");
    fs::create_directories((repo.path() / row.link).parent_path());
    fs::create_directories(elsewhere.path() / "target");
    // The link leads to a folder that exists and can be written to, so a write that followed it
    // would succeed and show up there.
    fs::create_symlink(elsewhere.path() / "target", repo.path() / row.link);
    const std::string tip = head();
    const auto entry = add("POL-001", "x");
    ASSERT_FALSE(entry) << row.name;
    EXPECT_EQ(entry.error().code, CoreErrorCode::invalid_path) << row.name;
    // The refusal alone is not enough: this shows that nothing went through the link before the
    // call failed.
    EXPECT_TRUE(fs::is_empty(elsewhere.path() / "target")) << row.name;
    EXPECT_EQ(head(), tip) << row.name;
  }

  // Reading: a comment reached through a link is not listed, and cannot be triaged.
  fs::remove_all(repo.path() / ".tarvo");
  const CommentEntry mine = add("PRO-004", "mine").value();
  // A well-formed record that would be listed if it lay in a real folder, and listed first because
  // of its date in 2099. Only the link can be the reason it is missing.
  StoredComment foreign;
  foreign.doc_id = "POL-001";
  foreign.kind = "comment";
  foreign.text = "from elsewhere";
  foreign.author = "Eve";
  foreign.created = "2099-01-01";
  fs::create_directories(elsewhere.path() / "folder");
  test::write_file(elsewhere.path() / "folder" / "a.json", serialize_stored_comment(foreign).value());
  // One link stands for a whole document folder and the next for a single file inside a real
  // folder, so the reader has to check both levels.
  fs::create_symlink(elsewhere.path() / "folder", repo.path() / ".tarvo/comments/POL-001");
  fs::create_symlink(elsewhere.path() / "folder" / "a.json", repo.path() / ".tarvo/comments/PRO-004/b.json");
  const auto listed = load_comments(test::open_session(repo.path()));
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<CommentEntry>{mine});
  // The paths are correct in form, yet triage must not write through them. The foreign file is
  // compared afterwards to prove that it was not rewritten.
  EXPECT_EQ(triage(".tarvo/comments/POL-001/a.json", "resolved").error().code, CoreErrorCode::invalid_path);
  EXPECT_EQ(triage(".tarvo/comments/PRO-004/b.json", "resolved").error().code, CoreErrorCode::invalid_path);
  EXPECT_EQ(test::read_file(elsewhere.path() / "folder" / "a.json"), serialize_stored_comment(foreign).value());

  fs::remove_all(repo.path() / ".tarvo");
  fs::create_directories(repo.path() / ".tarvo");
  // Here the comments folder itself is the link. The listing is empty and not an error, although a
  // valid comment lies behind it; the committed comment on PRO-004 is gone too, because listing
  // goes by the working folder.
  fs::create_symlink(elsewhere.path(), repo.path() / ".tarvo/comments");
  fs::create_directories(elsewhere.path() / "POL-001");
  test::write_file(elsewhere.path() / "POL-001" / "a.json", serialize_stored_comment(foreign).value());
  EXPECT_EQ(load_comments(test::open_session(repo.path())).value(), std::vector<CommentEntry>{});
}

// Builds a record without signature or version. Such a record still lists, merely without a proven
// author, so listing tests need no keys.
StoredComment stored_on(const std::string& doc_id, const std::string& created, const std::string& text) {
  StoredComment c;
  c.doc_id = doc_id;
  c.kind = "question";
  c.text = text;
  c.author = "Bea";
  c.created = created;
  return c;
}

TEST_F(Comments, ARevokedOrEndedKeyAddsNoComment) {
  // Each row names a field of the roster entry and the date put into it. The revocation date lies
  // years after the comment's own day, 2025-03-14, and still blocks it: a revoked_at of any kind
  // is not read as "valid until then". The end date 2025-03-01 lies before that day.
  const std::pair<std::optional<std::string> Signer::*, const char*> rows[] = {{&Signer::revoked_at, "2030-01-01"},
                                                                               {&Signer::valid_until, "2025-03-01"}};
  for (const auto& [field, date] : rows) {
    Signer ada = repo.device_signer();
    ada.*field = date;
    repo.commit_roster({ada});
    // Taken after the roster commit, so that commit is not mistaken for something the refused
    // comment did.
    const std::string before = state();
    const auto added = add("POL-001", "Too late.");
    ASSERT_FALSE(added) << date;
    EXPECT_EQ(added.error().code, CoreErrorCode::key_revoked) << date;
    EXPECT_EQ(state(), before) << date;
  }
}

TEST_F(Comments, ListingIsNewestFirstAndLeavesOutWhatIsNoComment) {
  EXPECT_EQ(load_comments(test::open_session(repo.path())).value(), std::vector<CommentEntry>{});  // no folder, no error

  const fs::path folder = repo.path() / ".tarvo/comments";
  // Writes straight into the working folder without a commit, which is enough for listing. It also
  // creates missing folders, so rows can place files at any depth.
  auto put = [&](const std::string& relative, const std::string& bytes) {
    fs::create_directories((folder / relative).parent_path());
    test::write_file(folder / relative, bytes);
  };
  auto put_comment = [&](const std::string& relative, const StoredComment& c) {
    put(relative, serialize_stored_comment(c).value());
  };
  put_comment("POL-001/2025-03-02-a.json", stored_on("POL-001", "2025-03-02", "early"));
  put_comment("POL-001/2025-03-10-a.json", stored_on("POL-001", "2025-03-10", "late"));
  put_comment("PRO-004/2025-03-10-b.json", stored_on("PRO-004", "2025-03-10", "late too"));
  put_comment("PRO-004/2025-03-a.json", stored_on("PRO-004", "2025-03", "prefix"));
  put_comment("PRO-004/2025-03-05-x.json", stored_on("PRO-004", "2025-03-05", "in its own folder"));
  // The missing status reads as "open" and the unknown key is ignored, so the file is listed.
  put("POL-001/2025-03-11-no-status.json",
      R"({"doc_id":"POL-001","kind":"comment","text":"t","author":"Bea","created":"2025-03-11","extra":[1]})");
  // Left out: wrong places, wrong names, unreadable records, another document's folder, a
  // file beyond the size bound (not read at all).
  put_comment("OTHER/x.json", stored_on("POL-001", "2025-03-05", "under another document's folder"));
  // The text alone has as many bytes as the limit allows, and the keys and quotes around it push
  // the file over.
  put_comment("POL-001/2030-01-01-big.json", stored_on("POL-001", "2030-01-01", std::string(kCommentFileLimit, 'x')));
  put_comment("direct.json", stored_on("POL-001", "2030-01-01", "directly in the folder"));
  put_comment("POL-001/deeper/x.json", stored_on("POL-001", "2030-01-01", "one level too deep"));
  put_comment("POL-001/capital.JSON", stored_on("POL-001", "2030-01-01", "capital extension"));
  put_comment("POL-001/.json", stored_on("POL-001", "2030-01-01", "no extension"));
  put_comment("POL-001/x.json.txt", stored_on("POL-001", "2030-01-01", "other extension"));
  put("POL-001/duplicate.json", R"({"doc_id":"POL-001","doc_id":"POL-001","kind":"comment","text":"t","author":"B","created":"2030"})");
  put("POL-001/trailing.json", serialize_stored_comment(stored_on("POL-001", "2030-01-01", "t")).value() + "\n{}");
  put("POL-001/no-author.json", R"({"doc_id":"POL-001","kind":"comment","text":"t","created":"2030"})");
  put("POL-001/bom.json", "\xEF\xBB\xBF" + serialize_stored_comment(stored_on("POL-001", "2030-01-01", "t")).value());
  // A folder may carry a fitting name, and a file may stand where a document folder belongs; both
  // are passed over without an error.
  fs::create_directories(folder / "POL-001" / "folder.json");
  put("not-a-folder", "x");

  const auto listed = load_comments(test::open_session(repo.path()));
  ASSERT_TRUE(listed);
  std::vector<std::string> order;
  for (const CommentEntry& e : *listed) order.push_back(e.created + " " + e.file);
  // Sorted by created as plain text, newest first, and by path in descending order on equal days:
  // PRO-004 comes before POL-001 on 2025-03-10. A prefix is the smaller text, so "2025-03" comes
  // last, after "2025-03-02".
  EXPECT_EQ(order, (std::vector<std::string>{
                       "2025-03-11 .tarvo/comments/POL-001/2025-03-11-no-status.json",
                       "2025-03-10 .tarvo/comments/PRO-004/2025-03-10-b.json",
                       "2025-03-10 .tarvo/comments/POL-001/2025-03-10-a.json",
                       "2025-03-05 .tarvo/comments/PRO-004/2025-03-05-x.json",
                       "2025-03-02 .tarvo/comments/POL-001/2025-03-02-a.json",
                       "2025-03 .tarvo/comments/PRO-004/2025-03-a.json",
                   }));
  EXPECT_EQ((*listed)[0].status, "open");
  // Two files carry the day 2025-03-05, and the other one lies under OTHER while naming POL-001.
  // This confirms that the one kept is the one whose folder and id agree.
  EXPECT_EQ((*listed)[3].doc_id, "PRO-004");

  // Any branch: the working folder is read as it is.
  repo.start_draft("POL-005", test::draft_text("POL-005", "0.1", "# Draft\n"));
  // The session is opened from a subfolder and on a draft branch. The files are untracked and so
  // survive the switch, and their paths still start at the root of the repository.
  EXPECT_EQ(load_comments(test::open_session(repo.path() / ".tarvo")).value(), *listed);
  TempDir outside;
  EXPECT_EQ(load_comments(test::open_session(outside.path())).error().code, CoreErrorCode::not_in_git_repo);
}

TEST_F(Comments, TriageSetsTheResolutionAndCommitsEachChange) {
  const CommentEntry entry = add("POL-001", "Name the record.", "2025-03-14", "suggestion").value();
  struct Step {
    std::string status;
    std::optional<std::string> note, ref;
    std::optional<std::string> want_note, want_ref;
  };
  // The steps run on the same file, each on top of the last. The note is trimmed, and a blank one
  // becomes none instead of keeping "Fixed in v1.1" from the step before; the reference is kept as
  // given, so "" stays "". Going back to "open" drops both, even when the call supplies them.
  const std::vector<Step> steps = {
      {"adopted", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"resolved", "  Fixed in v1.1 \n", "CAPA-7", "Fixed in v1.1", "CAPA-7"},
      {"promoted", "   ", "", std::nullopt, ""},
      {"open", "ignored", "ignored", std::nullopt, std::nullopt},
  };
  for (const Step& step : steps) {
    const std::string tip = head();
    const auto triaged = triage(entry.file, step.status, step.note, step.ref);
    ASSERT_TRUE(triaged) << step.status << ": " << triaged.error().detail;
    // Built from the first entry each time, so anything carried over from an earlier step would
    // show, and so would a loss of the proven author: triage must keep the author's signature.
    CommentEntry want = entry;
    want.status = step.status;
    if (step.status != "open") {
      want.resolved_by = "Ada";
      want.resolved_on = "2025-04-01";
    }
    want.resolution_note = step.want_note;
    want.resolution_ref = step.want_ref;
    EXPECT_EQ(*triaged, want) << step.status;
    EXPECT_EQ(load_comments(test::open_session(repo.path())).value(), std::vector<CommentEntry>{want}) << step.status;
    // The parent is the tip from before the step, so each change of status makes one commit of its
    // own.
    EXPECT_EQ(repo.git_text({"rev-parse", "HEAD^"}), tip) << step.status;
    EXPECT_EQ(subject(), "Triage comment on POL-001|Ada") << step.status;
    EXPECT_TRUE(repo.verify_commit("HEAD")) << step.status;
    EXPECT_EQ(repo.git_text({"diff", "--name-only", "HEAD^", "HEAD"}), entry.file);
    EXPECT_EQ(repo.git_text({"status", "--porcelain"}), "");
  }
  const std::string reopened = test::read_file(repo.path() / entry.file);
  // Reopening clears the resolution to nulls but leaves the signature key, the last one in the
  // file.
  EXPECT_NE(reopened.find("\"resolved_by\": null,\n  \"resolved_on\": null,\n  \"resolution_note\": null,\n"
                          "  \"resolution_ref\": null,\n  \"signature\": "),
            std::string::npos);

  // Nothing to change: no commit, the same answer.
  const std::string tip = head();
  EXPECT_EQ(triage(entry.file, "open").value().status, "open");
  EXPECT_EQ(head(), tip);
}

TEST_F(Comments, TriageKeepsTheSchemaAndDropsKeysItDoesNotKnow) {
  // The capital extension is accepted here although the listing leaves such files out, so a path
  // that can be triaged is not necessarily one that is listed.
  const std::string file = ".tarvo/comments/PRO-004/hand.JSON";
  fs::create_directories(repo.path() / ".tarvo/comments/PRO-004");
  // The kind and the day would both be refused for a new comment. Triage changes only the status
  // and resolution, so it takes the other values as they are. The file is also untracked, and the
  // triage commit is the first to contain it.
  test::write_file(repo.path() / file,
                   R"({"later":{"x":1},"schema":3,"doc_id":"PRO-004","kind":"gossip","text":"t","author":"Bea","created":"c"})");
  const auto triaged = triage(file, "adopted");
  ASSERT_TRUE(triaged) << triaged.error().detail;
  EXPECT_EQ(triaged->file, file);
  EXPECT_EQ(triaged->kind, "gossip");
  const std::string bytes = test::read_file(repo.path() / file);
  EXPECT_TRUE(bytes.starts_with("{\n  \"schema\": 3,\n")) << bytes;
  // The file is written anew from the known fields, so keys the reader skipped are lost with the
  // first triage.
  EXPECT_EQ(bytes.find("later"), std::string::npos);
  EXPECT_EQ(subject(), "Triage comment on PRO-004|Ada");
  EXPECT_TRUE(repo.verify_commit("HEAD"));
}

TEST_F(Comments, TriageRefusesOtherStatusesPathsAndUnreadableFiles) {
  const CommentEntry entry = add("POL-001", "x").value();
  const std::string bytes = test::read_file(repo.path() / entry.file);
  // The bytes are those of a valid comment, so a refusal further down can only come from the path,
  // not from the content.
  test::write_file(repo.path() / "outside.json", bytes);
  repo.git({"add", "outside.json"});
  repo.git({"commit", "-q", "-m", "outside"});
  // This folder's name begins like the real one. A prefix test without the closing slash would let
  // it through.
  fs::create_directories(repo.path() / ".tarvo/commentsX");
  test::write_file(repo.path() / ".tarvo/commentsX/a.json", bytes);
  const std::string before = state();

  for (const char* status : {"Open", "closed", "", "resolved "}) {
    EXPECT_EQ(triage(entry.file, status).error().code, CoreErrorCode::comment_invalid) << status;
  }
  const std::string name = entry.file.substr(entry.file.rfind('/') + 1);
  // Several of these lead to the real comment or to another readable record: absolute, out of the
  // repository and back in, with dot parts, doubled slashes or backslashes. They are refused for
  // their spelling, not cleaned up. Cutting five characters removes ".json". The last path is 24
  // bytes of folder plus NUL and ".json", so 30 bytes in all.
  for (const std::string& path : std::vector<std::string>{
           (repo.path() / entry.file).string(),
           "/" + entry.file,
           "../" + fs::path(repo.path()).filename().string() + "/" + entry.file,
           ".tarvo/comments/POL-001/../../../outside.json",
           ".tarvo/comments/../../outside.json",
           "./" + entry.file,
           ".tarvo/comments/POL-001/./" + name,
           ".tarvo/comments//POL-001/" + name,
           ".tarvo\\comments\\POL-001\\" + name,
           ".tarvo/comments/POL-001/" + name + ".txt",
           ".tarvo/comments/POL-001/" + name.substr(0, name.size() - 5),
           ".tarvo/comments/POL-001/.json",
           "outside.json",
           ".tarvo/commentsX/a.json",
           ".tarvo/comments",
           ".tarvo/comments/",
           "",
           std::string(".tarvo/comments/POL-001/\0.json", 30),
       }) {
    const auto refused = triage(path, "resolved");
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().code, CoreErrorCode::invalid_path) << path;
    // The detail repeats the path byte for byte as it was given, without tidying.
    EXPECT_EQ(refused.error().detail, path);
  }
  // The spelling is right and only the file is missing, so this is a read error and not an invalid
  // path.
  EXPECT_EQ(triage(".tarvo/comments/POL-001/missing.json", "resolved").error().code, CoreErrorCode::read_failed);
  EXPECT_EQ(state(), before);

  // In order: required keys missing, text after the object, a byte order mark, and a repeated key.
  // The last cuts off the closing brace, which is the final byte because the file ends without a
  // line feed, and then adds a second "text".
  for (const std::string& damaged : {std::string("{\"doc_id\":\"POL-001\"}"), bytes + "x", "\xEF\xBB\xBF" + bytes,
                                     bytes.substr(0, bytes.size() - 1) + ",\"text\":\"again\"}"}) {
    test::write_file(repo.path() / entry.file, damaged);
    const std::string tip = head();
    EXPECT_EQ(triage(entry.file, "resolved").error().code, CoreErrorCode::release_invalid) << damaged;
    EXPECT_EQ(test::read_file(repo.path() / entry.file), damaged);
    EXPECT_EQ(head(), tip);
  }
}

// A main branch whose signed chain holds: Ada (this device, admin) released POL-001 1.0 and
// commented on it; Ben (reviewer) commented too, from his own device. Rex's key is revoked, Sid
// is in nobody's roster.
class AttributedComments : public ::testing::Test {
 public:  // the case table's steps reach the fixture through a reference
  // Ada's comment takes the real way through create_comment, while Ben's is put together by
  // commit_comment, as if it had arrived from his device. The tip is remembered last so that tests
  // can return to exactly this history.
  AttributedComments() {
    repo.commit_file("POL-001.md", kReleased, "Release POL-001 v1.0");
    ada_file = create_comment(test::open_session(repo.path()), NewComment{"POL-001", "comment", "Date missing.", "2025-03-14"},
                              repo.keyring())
                   .value()
                   .file;
    ben_file = commit_comment(ben, "Ben", "Scope unclear.", ben.key);
    base = repo.git_text({"rev-parse", "HEAD"});
  }

  Result<CommentEntry> triage_file(const std::string& file) {
    return update_comment_status(test::open_session(repo.path()), CommentTriage{file, "resolved", "Done.", std::nullopt, "2025-04-01"},
                                 repo.keyring());
  }

  // A comment file in `who`'s name signed with `signing_key`, committed signed by `by` (unsigned
  // when null); the device signs again afterwards.
  std::string commit_comment(const test::Person& by, const std::string& author, const std::string& text,
                             const DeviceKey& signing_key, bool signed_commit = true) {
    StoredComment comment;
    comment.doc_id = "POL-001";
    comment.doc_version = "1.0";
    comment.kind = "comment";
    comment.text = text;
    comment.author = author;
    comment.created = "2025-03-15";
    // Signing comes after the other fields are set, because the signature has to match the words
    // that are stored. The key is passed separately from the author's name so that a test can make
    // the two disagree.
    comment.signature = sign_comment(comment, signing_key).value();
    const std::string file = std::string(kCommentsFolder) + "/POL-001/" + comment_file_name(comment.created, author, text);
    if (signed_commit) {
      // The builder keeps the signer it was given, so the device's own key has to be put back
      // after the commit; otherwise later commits in the test would be signed by `by`.
      repo.builder().sign_commits(by.key, by.entry.name);
      repo.builder().commit_file(file, serialize_stored_comment(comment).value(), "Comment on POL-001");
      repo.builder().sign_commits(repo.key(), "Ada");
    } else {
      // The unsigned way goes through plain git, and `by` plays no part in it.
      test::write_file(repo.path() / file, serialize_stored_comment(comment).value());
      repo.git({"add", "--", file});
      repo.git({"commit", "-q", "-m", "Comment on POL-001"});
    }
    return file;
  }

  // file → author_verified of the listing.
  std::map<std::string, bool> proven() const {
    std::map<std::string, bool> out;
    const std::vector<CommentEntry> listed = load_comments(test::open_session(repo.path())).value();
    for (const CommentEntry& entry : listed) out[entry.file] = entry.author_verified;
    return out;
  }

  // The people are declared before the repository because members are initialized in this order
  // and the roster below is built from them.
  test::Person ben = test::make_person("Ben", "reviewer");
  test::Person rex = [] {
    test::Person person = test::make_person("Rex", "admin");
    // Revoked long before any comment in these tests, and set before the roster is made, so the
    // roster holds the entry as revoked from the start.
    person.entry.revoked_at = "2001-01-01";
    return person;
  }();
  // Has a key but is not passed to the repository, so no roster entry matches it.
  test::Person sid = test::make_person("Sid", "reviewer");
  LifecycleRepo repo{"admin", {ben, rex}};
  std::string ada_file;
  std::string ben_file;
  std::string base;
};

TEST_F(AttributedComments, OnlyACommentItsAuthorSignedAndCommittedListsAsTheirs) {
  EXPECT_EQ(proven(), (std::map<std::string, bool>{{ada_file, true}, {ben_file, true}}));
  // Triage by another signer changes nothing about who wrote it.
  const auto triaged = triage_file(ben_file);
  ASSERT_TRUE(triaged) << triaged.error().detail;
  // The newest commit on Ben's file is now Ada's, so the proof cannot rest on who touched the file
  // last; it has to hold for the words Ben signed.
  EXPECT_TRUE(triaged->author_verified);
  EXPECT_EQ(proven(), (std::map<std::string, bool>{{ada_file, true}, {ben_file, true}}));
}

TEST_F(AttributedComments, AClaimedAuthorIsNeverShownAsProven) {
  struct Case {
    const char* name;
    std::function<std::string(AttributedComments&)> make;  // gives the file whose author is claimed
  };
  // A proven author needs three things to agree: the name in the file, the key that signed the
  // words, and a counting signed commit by that same person. Each case breaks at least one. Where
  // Ben commits "Ada's words." the signature is really made with Ada's key, and the comment still
  // stays unproven because the commit is his.
  const Case cases[] = {
      {"an unsigned commit by someone else",
       [](AttributedComments& t) { return t.commit_comment(t.ben, "Ben", "Unsigned.", t.ben.key, false); }},
      {"a stranger's key", [](AttributedComments& t) { return t.commit_comment(t.sid, "Sid", "Stranger.", t.sid.key); }},
      {"a stranger's key under a member's name",
       [](AttributedComments& t) { return t.commit_comment(t.sid, "Ben", "As Ben.", t.sid.key); }},
      {"another signer's key",
       [](AttributedComments& t) { return t.commit_comment(t.ben, "Ada", "As Ada.", t.ben.key); }},
      {"another signer's key, signed as the claimed author",
       [](AttributedComments& t) { return t.commit_comment(t.ben, "Ada", "Ada's words.", t.repo.key()); }},
      {"a revoked signer", [](AttributedComments& t) { return t.commit_comment(t.rex, "Rex", "Revoked.", t.rex.key); }},
      {"an edit of another person's comment",
       [](AttributedComments& t) {
         // Takes Ada's file, changes the text and keeps her old signature and the file name, so
         // the signature no longer fits the words.
         StoredComment edited = parse_stored_comment(test::read_file(t.repo.path() / t.ada_file)).value();
         edited.text = "Ada never wrote this.";
         t.repo.builder().sign_commits(t.ben.key, "Ben");
         t.repo.builder().commit_file(t.ada_file, serialize_stored_comment(edited).value(), "Comment on POL-001");
         t.repo.builder().sign_commits(t.repo.key(), "Ada");
         return t.ada_file;
       }},
      {"a genuine signature never committed",
       [](AttributedComments& t) {
         StoredComment comment;
         comment.doc_id = "POL-001";
         comment.kind = "comment";
         comment.text = "Local only.";
         comment.author = "Ben";
         comment.created = "2025-03-16";
         // Name, words and key all fit here; what is lacking is a commit, since the file is only
         // written to the working folder.
         comment.signature = sign_comment(comment, t.ben.key).value();
         const std::string file = std::string(kCommentsFolder) + "/POL-001/" + comment_file_name("2025-03-16", "Ben", "Local only.");
         test::write_file(t.repo.path() / file, serialize_stored_comment(comment).value());
         return file;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.make(*this);
    const auto listed = proven();
    // The comment still has to be listed, with its author as a mere claim. Dropping it would hide
    // someone's words.
    ASSERT_TRUE(listed.contains(file));
    EXPECT_FALSE(listed.at(file));
    // The comments written before the bad change keep their proven authors.
    if (file != ada_file) {
      EXPECT_TRUE(listed.at(ada_file));
    }
    EXPECT_TRUE(listed.at(ben_file));
    // Back to the genuine history for the next case.
    repo.git({"reset", "-q", "--hard", base});
    // A hard reset leaves untracked files alone, so the comment that was never committed has to be
    // removed separately.
    repo.git({"clean", "-q", "-fdx", "--", ".tarvo"});
  }
}

// One person, one name: a comment is attributed to the trusted roster entry whose key signed it,
// with that entry's e-mail; a name a file gives is no proof, and a name a refused change wrote into
// the roster file on main is nobody's to write under.
TEST(CommentAttribution, TheEntryHoldingTheKeyNamesTheAuthor) {
  // Ben's e-mail is given explicitly, so the check further down can tell it from one taken from
  // another entry.
  const test::Person ben = test::make_person("Ben", "reviewer", "ben@fjordline.example");
  LifecycleRepo repo{"admin", {ben}};
  repo.commit_file("POL-001.md", kReleased, "Release POL-001 v1.0");
  // Signs both the words and the commit with the key of `by`, while the author's name is free.
  // That allows a comment in which everything is consistent except the name.
  const auto commit_as = [&](const test::Person& by, const std::string& author, const std::string& text) {
    StoredComment comment;
    comment.doc_id = "POL-001";
    comment.doc_version = "1.0";
    comment.kind = "comment";
    comment.text = text;
    comment.author = author;
    comment.created = "2025-03-15";
    comment.signature = sign_comment(comment, by.key).value();
    const std::string file = std::string(kCommentsFolder) + "/POL-001/" + comment_file_name(comment.created, author, text);
    repo.builder().sign_commits(by.key, by.entry.name);
    repo.builder().commit_file(file, serialize_stored_comment(comment).value(), "Comment on POL-001");
    repo.builder().sign_commits(repo.key(), "Ada");
    return file;
  };
  const std::string bens = commit_as(ben, "Ben", "Scope unclear.");
  const std::string as_ada = commit_as(ben, "Ada", "Signed off, Ada.");
  // A plain git commit renames Ada's entry in the roster file to Ben's name: it counts for nothing.
  std::string roster = test::read_file(repo.path() / ".tarvo-signers.json");
  // Five characters are the name with its two quotes, so only the quoted value is replaced and the
  // rest of the JSON stays valid.
  roster.replace(roster.find("\"Ada\""), 5, "\"Ben\"");
  test::write_file(repo.path() / ".tarvo-signers.json", roster);
  repo.git({"add", ".tarvo-signers.json"});
  // Signing is switched off for this one commit, whatever the repository's configuration says.
  repo.git({"-c", "commit.gpgsign=false", "commit", "-q", "-m", "Tidy the roster"});
  const auto adas = create_comment(test::open_session(repo.path()), NewComment{"POL-001", "comment", "Date missing.", "2025-03-16"}, repo.keyring());
  ASSERT_TRUE(adas) << adas.error().detail;
  // The roster file on main now says "Ben" for Ada's key. The name has to come from the last
  // roster the chain accepts, otherwise Ada would sign as Ben.
  EXPECT_EQ(adas->author, "Ada") << "written under the trusted entry's name";
  EXPECT_TRUE(adas->author_verified);

  struct Row {
    std::string author;
    bool verified;
    std::optional<std::string> email;
  };
  std::map<std::string, Row> listed;
  const std::vector<CommentEntry> entries = load_comments(test::open_session(repo.path())).value();
  for (const CommentEntry& entry : entries) {
    listed[entry.file] = Row{entry.author, entry.author_verified, entry.author_email};
  }
  // Must hold before the lookups below, because the map's brackets would quietly add an empty row
  // for a path that was not listed.
  ASSERT_EQ(listed.size(), 3U);
  EXPECT_EQ(listed[bens].author, "Ben");
  EXPECT_TRUE(listed[bens].verified);
  EXPECT_EQ(listed[bens].email, "ben@fjordline.example");
  EXPECT_EQ(listed[as_ada].author, "Ada");
  EXPECT_FALSE(listed[as_ada].verified) << "Ben's key under Ada's name";
  // An e-mail comes from the roster entry that was matched, so an unproven comment shows none, not
  // even the address of the person it claims to be from.
  EXPECT_EQ(listed[as_ada].email, std::nullopt);
  EXPECT_TRUE(listed[adas->file].verified);
  EXPECT_EQ(listed[adas->file].email, "ada@example.com");
}

TEST(RepoRelativePath, IsThePathBelowTheRootWithSlashes) {
  EXPECT_EQ(repo_relative_path("/w/qms/.tarvo/comments/A/b.json", "/w/qms"), ".tarvo/comments/A/b.json");
  EXPECT_EQ(repo_relative_path("/w/qms/.tarvo/comments/A/b.json", "/w/qms/"), ".tarvo/comments/A/b.json");
  // The root has to match as a whole folder name: /w/qms2 merely begins with the same letters, so
  // the path is given back unshortened.
  EXPECT_EQ(repo_relative_path("/w/qms2/a.json", "/w/qms"), "/w/qms2/a.json");
  EXPECT_EQ(repo_relative_path("/w/qms/a\\b.json", "/w/qms"), "a/b.json");
  // A byte that is not UTF-8 becomes U+FFFD, written EF BF BD, so the result is always valid text
  // but may no longer name the file on disk.
  EXPECT_EQ(repo_relative_path("/w/qms/\xff.json", "/w/qms"), "\xEF\xBF\xBD.json");
}

}  // namespace
}  // namespace tarvo::core
