/*
 * Checks signed commits and draft branches by calling the library on temporary repositories and
 * then asking git itself, or libgit2 directly, what came out. The fixture supplies a first commit
 * on main, a fresh signing key and an allowed-signers file for that key, so git can judge the
 * signatures on its own. Success is read back from refs, trees, the index and the working folder;
 * refusals are checked by error code and mostly also by what stayed unchanged. Many tests build on
 * the state their earlier steps left, so the order of statements inside a test matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "git/repository.hpp"
#include "git/commits.hpp"
#include "git/commit_text.hpp"
#include "trust/signing/ssh_key.hpp"
#include "trust/signing/sshsig.hpp"
#include "support/signing_tools.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::read_file;
using test::run;
using test::write_file;

using test::trimmed;

class SignedCommits : public ::testing::Test {
 protected:
  // The key has to exist before the body runs, because the allowed-signers file binds its public
  // half to kCommitEmail. The first commit gives main a tip, which the signing calls need as a
  // parent: on an unborn HEAD commit_file makes nothing and commit_index_signed fails.
  SignedCommits() : key_(generate_device_key()) {
    repo_.commit_file("README.md", "# QMS\n", "Initialize");
    allowed_ = test::write_allowed_signers(keys_dir_.path(), std::string(kCommitEmail),
                                           public_key_text(key_.public_key()));
  }

  // Hands ownership of a libgit2 handle to the caller. EXPECT is used because ASSERT cannot leave
  // a function that returns a value. Tests keep one handle while git commands change the same
  // repository beside it, so the library calls must notice refs and index entries that moved in
  // between.
  git_ptr<git_repository> open() {
    auto repo = open_repository(repo_.path());
    EXPECT_TRUE(repo);
    return std::move(repo).value();
  }
  // Trimming drops the newline git prints, so answers compare with plain strings. Leading blanks
  // have to survive it: one test compares the status line " M PRO-002.md" including its first
  // space.
  std::string git(const std::vector<std::string>& args) { return trimmed(repo_.git(args)); }

  // git's own judgement of an SSH-signed commit, against an allowed-signers file.
  test::CommandResult verify_commit(const std::string& rev, const fs::path& allowed) {
    return test::verify_commit_with(repo_.path(), rev, allowed);
  }
  // The exit code alone is not enough for fsck: it reports dangling objects on standard output and
  // still exits with 0. Requiring empty output therefore also catches objects that a call wrote
  // but left unreachable.
  void expect_verified_and_clean(const std::string& rev) {
    auto verified = verify_commit(rev, allowed_);
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
    auto fsck = run({"git", "-C", repo_.path().string(), "fsck", "--full", "--strict"});
    EXPECT_EQ(fsck.exit_code, 0) << fsck.out << fsck.err;
    EXPECT_EQ(fsck.out, "");
  }

  GitRepo repo_;
  test::TempDir keys_dir_;
  DeviceKey key_;
  fs::path allowed_;
};

// The commit text composed from a tree's id is the one libgit2 composes from the tree object, for
// no, one and two parents and for signatures east and west of UTC.
TEST(CommitText, IsWhatLibgit2Composes) {
  GitRepo repo;
  repo.commit_file("a.md", "a");
  repo.commit_file("a.md", "b");
  auto git = open_repository(repo.path()).value();
  git_oid tree_id;
  // The suffix ^{tree} peels the commit to its tree. Both forms are needed below: commit_text
  // takes the bare id, while libgit2 takes the looked-up tree object.
  ASSERT_EQ(git_oid_fromstr(&tree_id, trimmed(repo.git({"rev-parse", "HEAD^{tree}"})).c_str()), 0);
  git_tree* raw_tree = nullptr;
  ASSERT_EQ(git_tree_lookup(&raw_tree, git.get(), &tree_id), 0);
  git_ptr<git_tree> tree(raw_tree);
  std::vector<git_ptr<git_commit>> commits;
  // The order fixes the parents used later: one parent means HEAD, two mean HEAD followed by
  // HEAD~1. Parent lines appear in the commit text in the order given, so both sides must be fed
  // the same sequence.
  for (const std::string rev : {"HEAD", "HEAD~1"}) {
    git_oid id;
    ASSERT_EQ(git_oid_fromstr(&id, trimmed(repo.git({"rev-parse", rev})).c_str()), 0);
    git_commit* raw = nullptr;
    ASSERT_EQ(git_commit_lookup(&raw, git.get(), &id), 0);
    commits.emplace_back(raw);
  }
  // Offsets are minutes from UTC and appear in the text as hours and minutes: 120 becomes +0200,
  // and -330, which is 5 * 60 + 30 west, becomes -0530. The half hour would expose a conversion
  // that handles whole hours alone.
  for (const int offset : {0, 120, -330}) {
    git_signature* raw_signature = nullptr;
    ASSERT_EQ(git_signature_new(&raw_signature, "Ada Quality", "no-reply@tarvo.invalid", 1709294400, offset), 0);
    git_ptr<git_signature> signature(raw_signature);
    // The bound is inclusive, so with two commits the count takes 0, 1 and 2. Together with three
    // offsets that makes nine comparisons.
    for (std::size_t count = 0; count <= commits.size(); ++count) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", parents " << count);
      std::vector<const git_commit*> parents;
      std::vector<git_oid> parent_ids;
      for (std::size_t i = 0; i < count; ++i) {
        parents.push_back(commits[i].get());
        parent_ids.push_back(*git_commit_id(commits[i].get()));
      }
      git_buf expected = GIT_BUF_INIT;
      // The null argument is the message encoding; without one, libgit2 writes no encoding header,
      // and commit_text must not write one either.
      ASSERT_EQ(git_commit_create_buffer(&expected, git.get(), signature.get(), signature.get(), nullptr,
                                         "Update POL-001\n\nWith a body.\n", tree.get(), parents.size(),
                                         parents.data()),
                0);
      EXPECT_EQ(commit_text(tree_id, parent_ids, *signature, "Update POL-001\n\nWith a body.\n"),
                std::string(expected.ptr, expected.size));
      // libgit2 allocated this buffer, so it must be released through libgit2, and not before the
      // comparison above has copied its bytes into a string.
      git_buf_dispose(&expected);
    }
  }
}

TEST_F(SignedCommits, CommitFileMakesOneSignedCommitThatGitVerifies) {
  write_file(repo_.path() / ".tarvo-company.json", "{}\n");
  ASSERT_TRUE(commit_file(repo_.path(), ".tarvo-company.json", "Update company settings", "Ann Admin", key_));

  // One commit comes from the fixture and one from the call, so staging and signing together must
  // not add a third.
  EXPECT_EQ(git({"rev-list", "--count", "HEAD"}), "2");
  // This reads the raw object through repo_.git and not the trimming helper, because the checks
  // below depend on the final newline. The subject was passed without one, and the stored message
  // must end with exactly one.
  const std::string object = repo_.git({"cat-file", "commit", "HEAD"});
  EXPECT_NE(object.find("\ngpgsig -----BEGIN SSH SIGNATURE-----\n"), std::string::npos) << object;
  EXPECT_NE(object.find("\nauthor Ann Admin <no-reply@tarvo.invalid> "), std::string::npos);
  EXPECT_NE(object.find("\ncommitter Ann Admin <no-reply@tarvo.invalid> "), std::string::npos);
  // The header as git itself writes it: continuation lines, no blank continuation at the end.
  EXPECT_NE(object.find("\n -----END SSH SIGNATURE-----\n\nUpdate company settings\n"), std::string::npos) << object;
  EXPECT_TRUE(object.ends_with("\n\nUpdate company settings\n")) << object;
  EXPECT_EQ(git({"show", "HEAD:.tarvo-company.json"}), "{}");

  // The stored signature is the armoured SSH signature of exactly the commit without it.
  auto repo = open();
  git_oid head;
  ASSERT_EQ(git_reference_name_to_id(&head, repo.get(), "HEAD"), 0);
  GitBuf signature, signed_data;
  // libgit2 splits the commit in two: the gpgsig value, and the commit's bytes with that header
  // taken out. The signature must cover the second part, since a signature cannot cover itself.
  ASSERT_EQ(git_commit_extract_signature(&signature.buf, &signed_data.buf, repo.get(), &head, "gpgsig"), 0);
  auto read = read_signature(signature.str());
  ASSERT_TRUE(read) << signature.str();
  EXPECT_TRUE(verify_signature(key_.public_key(), kGitNamespace, signed_data.str(), *read));
  // The reflog entry belongs to main although the commit went through HEAD, and it carries the
  // message without its newline.
  EXPECT_EQ(git({"reflog", "-1", "--format=%gs", "main"}), "Update company settings");
  expect_verified_and_clean("HEAD");

  // The verification is real: another key's allowed-signers file refuses the commit.
  test::TempDir other;
  // The email stays the same and just the key differs, so a refusal can come from nothing but the
  // key.
  const auto wrong = test::write_allowed_signers(other.path(), std::string(kCommitEmail),
                                                 public_key_text(generate_device_key().public_key()));
  EXPECT_NE(verify_commit("HEAD", wrong).exit_code, 0);
}

TEST_F(SignedCommits, CommitFileWithAnUnchangedTreeMakesNoCommitButRewritesTheIndex) {
  const std::string head = git({"rev-parse", "HEAD"});
  const fs::path index = repo_.path() / ".git" / "index";
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // Moving the index file's time back a whole day makes a rewrite visible even where file times
  // are coarse. Without it, the old and new times could be equal when the test runs fast.
  fs::last_write_time(index, old_time);

  // README.md still has its committed content, so the new tree equals the parent's and no commit
  // is due. Success here therefore does not tell a caller that HEAD moved.
  ASSERT_TRUE(commit_file(repo_.path(), "README.md", "Nothing changed", "Ann", key_));
  EXPECT_EQ(git({"rev-parse", "HEAD"}), head);
  EXPECT_GT(fs::last_write_time(index), old_time);
}

TEST_F(SignedCommits, CommitFileTakesWhatWasStagedBeforeAndWorksFromASubfolder) {
  write_file(repo_.path() / "staged.txt", "staged\n");
  git({"add", "staged.txt"});
  write_file(repo_.path() / ".tarvo" / "comments" / "c.json", "{}");
  fs::path sub = repo_.path() / ".tarvo";
  // The repository is found by starting from the subfolder, but the file's path still counts from
  // the repository's root: it begins with .tarvo although the start folder is already .tarvo.
  ASSERT_TRUE(commit_file(sub, ".tarvo/comments/c.json", "Comment on POL-001", "Ann", key_));
  // The commit's tree comes from the whole index, not from the named file alone, so staged.txt
  // goes along. The empty format leaves just the file names in the output.
  EXPECT_EQ(git({"show", "--name-only", "--format=", "HEAD"}), ".tarvo/comments/c.json\nstaged.txt");
}

TEST(CommitFile, UnbornHeadIsLeftAloneAndAnswersSuccess) {
  test::TempDir dir;
  ASSERT_EQ(run({"git", "init", "-q", "-b", "main", dir.path().string()}).exit_code, 0);
  write_file(dir / "file.txt", "x");
  // A repository without a first commit is no error here, unlike in commit_index_signed. The file
  // is not even staged: ls-files stays empty below.
  ASSERT_TRUE(commit_file(dir.path(), "file.txt", "Add", "Ann", generate_device_key()));
  EXPECT_NE(run({"git", "-C", dir.path().string(), "rev-parse", "--verify", "HEAD"}).exit_code, 0);
  EXPECT_EQ(run({"git", "-C", dir.path().string(), "ls-files"}).out, "");
}

TEST_F(SignedCommits, CommitFileFailuresAreGitFailed) {
  // Not a repository at all.
  test::TempDir elsewhere;
  auto outside = commit_file(elsewhere.path(), "x", "m", "Ann", key_);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().code, CoreErrorCode::git_failed);

  // A HEAD that cannot be resolved for another reason than being unborn must not pass as success.
  write_file(repo_.path() / ".git" / "refs" / "heads" / "main", "not an object id\n");
  write_file(repo_.path() / "new.txt", "x");
  auto broken = commit_file(repo_.path(), "new.txt", "m", "Ann", key_);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, CoreErrorCode::git_failed);
}

TEST_F(SignedCommits, CommitIndexSignedAlwaysCommitsAndMovesTheBranchHeadNames) {
  const std::string parent = git({"rev-parse", "HEAD"});
  auto repo = open();
  // The index is untouched since the fixture's commit, so the new commit has its parent's tree.
  // That is the difference from commit_file, which skips an unchanged tree; an approval has to be
  // recorded even when no file changes.
  auto id = commit_index_signed(repo.get(), "Approve POL-001\n", "Ann", key_);
  ASSERT_TRUE(id) << id.error().detail;
  // The array holds the id's hex digits and one terminating zero; a shorter one would make
  // git_oid_tostr cut the id.
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &*id);
  EXPECT_EQ(git({"rev-parse", "main"}), hex);
  EXPECT_EQ(git({"rev-parse", "HEAD^"}), parent);
  // HEAD^^{tree} reads as the parent HEAD^ followed by ^{tree}, so this compares the commit's tree
  // with its parent's.
  EXPECT_EQ(git({"rev-parse", "HEAD^{tree}"}), git({"rev-parse", "HEAD^^{tree}"}));
  EXPECT_TRUE(repo_.git({"cat-file", "commit", "HEAD"}).ends_with("\n\nApprove POL-001\n"));
  expect_verified_and_clean("HEAD");

  // A detached HEAD moves itself, not a branch.
  git({"checkout", "-q", "--detach"});
  const std::string main_tip = git({"rev-parse", "main"});
  // The handle was opened while HEAD named main. The call must read HEAD anew, or it would move
  // main instead of the detached HEAD.
  ASSERT_TRUE(commit_index_signed(repo.get(), "Detached\n", "Ann", key_));
  EXPECT_EQ(git({"rev-parse", "main"}), main_tip);
  EXPECT_EQ(git({"rev-parse", "HEAD^"}), main_tip);
}

TEST(CommitIndexSigned, UnbornHeadIsGitFailed) {
  test::TempDir dir;
  ASSERT_EQ(run({"git", "init", "-q", "-b", "main", dir.path().string()}).exit_code, 0);
  auto repo = open_repository(dir.path());
  ASSERT_TRUE(repo);
  // The call needs a parent commit and reports its absence, where commit_file on the same kind of
  // repository answers success.
  auto id = commit_index_signed(repo->get(), "m\n", "Ann", generate_device_key());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().code, CoreErrorCode::git_failed);
}

TEST_F(SignedCommits, CreateDraftBranchStartsFromMainWithTheDocumentAndItsFiles) {
  const std::string main_tip = git({"rev-parse", "main"});
  // The explicit length keeps the zero byte inside the content: four bytes up to the G, one zero
  // and five for the word make 10. Built from the literal alone, the string would end after four
  // bytes, and the file comparison below would no longer test binary content.
  const std::vector<AssetFile> files = {{"assets/abc.png", std::string("\x89PNG\0bytes", 10)},
                                        {"assets/deeper/source.docx", "docx"}};
  auto repo = open();
  auto ref = create_draft_branch(repo.get(), "POL-001", "---\ndoc_id: POL-001\n---\n# Policy\n", files,
                                 "Create POL-001 (Policy)\n", "Ann", key_);
  ASSERT_TRUE(ref) << ref.error().detail;
  // The returned reference carries the full path of the new file in the working folder and the
  // branch name, which is the document id behind wip/.
  EXPECT_EQ(*ref, (DocumentRef{"POL-001", (repo_.path() / "POL-001.md").string(), "wip/POL-001"}));

  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/wip/POL-001");
  EXPECT_EQ(git({"rev-parse", "wip/POL-001^"}), main_tip);
  EXPECT_EQ(git({"rev-parse", "main"}), main_tip);
  EXPECT_EQ(read_file(repo_.path() / "POL-001.md"), "---\ndoc_id: POL-001\n---\n# Policy\n");
  EXPECT_EQ(read_file(repo_.path() / "assets" / "abc.png"), files[0].bytes);
  EXPECT_EQ(git({"ls-tree", "-r", "--name-only", "HEAD"}),
            "POL-001.md\nREADME.md\nassets/abc.png\nassets/deeper/source.docx");
  // Empty status output covers three things at once: the index matches HEAD, the working folder
  // matches the index, and no untracked file is left.
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_EQ(git({"reflog", "-1", "--format=%gs", "wip/POL-001"}), "Create POL-001 (Policy)");
  expect_verified_and_clean("wip/POL-001");
}

TEST_F(SignedCommits, CreateDraftBranchRefusesAnExistingBranchAndChangesNothing) {
  git({"branch", "wip/POL-001"});
  const std::string head = git({"symbolic-ref", "HEAD"});
  auto repo = open();
  // The existing branch is refused before HEAD moves or a file is written. The checks after it
  // cover each of these, and that the old branch still points where it did.
  auto ref = create_draft_branch(repo.get(), "POL-001", "text", {}, "Create\n", "Ann", key_);
  ASSERT_FALSE(ref);
  EXPECT_EQ(ref.error().code, CoreErrorCode::git_failed);
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), head);
  EXPECT_EQ(git({"rev-parse", "wip/POL-001"}), git({"rev-parse", "main"}));
  EXPECT_FALSE(fs::exists(repo_.path() / "POL-001.md"));
}

TEST_F(SignedCommits, CreateDraftBranchFromAnotherDraftSwitchesToTheReleasedTreeFirst) {
  auto repo = open();
  ASSERT_TRUE(create_draft_branch(repo.get(), "PRO-001", "first", {}, "Create PRO-001\n", "Ann", key_));
  ASSERT_TRUE(fs::exists(repo_.path() / "PRO-001.md"));

  auto second = create_draft_branch(repo.get(), "PRO-002", "second", {}, "Create PRO-002\n", "Ann", key_);
  ASSERT_TRUE(second) << second.error().detail;
  // PRO-001.md exists on its own draft branch and not on main, so its absence shows that the
  // working folder went through main's tree before the second document was added.
  EXPECT_FALSE(fs::exists(repo_.path() / "PRO-001.md"));
  EXPECT_EQ(git({"rev-parse", "wip/PRO-002^"}), git({"rev-parse", "main"}));
  // The index moved with the working folder and took the new document: git finds nothing to stage.
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  // write-tree turns the current index into a tree and prints its id. Equality with HEAD's tree
  // shows that the index holds exactly what was committed.
  EXPECT_EQ(git({"rev-parse", "HEAD^{tree}"}), git({"write-tree"}));
  expect_verified_and_clean("wip/PRO-002");

  // An uncommitted change that the switch would overwrite fails the call after the branch exists.
  write_file(repo_.path() / "PRO-002.md", "edited, not saved");
  auto conflict = create_draft_branch(repo.get(), "PRO-003", "third", {}, "Create PRO-003\n", "Ann", key_);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, CoreErrorCode::git_failed);
  // A failed switch leaves the new branch behind at main's tip, without a draft commit, while HEAD
  // and the edited file stay as they were. Callers cannot take an error to mean that no branch was
  // made.
  EXPECT_EQ(git({"rev-parse", "wip/PRO-003"}), git({"rev-parse", "main"}));
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/wip/PRO-002");
  EXPECT_EQ(read_file(repo_.path() / "PRO-002.md"), "edited, not saved");
  // A lock file left over from the failed switch would make later git commands that write the
  // index refuse to run.
  EXPECT_FALSE(fs::exists(repo_.path() / ".git" / "index.lock"));
  EXPECT_EQ(git({"status", "--porcelain"}), " M PRO-002.md");
}

// The draft's tree is what the index holds after staging, whatever else was staged before:
// changed, added and removed files, and a file replaced by a folder.
TEST_F(SignedCommits, CreateDraftBranchCommitsExactlyTheIndex) {
  const std::vector<std::pair<std::string, std::function<void(const GitRepo&)>>> setups = {
      {"nothing staged", [](const GitRepo&) {}},
      {"staged edits",
       [](const GitRepo& repo) {
         write_file(repo.path() / "README.md", "# QMS, edited\n");
         write_file(repo.path() / "notes" / "new.txt", "new\n");
         repo.git({"add", "README.md", "notes/new.txt"});
         repo.git({"rm", "-q", "sub/old.md"});
       }},
      {"file replaced by a folder",
       [](const GitRepo& repo) {
         // git rm takes docs out of both the index and the working folder. The file has to go
         // first, since a folder of the same name cannot be created while it exists.
         repo.git({"rm", "-q", "docs"});
         write_file(repo.path() / "docs" / "a.md", "a\n");
         repo.git({"add", "docs/a.md"});
       }},
  };
  // Both files must be on main before the loop, because the setups remove or replace them, and
  // each round returns to main's tree.
  repo_.commit_file("sub/old.md", "old\n", "old");
  repo_.commit_file("docs", "a file\n", "docs");
  const std::vector<AssetFile> files = {{"assets/deeper/source.docx", "docx"}};
  for (const auto& [name, setup] : setups) {
    setup(repo_);
    auto repo = open();
    auto ref = create_draft_branch(repo.get(), "POL-001", "---\ndoc_id: POL-001\n---\n", files, "Create\n", "Ann",
                                   key_);
    ASSERT_TRUE(ref) << name << ": " << ref.error().detail;
    EXPECT_EQ(git({"rev-parse", "HEAD^{tree}"}), git({"write-tree"})) << name;
    EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "") << name;
    expect_verified_and_clean("wip/POL-001");
    // The rounds share one repository, so each must end as it began. HEAD has to leave the draft
    // before the branch can be deleted, and without the deletion the next round would be refused
    // for an existing branch. The clean step then removes untracked leftovers.
    git({"checkout", "-q", "-f", "main"});
    git({"branch", "-q", "-D", "wip/POL-001"});
    git({"clean", "-q", "-fd"});
  }
}

TEST(CreateDraftBranch, StartsFromMasterElseFromHead) {
  // master stands in when there is no main. trunk is neither name, so main_branch_name fails with
  // not_in_git_repo even though the repository exists, and the draft still starts, from HEAD.
  for (const std::string initial : {"master", "trunk"}) {
    test::TempDir dir;
    const std::string path = dir.path().string();
    ASSERT_EQ(run({"git", "init", "-q", "-b", initial, path}).exit_code, 0);
    for (const auto& config : {std::vector<std::string>{"user.name", "T"}, {"user.email", "t@example.com"}}) {
      run({"git", "-C", path, "config", config[0], config[1]});
    }
    write_file(dir / "a.txt", "a");
    run({"git", "-C", path, "add", "a.txt"});
    ASSERT_EQ(run({"git", "-C", path, "commit", "-q", "-m", "first"}).exit_code, 0);
    const std::string start = trimmed(run({"git", "-C", path, "rev-parse", "HEAD"}).out);

    auto repo = open_repository(dir.path());
    ASSERT_TRUE(repo);
    if (initial == "master") {
      EXPECT_EQ(main_branch_name(repo->get()).value(), "master");
    } else {
      auto name = main_branch_name(repo->get());
      ASSERT_FALSE(name);
      EXPECT_EQ(name.error().code, CoreErrorCode::not_in_git_repo);
    }
    auto ref = create_draft_branch(repo->get(), "SPEC-001", "spec", {}, "Create SPEC-001\n", "Ann", generate_device_key());
    ASSERT_TRUE(ref) << initial << ": " << ref.error().detail;
    EXPECT_EQ(trimmed(run({"git", "-C", path, "rev-parse", "wip/SPEC-001^"}).out), start) << initial;
  }
}

TEST_F(SignedCommits, CreateDraftBranchRefusesPathsThatLeaveTheWorkingFolder) {
  auto repo = open();
  for (const std::string id : {"../POL-001", "POL/001", "", ".."}) {
    auto ref = create_draft_branch(repo.get(), id, "x", {}, "m\n", "Ann", key_);
    ASSERT_FALSE(ref) << id;
    EXPECT_EQ(ref.error().code, CoreErrorCode::invalid_path) << id;
  }
  for (const std::string path : {"../outside.png", "/tmp/outside.png", "assets/../../x", "assets//x", ".git/hooks/post-checkout", "assets/.GIT/x"}) {
    const std::vector<AssetFile> files = {{path, "x"}};
    auto ref = create_draft_branch(repo.get(), "POL-009", "x", files, "m\n", "Ann", key_);
    ASSERT_FALSE(ref) << path;
    EXPECT_EQ(ref.error().code, CoreErrorCode::invalid_path) << path;
  }
  // All ten refusals above must come before the branch is created; otherwise a wip branch would
  // remain from at least one of them.
  EXPECT_EQ(git({"branch", "--list", "wip/*"}), "");
  EXPECT_FALSE(fs::exists(repo_.path() / ".git" / "hooks" / "post-checkout"));

  // A folder of the repository that links elsewhere is not followed.
  test::TempDir outside;
  // The link is committed, so it is part of main's tree and the working folder is unmodified. The
  // path assets/x.png looks harmless as text, so the refusal has to come from looking at what
  // assets is on disk.
  fs::create_directory_symlink(outside.path(), repo_.path() / "assets");
  git({"add", "assets"});
  git({"commit", "-q", "-m", "link"});
  const std::vector<AssetFile> files = {{"assets/x.png", "x"}};
  auto linked = create_draft_branch(repo.get(), "POL-010", "x", files, "m\n", "Ann", key_);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, CoreErrorCode::invalid_path);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(SignedCommits, CheckoutBranchFindsLocalBranchesOnly) {
  git({"checkout", "-q", "-b", "wip/POL-001"});
  repo_.commit_file("POL-001.md", "draft\n", "draft");
  git({"checkout", "-q", "main"});
  git({"tag", "v1"});
  // This writes a remote-tracking ref without any remote, so origin/wip/POL-002 resolves for git
  // although no local branch has that name.
  git({"update-ref", "refs/remotes/origin/wip/POL-002", "HEAD"});

  ASSERT_TRUE(checkout_branch(test::open_session(repo_.path()), "wip/POL-001"));
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/wip/POL-001");
  EXPECT_EQ(read_file(repo_.path() / "POL-001.md"), "draft\n");
  ASSERT_TRUE(checkout_branch(test::open_session(repo_.path()), "main"));
  EXPECT_FALSE(fs::exists(repo_.path() / "POL-001.md"));

  test::TempDir elsewhere;
  // Three names that are not local branches, and one folder that is not a repository, all give the
  // same error code. The tag and the remote ref do resolve to commits, so a lookup that accepted
  // any revision would detach HEAD instead of failing.
  for (const auto& [path, name] : std::vector<std::pair<fs::path, std::string>>{
           {repo_.path(), "origin/wip/POL-002"}, {repo_.path(), "v1"}, {repo_.path(), "wip/missing"},
           {elsewhere.path(), "main"}}) {
    auto result = checkout_branch(test::open_session(path), name);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().code, CoreErrorCode::git_failed) << name;
  }
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/main");
}

TEST_F(SignedCommits, CheckoutBranchNeverOverwritesLocalChanges) {
  git({"checkout", "-q", "-b", "wip/POL-001"});
  // README.md now differs between the two branches, so switching has to rewrite it. With an
  // unsaved edit on top, the switch must stop; a file equal on both branches would not have caused
  // a conflict.
  repo_.commit_file("README.md", "# Draft readme\n", "draft");
  git({"checkout", "-q", "main"});
  write_file(repo_.path() / "README.md", "unsaved\n");
  auto result = checkout_branch(test::open_session(repo_.path()), "wip/POL-001");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, CoreErrorCode::git_failed);
  EXPECT_EQ(read_file(repo_.path() / "README.md"), "unsaved\n");
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/main");
}

TEST_F(SignedCommits, MainBranchNameAndCommit) {
  auto repo = open();
  EXPECT_EQ(main_branch_name(repo.get()).value(), "main");
  // With both names present main wins. HEAD then moves to a third branch with a commit of its own,
  // so an answer taken from HEAD would differ from main's tip.
  git({"branch", "master"});
  git({"checkout", "-q", "-b", "other"});
  repo_.commit_file("x.txt", "x", "other work");
  EXPECT_EQ(main_branch_name(repo.get()).value(), "main");
  auto commit = main_branch_commit(repo.get());
  ASSERT_TRUE(commit);
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, git_commit_id(commit->get()));
  EXPECT_EQ(hex, git({"rev-parse", "main"}));
}

}  // namespace
}  // namespace tarvo::core
