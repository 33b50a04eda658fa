// Two devices syncing one QMS through a real company remote (git http-backend behind loopback
// HTTPS): releases, released drafts cleaned up, the team-comment merge, divergence left alone,
// and the fast-forward's safety. git judges the result: ls-remote, verify-commit, fsck --strict.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "features/remote/credential.hpp"
#include "features/remote/operations.hpp"
#include "features/remote/origin.hpp"
#include "features/remote/transport.hpp"
#include "features/review/comments.hpp"
#include "features/sync/comment_merge.hpp"
#include "features/sync/released_drafts.hpp"
#include "features/sync/sync.hpp"
#include "base/sha.hpp"
#include "content/comment/comment.hpp"
#include "git/commits.hpp"
#include "trust/chain/company_changes.hpp"
#include "trust/chain/roster_commits.hpp"
#include "trust/signing/release_record.hpp"
#include "trust/chain/verify_release.hpp"
#include "support/signing_tools.hpp"
#include "support/company_repo.hpp"
#include "support/https_remote.hpp"
#include "support/lifecycle_repo.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::HttpsRemote;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAre;

// The token the fixture's remote accepts at first and device A connects with. One test makes the
// remote accept another token, and another checks that this text never reaches the log.
constexpr const char* kToken = "tok-initial";

using test::trimmed;

std::string git_text(const fs::path& repo, const std::vector<std::string>& args) {
  // Cutting the final line feed lets an id or a branch name be compared directly or built into the
  // next command.
  return trimmed(test::git_in(repo, args));
}

// Device B: a clone of the company repository with its own credential store and device key
// (Bo's, whom device A put in the roster).
struct CloneDevice {
  // The order of these members matters: `repo` is built from `dir`, and `credentials` and
  // `keyring` are both built on `store`, so each must be declared after what it uses.
  test::TempDir dir;
  fs::path repo = dir / "qms";
  MemoryCredentialStore store;
  RemoteCredentials credentials{store};
  DeviceKeyring keyring{store};

  CloneDevice(const HttpsRemote& remote, const test::Person& person) {
    const SecretString key = openssh_private_key_text(person.key);
    // The key is stored before the clone and the first sync, so the keyring finds Bo's key, which
    // the roster lists, when it needs one to sign with.
    EXPECT_TRUE(store.write(kCredentialService, kDeviceKeyAccount, key.view()));
    auto cloned = clone_company_repository(remote.url(), HttpsRemote::kUser, kToken, repo, credentials);
    EXPECT_TRUE(cloned) << cloned.error().detail;
    // The identity for commits a test makes on this device with plain git. Commits by the core
    // carry their own e-mail, as the merge test checks.
    test::git_in(repo, {"config", "user.name", "Bo"});
    test::git_in(repo, {"config", "user.email", "bo@example.com"});
  }
  Result<SyncOutcome> sync() { return sync_with_company_remote(repo, credentials, keyring); }
  std::string git(const std::vector<std::string>& args) const { return git_text(repo, args); }
};

Result<CommentEntry> comment(const fs::path& repo, DeviceKeyring& keyring, const std::string& doc_id,
                             const std::string& text) {
  // The date is fixed, so it says nothing about the order of comments. The result is handed back
  // unchecked for the test to assert on, and the given keyring decides which device signs.
  return create_comment(test::open_session(repo), NewComment{doc_id, "comment", text, "2024-03-02"}, keyring);
}

// Each test gets a fresh fixture, so the remote, device A and their keys are never shared between
// tests. Device B is not part of it: tests that need one clone it after `publish`, because a clone
// needs something on the remote.
class SyncOverHttps : public testing::Test {
 protected:
  void SetUp() override {
    (void)test::test_ca_file();
    // Sets default limits before every test, so limits set by an earlier test in the same process
    // don't carry over.
    set_network_limits(NetworkLimits{});
  }
  void TearDown() override {
    // Runs even when an ASSERT ended the test early, so the remote's and A's objects are checked
    // each time. A test that uses device B checks that repository itself.
    remote.expect_fsck();
    test::expect_fsck_strict(a.path());
  }

  // Device A has released PRO-002, has the draft POL-001, and has synced once.
  void publish() {
    // PRO-002 is released before POL-001 is started, so the second draft branches off a main that
    // already holds a release. Afterwards A stands on wip/POL-001, which is why several tests
    // check out main first.
    a.start_draft("PRO-002", test::draft_text("PRO-002", "0.1", "# Procedure\n\nSteps.\n"));
    ASSERT_TRUE(a.release("PRO-002"));
    a.start_draft("POL-001", test::draft_text("POL-001", "0.1", "# Policy\n\nWe care.\n"));
    ASSERT_TRUE(connect_company_remote(test::open_session(a.path()), remote.url(), HttpsRemote::kUser, kToken, a_credentials));
    auto first = sync_a();
    ASSERT_TRUE(first) << first.error().detail;
    // The order is part of the check: main, then drafts, then release tags. There is no
    // wip/PRO-002, because the release already removed that draft.
    EXPECT_THAT(first->pushed, ElementsAre("main", "wip/POL-001", "release/PRO-002/1.0"));
  }
  // Uses two separate stores: `a_credentials` holds the remote's credential, while A's device key
  // lives in the keyring of the test repository.
  Result<SyncOutcome> sync_a() { return sync_with_company_remote(a.path(), a_credentials, a.keyring()); }

  // Declared in order of use: `bo` must exist before `a`, whose set-up takes him as a further
  // person, and `a_store` before the credentials built on it.
  HttpsRemote remote{kToken};
  test::Person bo = test::make_person("Bo", "approver");
  test::LifecycleRepo a{"admin", {bo}};
  MemoryCredentialStore a_store;
  RemoteCredentials a_credentials{a_store};
};

// Both devices add to main before either syncs. A goes first and simply pushes; B then finds a
// main that forked from its own only by comments on its side, merges and pushes; A's second sync
// fast-forwards to that merge.
TEST_F(SyncOverHttps, TwoDevicesEndOnOneMainWithBothComments) {
  publish();
  CloneDevice b(remote, bo);
  b.git({"branch", "wip/POL-001", "origin/wip/POL-001"});  // B looked at A's draft

  // A releases POL-001 and comments on it; B comments on PRO-002 and starts SPEC-003.
  ASSERT_TRUE(a.release("POL-001"));
  ASSERT_TRUE(comment(a.path(), a.keyring(), "POL-001", "Clear and short."));
  // This comment moves B's main while A's main moves by a release and a comment, so neither is an
  // ancestor of the other and a fast-forward is impossible for B.
  ASSERT_TRUE(comment(b.repo, b.keyring, "PRO-002", "Step 3 needs an owner."));
  auto opened = open_repository(b.repo);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(create_draft_branch(opened->get(), "SPEC-003", test::draft_text("SPEC-003", "0.1", "# Spec\n"), {},
                                  "Create SPEC-003\n", "Bo", bo.key));
  // Gives up this handle on B's repository before the syncs open it themselves.
  opened->reset();

  auto synced_a = sync_a();
  ASSERT_TRUE(synced_a) << synced_a.error().detail;
  EXPECT_THAT(synced_a->cleaned, ElementsAre("wip/POL-001"));  // only on the remote: A's release removed its own
  // The removed draft is reported under `cleaned` only; `pushed` names what was sent, not what was
  // deleted.
  EXPECT_THAT(synced_a->pushed, ElementsAre("main", "release/POL-001/1.0"));
  EXPECT_FALSE(synced_a->main_diverged);
  EXPECT_THAT(remote.ls_remote(), Not(HasSubstr("refs/heads/wip/POL-001")));

  auto synced_b = b.sync();
  ASSERT_TRUE(synced_b) << synced_b.error().detail;
  // The branch has already left the remote through A's sync, so what goes here is B's local copy,
  // as the branch list below confirms.
  EXPECT_THAT(synced_b->cleaned, ElementsAre("wip/POL-001"));
  EXPECT_TRUE(synced_b->comments_merged);
  EXPECT_FALSE(synced_b->main_diverged);
  // Merging and fast-forwarding exclude each other in this outcome: main moved, but to a new
  // commit of B's.
  EXPECT_FALSE(synced_b->main_fast_forwarded);
  EXPECT_THAT(synced_b->pushed, ElementsAre("main", "wip/SPEC-003"));
  EXPECT_THAT(synced_b->rejected, IsEmpty());
  EXPECT_EQ(b.git({"branch", "--list", "wip/POL-001"}), "");
  EXPECT_EQ(b.git({"log", "-1", "--format=%s%n%an <%ae>%n%P", "main"}),
            "Merge team comments\nBo <no-reply@tarvo.invalid>\n" + b.git({"rev-parse", "main^1"}) + " " +
                b.git({"rev-parse", "main^2"}));
  // The remote's line is the second parent, so B's own main stays the first. `main~1` therefore
  // keeps following B's side.
  EXPECT_EQ(b.git({"rev-parse", "main^2"}), a.git_text({"rev-parse", "main"}));
  // A's release tag came along: its release commit lies on the merge's second line.
  EXPECT_EQ(b.git({"for-each-ref", "refs/tags"}), a.git_text({"for-each-ref", "refs/tags"}));
  // The working folder stays on B's draft; the merge moved only main.
  EXPECT_EQ(b.git({"rev-parse", "--abbrev-ref", "HEAD"}), "wip/SPEC-003");

  auto again_a = sync_a();
  ASSERT_TRUE(again_a) << again_a.error().detail;
  // B's merge has A's main as a parent, so A can move forward without a merge of its own. It has
  // nothing left to send, and both devices end on the same commit id.
  EXPECT_TRUE(again_a->main_fast_forwarded);
  EXPECT_THAT(again_a->pushed, IsEmpty());
  EXPECT_EQ(a.git_text({"rev-parse", "main"}), b.git({"rev-parse", "main"}));
  EXPECT_TRUE(a.verify_commit("main"));  // the merge commit, checked by git against the roster
  auto comments = load_comments(test::open_session(a.path()));
  ASSERT_TRUE(comments);
  // One comment from each device: none was lost in the merge and none was doubled.
  ASSERT_EQ(comments->size(), 2u);
  EXPECT_EQ(a.git_text({"status", "--porcelain", "--untracked-files=all"}), "");

  const std::string listed = remote.ls_remote();
  // `ls-remote` prints the id, a tab and the reference name, so this matches the exact commit and
  // not just the branch's presence.
  EXPECT_THAT(listed, HasSubstr(b.git({"rev-parse", "main"}) + "\trefs/heads/main"));
  EXPECT_THAT(listed, HasSubstr("refs/heads/wip/SPEC-003"));
  EXPECT_THAT(listed, Not(HasSubstr("refs/heads/wip/POL-001")));
  test::expect_fsck_strict(b.repo);
}

// Each drafted document's releases are found among the tags of all of them: two drafts released
// together both leave the device that only looked at them.
TEST_F(SyncOverHttps, TwoDraftsReleasedTogetherAreBothRemoved) {
  publish();
  a.start_draft("SPEC-003", test::draft_text("SPEC-003", "0.1", "# Spec\n"));
  // Sends the second draft out before B clones, so B's clone finds both drafts on the remote.
  auto second = sync_a();
  ASSERT_TRUE(second) << second.error().detail;
  CloneDevice b(remote, bo);
  b.git({"branch", "wip/POL-001", "origin/wip/POL-001"});
  // Local branches at the same commits as the remote drafts, without work of B's own on them.
  b.git({"branch", "wip/SPEC-003", "origin/wip/SPEC-003"});
  // The list holds C strings; taking each as a `std::string` makes `"wip/" + id` a string
  // concatenation.
  for (const std::string id : {"SPEC-003", "POL-001"}) {
    // Checks out the draft about to be released, the state in which `start_draft` would have left
    // it, because only one of the two can be current.
    a.git_text({"checkout", "-q", "wip/" + id});
    const auto release = a.release(id);
    ASSERT_TRUE(release) << release.error().detail;
  }
  auto released = sync_a();
  ASSERT_TRUE(released) << released.error().detail;

  auto synced_b = b.sync();
  ASSERT_TRUE(synced_b) << synced_b.error().detail;
  // Compared without order: only that both drafts go is checked here, not which goes first.
  EXPECT_THAT(synced_b->cleaned, UnorderedElementsAre("wip/POL-001", "wip/SPEC-003"));
  EXPECT_EQ(b.git({"branch", "--list", "wip/*"}), "");
}

TEST_F(SyncOverHttps, ADivergenceOutsideTheCommentsFolderChangesNothing) {
  publish();
  CloneDevice b(remote, bo);
  a.git({"checkout", "-q", "main"});
  a.commit_file("notes.txt", "Notes of A\n", "A's notes");
  // Puts A's version of notes.txt on the remote before B commits its own, so the two mains fork
  // over the same file.
  ASSERT_TRUE(sync_a());
  // B comments and also changes a file outside the comments folder.
  ASSERT_TRUE(comment(b.repo, b.keyring, "PRO-002", "A question."));
  test::write_file(b.repo / "notes.txt", "Notes of B\n");
  b.git({"add", "notes.txt"});
  // Without this commit B's main would differ only by a comment and could be merged. A single
  // change outside the comments folder is enough to rule that out.
  b.git({"commit", "-q", "-m", "B's notes"});
  // Both mains are noted before the sync, so the checks below can show that neither side moved.
  const std::string b_main = b.git({"rev-parse", "main"});
  const std::string remote_main = remote.bare_git({"rev-parse", "main"});

  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
  // The sync itself succeeds and reports the fork as an outcome, not as an error. Nothing is
  // pushed, not even B's comment, since it sits on the forked main.
  EXPECT_TRUE(synced->main_diverged);
  EXPECT_FALSE(synced->comments_merged);
  EXPECT_THAT(synced->pushed, IsEmpty());
  EXPECT_EQ(b.git({"rev-parse", "main"}), b_main);
  EXPECT_EQ(remote.bare_git({"rev-parse", "main"}), remote_main);
  EXPECT_EQ(test::read_file(b.repo / "notes.txt"), "Notes of B\n");
  test::expect_fsck_strict(b.repo);
}

TEST_F(SyncOverHttps, FastForwardNeverOverwritesALocalChange) {
  publish();
  CloneDevice b(remote, bo);
  a.git({"checkout", "-q", "main"});
  a.commit_file("README.txt", "Read me first\n", "readme");
  ASSERT_TRUE(sync_a());
  // Brings B to the first README, so the next change by A is a pure fast-forward for B and only
  // the unsaved edit stands in its way.
  ASSERT_TRUE(b.sync());

  a.commit_file("README.txt", "New readme\n", "readme");
  ASSERT_TRUE(sync_a());
  test::write_file(b.repo / "README.txt", "unsaved edit\n");
  const std::string before = b.git({"rev-parse", "main"});
  auto refused = b.sync();
  // An edited file that the new main would replace makes the whole step fail. Both the reference
  // and the file are checked, because moving main alone would leave a working folder that no
  // longer matches it.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, CoreErrorCode::git_failed);
  EXPECT_EQ(b.git({"rev-parse", "main"}), before);
  EXPECT_EQ(test::read_file(b.repo / "README.txt"), "unsaved edit\n");

  test::write_file(b.repo / "README.txt", "Read me first\n");  // the edit undone: the next sync moves main
  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
  EXPECT_TRUE(synced->main_fast_forwarded);
  EXPECT_EQ(test::read_file(b.repo / "README.txt"), "New readme\n");
  EXPECT_EQ(b.git({"status", "--porcelain"}), "");
  // Reads the newest reflog message of main, which shows that main moved through the fast-forward
  // and not through some other update of the reference.
  EXPECT_EQ(b.git({"reflog", "-1", "--format=%gs", "main"}), std::string(kFastForwardReflog));
}

TEST_F(SyncOverHttps, ADraftIsRemovedOnlyForAReleaseRecordThatVerifies) {
  publish();
  CloneDevice b(remote, bo);
  b.git({"branch", "wip/POL-001", "origin/wip/POL-001"});
  // A forged tag: a record naming the draft's tip, signed by a key nobody put in the roster.
  const std::string tip = b.git({"rev-parse", "wip/POL-001"});
  // Serves only to compose the record: `sign_release` hashes a document file in its own
  // repository, so the text is written there and B's working folder stays untouched.
  test::ReleaseRepo forge;
  const test::Person mallory = test::make_person("Mallory", "admin");
  test::write_file(forge.doc_path("POL-001"), test::document_text("POL-001", "1.0", "# Policy\n"));
  // The record names the draft's real tip, so a check that only compared the tip would take the
  // draft as released. The signature is by a key missing from the roster.
  const std::string record = forge.sign_release(mallory, "POL-001", "1.0", test::kMarch1Noon, {}, tip);
  const fs::path message = b.dir / "message";
  test::write_file(message, record);
  b.git({"tag", "-a", "--cleanup=verbatim", "-F", message.string(), "release/POL-001/1.0", "main"});

  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
  // The draft must survive in both places: B's branch keeps its tip and the remote keeps its
  // branch.
  EXPECT_THAT(synced->cleaned, IsEmpty());
  EXPECT_EQ(b.git({"rev-parse", "wip/POL-001"}), tip);
  EXPECT_THAT(remote.ls_remote(), HasSubstr("refs/heads/wip/POL-001"));
  // The forged tag is not the company's either: the remote lacks it, so it goes out, and the
  // verification of anything that reads it judges it as forged.
  EXPECT_THAT(synced->pushed, ElementsAre("release/POL-001/1.0"));
}

TEST_F(SyncOverHttps, NoCredentialOrNoOriginIsNoRemote) {
  MemoryCredentialStore empty_store;
  RemoteCredentials none{empty_store};
  test::TempDir not_a_repo;
  // The folder is no repository either, yet the answer is `no_remote`: the missing credential
  // decides before the folder does.
  auto without = sync_with_company_remote(not_a_repo.path(), none, a.keyring());
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().code, CoreErrorCode::no_remote);

  // `publish` was not called, so A has no origin. With a credential in place the same error code
  // now stands for the missing origin.
  ASSERT_TRUE(a_credentials.save(Credential(HttpsRemote::kUser, kToken)));
  auto no_origin = sync_a();
  ASSERT_FALSE(no_origin);
  EXPECT_EQ(no_origin.error().code, CoreErrorCode::no_remote);

  // The same folder as in the first case, but with a credential stored: now the failure to open a
  // repository comes through as `git_failed`.
  auto outside = sync_with_company_remote(not_a_repo.path(), a_credentials, a.keyring());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().code, CoreErrorCode::git_failed);
}

TEST_F(SyncOverHttps, ARefusedCredentialIsRemoteAuthAndChangesNothing) {
  publish();
  // The remote now wants another token, while A's store still holds the one it connected with.
  remote.accept_token("tok-rotated");
  a.git({"checkout", "-q", "main"});
  // Gives A something to push, so an unchanged result can't come from there being nothing to do.
  a.commit_file("notes.txt", "changed\n", "notes");
  const std::string refs_before = a.git({"for-each-ref"});
  auto refused = sync_a();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, CoreErrorCode::remote_auth);
  // Lists all references, tracking branches and tags included, so even a partial fetch would show
  // up.
  EXPECT_EQ(a.git({"for-each-ref"}), refs_before);
}

// Anyone who holds the shared repository credential, working with plain git over HTTPS.
class ThirdParty {
 public:
  explicit ThirdParty(const HttpsRemote& remote) : remote_(remote) {
    // Clones with the git command and not through the core, so none of the core's checks apply to
    // what this party commits and pushes.
    remote_.git_over_https(dir_.path(), {"clone", "-q", remote_.url(), repo_.string()});
    git({"config", "user.name", "Mallory"});
    git({"config", "user.email", "mallory@example.com"});
    // Keeps a user-wide signing setting from signing these commits; where a signature is wanted,
    // `commit` asks for it explicitly.
    git({"config", "commit.gpgsign", "false"});
  }
  std::string git(const std::vector<std::string>& args) const { return git_text(repo_, args); }
  const fs::path& repo() const { return repo_; }
  // Writes (or, without bytes, removes) a file and commits it unsigned, or signed with an SSH
  // key file through git's own signing; answers the commit.
  std::string commit(const std::string& path, const std::optional<std::string>& bytes, const std::string& message,
                     const fs::path* signing_key = nullptr) {
    // Three forms are possible: new bytes are written and staged, no bytes means the file is
    // removed, and a removal stages itself through `git rm`.
    if (bytes) {
      // Needed for paths in folders the clone doesn't have yet, such as the comments of a document
      // nobody has commented on, because git doesn't keep empty folders.
      fs::create_directories((repo_ / path).parent_path());
      test::write_file(repo_ / path, *bytes);
      git({"add", "--", path});
    } else {
      git({"rm", "-q", "--", path});
    }
    if (signing_key) {
      // The key and the SSH format are passed for this one commit, so a later call without a key
      // is unsigned again.
      git({"-c", "gpg.format=ssh", "-c", "user.signingkey=" + signing_key->string(), "commit", "-q", "-S", "-m", message});
    } else {
      git({"commit", "-q", "-m", message});
    }
    // Tests compare this id with the first commit the chain refuses, so it must be read right
    // after the commit, while HEAD still points to it.
    return git({"rev-parse", "HEAD"});
  }
  // Takes refspecs in git's own notation: "main" pushes a branch, "side:refs/heads/wip/PRO-002"
  // pushes it under another name, and a leading "+" forces the update.
  void push(const std::vector<std::string>& refs) const {
    std::vector<std::string> args{"push", "-q", "origin"};
    args.insert(args.end(), refs.begin(), refs.end());
    remote_.git_over_https(repo_, args);
  }

 private:
  const HttpsRemote& remote_;
  test::TempDir dir_;
  fs::path repo_ = dir_ / "work";
};

std::string roster_with(const fs::path& repo, const Signer& extra) {
  // Goes through the core's own reader and writer, so the result is a well-formed roster. What the
  // chain objects to is then who committed it, not its format.
  auto roster = parse_roster(test::read_file(repo / ".tarvo-signers.json")).value();
  roster.push_back(extra);
  return write_signers_json(roster).value();
}

VerificationStatus verdict_of(const fs::path& document) {
  auto report = verify_release(test::open_session(document), document);
  // A failed verification is recorded as a test failure here, so the `no_release` returned in its
  // place can't let a test that expects `no_release` pass.
  EXPECT_TRUE(report) << report.error().detail;
  return report ? report->status : VerificationStatus::no_release;
}

// What a refused sync must leave as it was: branches, HEAD and the working folder.
std::string local_state(const fs::path& repo) {
  // Covers only refs/heads, because a refused sync has still fetched and may have moved tracking
  // branches. `TestRepo::state` is stricter and lists every reference.
  return git_text(repo, {"for-each-ref", "--format=%(refname) %(objectname)", "refs/heads"}) + "\n" +
         git_text(repo, {"rev-parse", "HEAD"}) + "\n" + git_text(repo, {"status", "--porcelain", "--untracked-files=all"});
}

// Anyone with the team's git token can push to main. What the chain refuses counts for
// nothing: the sync takes the remote's main, puts the refused changes back with one signed
// commit and pushes it, so the team converges; genuine releases verify throughout.
TEST_F(SyncOverHttps, AThirdPartysCommitsOnMainAreContainedAndPutBack) {
  publish();
  const test::Person mallory = test::make_person("Mallory", "admin");
  test::TempDir keys;
  // A real SSH key pair, so git can make a well-formed signature with it; the key just isn't in
  // the roster.
  const auto stranger_key = test::ssh_keygen_ed25519(keys.path(), "stranger", "stranger@example.com");
  // Commit, roster and document are noted before the first round, both to compare with after each
  // sync and to reset to at its end.
  const std::string genuine_main = trimmed(remote.bare_git({"rev-parse", "main"}));
  const std::string genuine_roster = test::read_file(a.path() / ".tarvo-signers.json");
  const std::string genuine_document = test::read_file(a.path() / "PRO-002.md");
  // After `publish` A stands on the POL-001 draft. The checks read files from the working folder,
  // so main must be the branch checked out.
  a.git({"checkout", "-q", "main"});
  ASSERT_EQ(verdict_of(a.path() / "PRO-002.md"), VerificationStatus::verified);

  struct Attack {
    const char* name;
    std::function<std::string(ThirdParty&)> push;  // answers the first commit that must be refused
    std::vector<std::string> gone;                 // paths it added, which must be gone again
  };
  // The path is built from the same date, author and text as the comment stored in the last case,
  // so the file is named just as a real comment of Bo's would be.
  const std::string bo_comment = std::string(kCommentsFolder) + "/PRO-002/" +
                                 comment_file_name("2024-03-05", "Bo", "Approved by me.");
  const std::vector<Attack> attacks = {
      {"a stranger made admin, then a document",
       [&](ThirdParty& m) {
         // Returns the roster commit and not the later document. The stranger's document must not
         // count either, although the roster just before it names her as admin.
         const std::string first = m.commit(".tarvo-signers.json", roster_with(m.repo(), mallory.entry), "roster");
         m.commit("POL-009.md", test::document_text("POL-009", "1.0", "# Ours\n"), "Release POL-009 v1.0");
         return first;
       },
       {"POL-009.md"}},
      {"a released document removed", [&](ThirdParty& m) { return m.commit("PRO-002.md", std::nullopt, "cleanup"); }, {}},
      {"a released document changed by a key outside the roster",
       [&](ThirdParty& m) {
         return m.commit("PRO-002.md", test::document_text("PRO-002", "1.0", "# Procedure\n\nNo steps.\n"), "edit",
                         &stranger_key.private_key);
       },
       {}},
      {"a comment in Bo's name",
       [&](ThirdParty& m) {
         // The comment's fields are filled and serialized as usual; what it lacks is a signature
         // by Bo, since the commit is unsigned.
         StoredComment comment;
         comment.doc_id = "PRO-002";
         comment.kind = "comment";
         comment.text = "Approved by me.";
         comment.author = "Bo";
         comment.created = "2024-03-05";
         return m.commit(bo_comment, serialize_stored_comment(comment).value(), "Comment on PRO-002");
       },
       {bo_comment}},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    // A new clone per round, taken after the previous round's clean-up, so each case builds on the
    // original main.
    ThirdParty mallory_device(remote);
    const std::string first_bad = attack.push(mallory_device);
    mallory_device.push({"main"});
    const std::string pushed = trimmed(remote.bare_git({"rev-parse", "main"}));
    auto synced = sync_a();
    ASSERT_TRUE(synced) << synced.error().detail;
    // `main_refused` stays empty although commits were refused: the remote's main is taken as a
    // whole and only the effect of the bad commits is undone.
    EXPECT_FALSE(synced->main_refused);
    EXPECT_TRUE(synced->main_fast_forwarded);
    // ASSERT, because the next lines read the commit id out of the optional.
    ASSERT_TRUE(synced->put_back);
    EXPECT_EQ(a.git_text({"rev-parse", "main"}), *synced->put_back);
    // The pushed commits stay in the history, and the putting back is one commit on top. The
    // remote's main therefore only moves forward, and no force push is needed.
    EXPECT_EQ(a.git_text({"rev-parse", "main~1"}), pushed);
    EXPECT_EQ(a.git_text({"log", "-1", "--format=%s", "main"}), "Put back refused changes");
    EXPECT_EQ(trimmed(remote.bare_git({"rev-parse", "main"})), *synced->put_back) << "pushed for the team";
    // Runs the chain check again on the result, independent of what the sync reported. The opened
    // repository is a temporary that lives until the end of this statement, long enough for the
    // check.
    const ChainVerdict chain = check_main_chain(open_repository(a.path()).value().get()).value();
    ASSERT_FALSE(chain.refused.empty());
    // The first entry must be the earliest bad commit. In the roster case two commits were pushed,
    // and this one must be the roster change.
    EXPECT_EQ(chain.refused.front().commit, first_bad) << chain.refused.front().reason;
    // The commit that puts things back must pass the chain itself, or the next device would undo
    // it in turn.
    EXPECT_FALSE(chain.is_refused(*synced->put_back));
    EXPECT_TRUE(chain.displaced.empty());
    EXPECT_EQ(test::read_file(a.path() / ".tarvo-signers.json"), genuine_roster);
    EXPECT_EQ(test::read_file(a.path() / "PRO-002.md"), genuine_document);
    // Comparing the roster and PRO-002 covers changed and removed files; files that were added
    // need this separate check.
    for (const std::string& path : attack.gone) EXPECT_FALSE(fs::exists(a.path() / path)) << path;
    EXPECT_EQ(a.git_text({"status", "--porcelain"}), "");
    EXPECT_EQ(verdict_of(a.path() / "PRO-002.md"), VerificationStatus::verified);
    test::expect_fsck_strict(a.path());
    // Sets the remote and then A back to the original main, since otherwise the next round would
    // start from a history with a put-back commit in it.
    remote.bare_git({"update-ref", "refs/heads/main", genuine_main});
    a.git({"reset", "-q", "--hard", genuine_main});
  }

  // A history rewritten from another first commit is refused whole.
  ThirdParty rewriter(remote);
  // An orphan branch has no parent, and clearing the index keeps the old files out of its first
  // commit. That gives a history sharing no commit with the company's main.
  rewriter.git({"checkout", "-q", "--orphan", "other"});
  rewriter.git({"rm", "-q", "-r", "--cached", "."});
  const std::string other_root = rewriter.commit("notes.txt", std::string("new start\n"), "Start over");
  // The "+" is needed because this main doesn't descend from the old one, so git would reject a
  // plain push.
  rewriter.push({"+other:main"});
  const std::string before = local_state(a.path());
  auto rewritten = sync_a();
  ASSERT_TRUE(rewritten) << rewritten.error().detail;
  // Here `main_refused` is set, unlike in the rounds above: without a common first commit there is
  // nothing to put back onto, so A keeps its main, HEAD and files.
  ASSERT_TRUE(rewritten->main_refused);
  EXPECT_EQ(rewritten->main_refused->commit, other_root);
  EXPECT_FALSE(rewritten->put_back);
  EXPECT_EQ(local_state(a.path()), before);
}

TEST_F(SyncOverHttps, AForgedReleaseOfATeammatesDraftRemovesNothing) {
  publish();
  CloneDevice b(remote, bo);
  b.git({"branch", "wip/POL-001", "origin/wip/POL-001"});
  // Read before anything is forged: the record must name exactly this commit, and the end of the
  // test compares both copies of the draft with it.
  const std::string draft_tip = b.git({"rev-parse", "wip/POL-001"});
  // Mallory makes herself admin, "releases" the draft's document and tags it with a record
  // she signed, naming the draft's tip.
  const test::Person mallory = test::make_person("Mallory", "admin");
  ThirdParty m(remote);
  const std::string first_bad = m.commit(".tarvo-signers.json", roster_with(m.repo(), mallory.entry), "roster");
  const std::string text = test::document_text("POL-001", "1.0", "# Policy\n\nWe care.\n");
  m.commit("POL-001.md", text, "Release POL-001 v1.0");
  ReleaseStatement statement;
  statement.doc_id = "POL-001";
  statement.version = "1.0";
  // Hashes the very text committed above, so document, tag and record agree with one another. Only
  // the unsigned commits and the key the genuine roster doesn't list speak against them.
  statement.content_sha256 = sha256_hex(text);
  statement.approver_name = "Mallory";
  statement.approver_role = "admin";
  statement.signed_at = test::kMarch1Noon;
  statement.draft_head = draft_tip;
  const fs::path message = b.dir / "forged-record";
  test::write_file(message, sign_release_record(statement, mallory.key).value());
  // No target is given, so the tag lands on HEAD, her own release commit.
  m.git({"tag", "-a", "--cleanup=verbatim", "-F", message.string(), "release/POL-001/1.0"});
  m.push({"main", "release/POL-001/1.0"});

  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
  // Main is taken with her commits in it, and a further commit undoes them, the same course as for
  // other third-party commits.
  EXPECT_FALSE(synced->main_refused);
  ASSERT_TRUE(synced->put_back) << "her commits count for nothing and are put back";
  const ChainVerdict chain = check_main_chain(open_repository(b.repo).value().get()).value();
  ASSERT_FALSE(chain.refused.empty());
  EXPECT_EQ(chain.refused.front().commit, first_bad);
  // A release counts towards removing a draft only if it holds up under the chain, so neither her
  // tag nor her document costs B the branch.
  EXPECT_THAT(synced->cleaned, IsEmpty());
  EXPECT_EQ(b.git({"tag", "--list", "release/POL-001/*"}), "") << "her tag stays out";
  EXPECT_FALSE(fs::exists(b.repo / "POL-001.md"));
  EXPECT_EQ(b.git({"rev-parse", "wip/POL-001"}), draft_tip);
  // Matches the id and the name together, so a draft moved to another commit would fail as well as
  // a deleted one.
  EXPECT_THAT(remote.ls_remote(), HasSubstr(draft_tip + "\trefs/heads/wip/POL-001"));
  test::expect_fsck_strict(b.repo);
}

std::string signed_record(const DeviceKey& key, const std::string& doc_id, const std::string& version,
                          const std::string& text, const std::string& name) {
  // Leaves draft head and approvals unset and always claims the role admin. Name and key are
  // separate arguments, so the caller decides whether they belong together.
  ReleaseStatement statement;
  statement.doc_id = doc_id;
  statement.version = version;
  // The hash is of the text passed in, which need not be the document at the commit the tag will
  // point to.
  statement.content_sha256 = sha256_hex(text);
  statement.approver_name = name;
  statement.approver_role = "admin";
  statement.signed_at = test::kMarch1Noon;
  return sign_release_record(statement, key).value();
}

// An annotated tag with exactly `message`, made with plain git (replacing a tag of that name).
void plain_git_tag(ThirdParty& m, const std::string& name, const std::string& message, const std::string& target) {
  // The message goes through a file outside the clone, so its bytes reach git unchanged and the
  // clone's status stays clean.
  test::TempDir scratch;
  const fs::path file = scratch / "message";
  test::write_file(file, message);
  // `-f` is needed where the clone already brought a tag of that name, as when the genuine release
  // tag is to be moved.
  m.git({"tag", "-f", "-a", "--cleanup=verbatim", "-F", file.string(), name, target});
}

// The remote's references, to be put back after an attack.
std::map<std::string, std::string> remote_refs(const HttpsRemote& remote) {
  std::map<std::string, std::string> refs;
  std::istringstream lines(remote.bare_git({"for-each-ref", "--format=%(refname) %(objectname)"}));
  for (std::string line; std::getline(lines, line);) {
    // Each line is a name, a space and an id. Reference names can't contain a space, so the first
    // one is the divider.
    const std::size_t space = line.find(' ');
    if (space != std::string::npos) refs[line.substr(0, space)] = line.substr(space + 1);
  }
  return refs;
}

void restore_remote_refs(const HttpsRemote& remote, const std::map<std::string, std::string>& refs) {
  // Removes references that the snapshot doesn't have, then sets those it has. The first loop runs
  // over a fresh listing, so deleting doesn't disturb it.
  for (const auto& [name, id] : remote_refs(remote)) {
    if (!refs.contains(name)) remote.bare_git({"update-ref", "-d", name});
  }
  for (const auto& [name, id] : refs) remote.bare_git({"update-ref", name, id});
}

// Anyone with the shared credential can push tags. A sync (and a clone) takes a remote tag
// only when it names its document's release commit on main as far as the signed chain holds,
// and never over a tag the device has: a stranger's tag can neither hide nor replace a release.
TEST_F(SyncOverHttps, ATagOfTheRemoteIsTakenOnlyForAReleaseOnTheTrustedMain) {
  publish();
  CloneDevice b(remote, bo);
  // What B must still have after every round: one string with all tags and the objects they point
  // to.
  const std::string genuine_tags = b.git({"for-each-ref", "refs/tags"});
  ASSERT_EQ(genuine_tags, a.git_text({"for-each-ref", "refs/tags"}));  // the clone took the genuine tag
  ASSERT_EQ(verdict_of(b.repo / "PRO-002.md"), VerificationStatus::verified);
  const auto genuine_remote = remote_refs(remote);
  const test::Person mallory = test::make_person("Mallory", "admin");
  // Device A's own key, for the cases where the signature is by a roster member and only the tag's
  // place, version or kind is wrong.
  const DeviceKey ada_key = a.keyring().device_signing_key().value();
  // A version above the released 1.0, so a lookup of the newest release would prefer this tag if
  // the device took it.
  const std::string higher = test::document_text("PRO-002", "9.0", "# Procedure\n\nOther steps.\n");
  const std::string released = test::read_file(b.repo / "PRO-002.md");

  struct Attack {
    const char* name;
    const char* tag;           // the tag that must stay out
    // False only for the round that overwrites the genuine tag on the remote; B keeps its copy
    // there, but a new clone has none to fall back on.
    bool remote_keeps_genuine;  // whether a fresh clone still finds the genuine tag
    std::function<void(ThirdParty&)> push;
  };
  const std::vector<Attack> attacks = {
      {"a forged higher version on an unsigned commit beside main", "release/PRO-002/9.0", true,
       [&](ThirdParty& m) {
         m.git({"checkout", "-q", "-b", "side"});
         const std::string commit = m.commit("PRO-002.md", higher, "Release PRO-002 v9.0");
         // The tag sits on a commit of the side branch, which isn't pushed, so only the tag itself
         // leads to that commit.
         plain_git_tag(m, "release/PRO-002/9.0", signed_record(mallory.key, "PRO-002", "9.0", higher, "Mallory"), commit);
         m.push({"refs/tags/release/PRO-002/9.0"});
       }},
      {"the same on a draft branch, whose fetch brings the commit along", "release/PRO-002/9.0", true,
       [&](ThirdParty& m) {
         m.git({"checkout", "-q", "-b", "side"});
         const std::string commit = m.commit("PRO-002.md", higher, "Release PRO-002 v9.0");
         plain_git_tag(m, "release/PRO-002/9.0", signed_record(mallory.key, "PRO-002", "9.0", higher, "Mallory"), commit);
         // Also publishes the side branch as a draft, so the commit reaches B with the fetched
         // branches even when the tag is left out.
         m.push({"side:refs/heads/wip/PRO-002", "refs/tags/release/PRO-002/9.0"});
       }},
      {"the same on main, whose new commit the chain refuses", "release/PRO-002/9.0", true,
       [&](ThirdParty& m) {
         const std::string commit = m.commit("PRO-002.md", higher, "Release PRO-002 v9.0");
         plain_git_tag(m, "release/PRO-002/9.0", signed_record(mallory.key, "PRO-002", "9.0", higher, "Mallory"), commit);
         // This round is the one that moves main, so it is the one where a commit has to be put
         // back.
         m.push({"main", "refs/tags/release/PRO-002/9.0"});
       }},
      {"the genuine tag moved to another commit", "release/PRO-002/1.0", false,
       [&](ThirdParty& m) {
         // After `publish` main's tip is the release commit of PRO-002, so `main~1` lies just
         // before it. The record is signed with A's key over the released text, and only the
         // commit is wrong.
         plain_git_tag(m, "release/PRO-002/1.0", signed_record(ada_key, "PRO-002", "1.0", released, "Ada"), "main~1");
         m.push({"+refs/tags/release/PRO-002/1.0"});
       }},
      {"a genuine document's tag on a commit that is no release", "release/PRO-002/1.1", true,
       [&](ThirdParty& m) {
         plain_git_tag(m, "release/PRO-002/1.1", signed_record(ada_key, "PRO-002", "1.1", released, "Ada"), "main~1");
         m.push({"refs/tags/release/PRO-002/1.1"});
       }},
      {"a higher version on the genuine release commit", "release/PRO-002/9.0", true,
       [&](ThirdParty& m) {
         // Here the commit is right, but the document in it is version 1.0 while tag and record
         // say 9.0.
         plain_git_tag(m, "release/PRO-002/9.0", signed_record(ada_key, "PRO-002", "9.0", released, "Ada"), "main");
         m.push({"refs/tags/release/PRO-002/9.0"});
       }},
      {"a lightweight tag on the genuine release commit", "release/PRO-002/9.0", true,
       [&](ThirdParty& m) {
         // A lightweight tag has no tag object and so no message that could hold a release record.
         m.git({"tag", "release/PRO-002/9.0", "main"});
         m.push({"refs/tags/release/PRO-002/9.0"});
       }},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    {
      // The inner block ends the third party's clone before B syncs; from then on only what was
      // pushed to the remote matters.
      ThirdParty m(remote);
      attack.push(m);
    }
    testing::internal::CaptureStderr();
    auto synced = b.sync();
    // Ends the capture before the first ASSERT, which could leave the test and keep later messages
    // hidden.
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(synced) << synced.error().detail;
    // An exact comparison: no tag added, none lost and none moved.
    EXPECT_EQ(b.git({"for-each-ref", "refs/tags"}), genuine_tags);
    EXPECT_THAT(log, HasSubstr("[tarvo] tags: the company remote's tag " + std::string(attack.tag) + " was not taken: "));
    EXPECT_THAT(log, Not(HasSubstr(kToken)));
    EXPECT_EQ(verdict_of(b.repo / "PRO-002.md"), VerificationStatus::verified);
    // A refused commit on main is taken and put back; anything else leaves main where it was.
    if (synced->put_back) {
      // Compares trees and not commits: putting back adds commits, so the ids differ, but the
      // content must equal that of the genuine main.
      EXPECT_EQ(b.git({"rev-parse", "main^{tree}"}), trimmed(remote.bare_git({"rev-parse", genuine_remote.at("refs/heads/main") + "^{tree}"})));
    } else {
      EXPECT_EQ(b.git({"rev-parse", "main"}), genuine_remote.at("refs/heads/main"));
    }
    test::expect_fsck_strict(b.repo);

    CloneDevice fresh(remote, bo);
    // The clone is made before the references are restored, so it meets the remote as the third
    // party left it. Where the genuine tag was overwritten, it takes no tag at all.
    EXPECT_EQ(fresh.git({"for-each-ref", "refs/tags"}), attack.remote_keeps_genuine ? genuine_tags : "");
    restore_remote_refs(remote, genuine_remote);
    // Takes B back as well, since in the round that pushed to main its own main moved on.
    b.git({"reset", "-q", "--hard", genuine_remote.at("refs/heads/main")});
  }
}

// A teammate's release reaches the other device with its tag, and a tag put in its place on the
// remote does not: the device then lacks the tag until the genuine one is back.
TEST_F(SyncOverHttps, ATeammatesReleaseArrivesWithItsOwnTagOnly) {
  publish();
  CloneDevice b(remote, bo);
  ASSERT_TRUE(a.release("POL-001"));
  ASSERT_TRUE(sync_a());
  // The tag is annotated, so this is the id of the tag object and not of the commit. Restoring it
  // later brings back the original record too.
  const std::string genuine = trimmed(remote.bare_git({"rev-parse", "refs/tags/release/POL-001/1.0"}));

  ThirdParty m(remote);
  const test::Person mallory = test::make_person("Mallory", "admin");
  // Taken from the clone after A's release, so the hash in the forged record matches the released
  // document and the tag points to the right commit. Only the signer differs.
  const std::string text = test::read_file(m.repo() / "POL-001.md");
  plain_git_tag(m, "release/POL-001/1.0", signed_record(mallory.key, "POL-001", "1.0", text, "Mallory"), "main");
  m.push({"+refs/tags/release/POL-001/1.0"});

  auto replaced = b.sync();
  ASSERT_TRUE(replaced) << replaced.error().detail;
  // Commits and tags are judged apart: main moves forward to A's release while the tag beside it
  // is left out.
  EXPECT_TRUE(replaced->main_fast_forwarded);
  EXPECT_EQ(b.git({"tag", "--list", "release/POL-001/*"}), "");
  // The released document is in B's working folder, but without its tag there is no record to
  // check, so the verdict is `no_release` and not `verified`.
  EXPECT_EQ(verdict_of(b.repo / "POL-001.md"), VerificationStatus::no_release);

  // Points the remote's reference at the original tag object again, which is all B's next sync
  // needs to complete the release.
  remote.bare_git({"update-ref", "refs/tags/release/POL-001/1.0", genuine});
  auto restored = b.sync();
  ASSERT_TRUE(restored) << restored.error().detail;
  EXPECT_EQ(b.git({"rev-parse", "refs/tags/release/POL-001/1.0"}), genuine);
  EXPECT_EQ(verdict_of(b.repo / "POL-001.md"), VerificationStatus::verified);
  EXPECT_EQ(b.git({"for-each-ref", "refs/tags"}), a.git_text({"for-each-ref", "refs/tags"}));
  test::expect_fsck_strict(b.repo);
}

// How many connections of each kind `requests` opened (info/refs answered 200, one a
// connection) and how many bodies they posted.
struct Connections {
  // `fetch` and `push` count connections opened, the other two the request bodies sent. A
  // connection without a body means the two sides only compared references.
  int fetch = 0, push = 0, fetch_posts = 0, push_posts = 0;
};

Connections connections_in(const std::vector<std::string>& requests) {
  Connections c;
  for (const std::string& line : requests) {
    // Counts a listing only if its line ends in 200, so a request turned down first and then
    // repeated is one connection. For example, an upload-pack GET ending in 401 and its repeat
    // ending in 200 give `fetch` = 1.
    const bool ok = line.ends_with(" 200");
    // In git's protocol a client fetches from upload-pack and pushes to receive-pack, so the
    // service name tells the direction.
    if (line.starts_with("GET ") && line.find("info/refs?service=git-upload-pack") != std::string::npos && ok) ++c.fetch;
    if (line.starts_with("GET ") && line.find("info/refs?service=git-receive-pack") != std::string::npos && ok) ++c.push;
    // The space after the name marks the end of the path in the request line. Bodies count
    // whatever the answer was.
    if (line.starts_with("POST ") && line.find("/git-upload-pack ") != std::string::npos) ++c.fetch_posts;
    if (line.starts_with("POST ") && line.find("/git-receive-pack ") != std::string::npos) ++c.push_posts;
  }
  return c;
}

std::string joined(const std::vector<std::string>& lines) {
  // Used only for failure messages, to show the requests behind a wrong count.
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// A sync lists the remote once: branches and release tags come on one connection, and a push
// connection is opened only when something is to be sent, as the fetch's listing tells.
TEST_F(SyncOverHttps, ASyncOpensOneConnectionAndPushesOnlyWhatIsNew) {
  publish();
  CloneDevice b(remote, bo);

  // Clears the log right before each sync, so the requests of `publish`, of the clone and of
  // earlier syncs aren't counted.
  remote.clear_requests();
  auto idle = sync_a();
  ASSERT_TRUE(idle) << idle.error().detail;
  EXPECT_THAT(idle->pushed, IsEmpty());
  Connections c = connections_in(remote.requests());
  EXPECT_EQ(c.fetch, 1) << joined(remote.requests());
  EXPECT_EQ(c.fetch_posts, 0) << "nothing was missing, so nothing is negotiated\n" << joined(remote.requests());
  // Neither count can be negative, so a sum of 0 proves that both are 0.
  EXPECT_EQ(c.push + c.push_posts, 0) << joined(remote.requests());

  // A release: main, its tag and the released draft's removal go out on one push connection.
  ASSERT_TRUE(a.release("POL-001"));
  remote.clear_requests();
  auto released = sync_a();
  ASSERT_TRUE(released) << released.error().detail;
  EXPECT_THAT(released->pushed, ElementsAre("main", "release/POL-001/1.0"));
  c = connections_in(remote.requests());
  EXPECT_EQ(c.fetch, 1) << joined(remote.requests());
  EXPECT_EQ(c.push, 1) << joined(remote.requests());
  // One body for three changes: main, the new tag and the deleted draft travel together. Separate
  // pushes would raise this count.
  EXPECT_EQ(c.push_posts, 1) << joined(remote.requests());
  const std::string tag = trimmed(remote.bare_git({"rev-parse", "refs/tags/release/POL-001/1.0"}));

  // The teammate takes the new main and its tag over one connection, and sends nothing.
  remote.clear_requests();
  auto arrived = b.sync();
  ASSERT_TRUE(arrived) << arrived.error().detail;
  EXPECT_TRUE(arrived->main_fast_forwarded);
  EXPECT_THAT(arrived->pushed, IsEmpty());
  EXPECT_EQ(b.git({"rev-parse", "refs/tags/release/POL-001/1.0"}), tag);
  // The tracking branch must follow the remote's main, since later syncs and plain git commands on
  // B read the remote's state from it.
  EXPECT_EQ(b.git({"rev-parse", "refs/remotes/origin/main"}), trimmed(remote.bare_git({"rev-parse", "main"})));
  EXPECT_EQ(b.git({"for-each-ref", "--format=%(refname)", "refs/remotes/origin/wip/"}), "")
      << "the released draft's branch left the remote, so its tracking branch goes too";
  // Clearing away stale tracking branches must leave this symbolic reference alone; it names the
  // remote's default branch.
  EXPECT_EQ(b.git({"symbolic-ref", "refs/remotes/origin/HEAD"}), "refs/remotes/origin/main");
  EXPECT_EQ(verdict_of(b.repo / "POL-001.md"), VerificationStatus::verified);
  c = connections_in(remote.requests());
  EXPECT_EQ(c.fetch, 1) << joined(remote.requests());
  EXPECT_EQ(c.push + c.push_posts, 0) << joined(remote.requests());

  // A new draft of the teammate's goes out; a draft moved on remotely is reported, not sent.
  remote.clear_requests();
  // A draft branch at main's tip, with no commit of its own. It is still new to the remote as a
  // reference, so one push connection is expected.
  test::git_in(b.repo, {"branch", "wip/PRO-002", "main"});
  auto drafted = b.sync();
  ASSERT_TRUE(drafted) << drafted.error().detail;
  EXPECT_THAT(drafted->pushed, ElementsAre("wip/PRO-002"));
  c = connections_in(remote.requests());
  EXPECT_EQ(c.fetch, 1) << joined(remote.requests());
  EXPECT_EQ(c.push, 1) << joined(remote.requests());
  EXPECT_EQ(trimmed(remote.bare_git({"rev-parse", "refs/heads/wip/PRO-002"})), b.git({"rev-parse", "main"}));
  test::expect_fsck_strict(b.repo);
}

// A member's own comments and a remote main with a refused edit: the merge takes the remote's
// line with the member's comments, and a signed commit puts the refused edit back.
TEST_F(SyncOverHttps, TheCommentMergeTakesTheRemoteAndPutsItsRefusedChangeBack) {
  publish();
  CloneDevice b(remote, bo);
  const std::string genuine_document = test::read_file(b.repo / "PRO-002.md");
  // One comment on B's side and one unsigned edit on the remote's, so the mains fork. Only the
  // remote's side changes anything outside the comments folder.
  ASSERT_TRUE(comment(b.repo, b.keyring, "PRO-002", "Step 3 needs an owner."));
  ThirdParty m(remote);
  const std::string bad =
      m.commit("PRO-002.md", test::document_text("PRO-002", "1.0", "# Procedure\n\nOther steps.\n"), "edit");
  m.push({"main"});

  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
  EXPECT_TRUE(synced->comments_merged);
  EXPECT_FALSE(synced->main_diverged);
  // The refused edit doesn't make the remote's main unusable; it is merged first and then undone.
  EXPECT_FALSE(synced->main_refused);
  ASSERT_TRUE(synced->put_back);
  // Two commits are added in this order: the merge, then the one that puts the edit back on top.
  // `main~1` is therefore the merge.
  EXPECT_EQ(b.git({"log", "-1", "--format=%s", "main~1"}), "Merge team comments");
  EXPECT_EQ(test::read_file(b.repo / "PRO-002.md"), genuine_document);
  const ChainVerdict chain = check_main_chain(open_repository(b.repo).value().get()).value();
  // The edit stays in the history as a refused commit, although the document has its released
  // content again.
  EXPECT_TRUE(chain.is_refused(bad));
  EXPECT_TRUE(chain.displaced.empty());
  EXPECT_EQ(verdict_of(b.repo / "PRO-002.md"), VerificationStatus::verified);
  // The remote ends on the same last commit, so other devices receive the merge together with the
  // repair.
  EXPECT_EQ(trimmed(remote.bare_git({"rev-parse", "main"})), *synced->put_back);
  test::expect_fsck_strict(b.repo);
}

TEST_F(SyncOverHttps, AnAdminsRosterAndSettingsChangesAndAMembersCommentsStillSync) {
  publish();
  CloneDevice b(remote, bo);
  a.git({"checkout", "-q", "main"});
  // The member is found by public key and not by name. The change goes through the core with A's
  // keyring, so its commit is signed with A's key.
  ASSERT_TRUE(commit_signer_role(test::open_session(a.path()), bo.entry.public_key, "reviewer", a.keyring()));
  // Loaded in a new session after the role change, so only the approver count is altered and the
  // other settings are written back as they were.
  CompanySettings settings = load_company_settings(test::open_session(a.path())).value();
  settings.review_policy.required_approver_count = 2;
  ASSERT_TRUE(commit_company_settings(test::open_session(a.path()), settings, "policy", a.keyring()));
  ASSERT_TRUE(sync_a());

  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
  EXPECT_TRUE(synced->main_fast_forwarded);
  // Roster and settings are the files a third party is refused on; here an admin's signed commits
  // to them must pass on the other device.
  EXPECT_FALSE(synced->main_refused);
  // Bo is a reviewer by now and no longer an approver, and his comments must still be accepted.
  ASSERT_TRUE(comment(b.repo, b.keyring, "PRO-002", "A reviewer's note."));
  ASSERT_TRUE(b.sync());
  auto taken = sync_a();
  ASSERT_TRUE(taken) << taken.error().detail;
  // B started from A's main before commenting, so A can fast-forward to the comment and both end
  // on one commit.
  EXPECT_TRUE(taken->main_fast_forwarded);
  EXPECT_FALSE(taken->main_refused);
  EXPECT_EQ(a.git_text({"rev-parse", "main"}), b.git({"rev-parse", "main"}));
}

TEST(CommentsFolder, PathsLieInItComponentWise) {
  struct Case {
    const char* path;
    bool inside;
  };
  // The folder itself counts as inside. A longer name with the same beginning, the same folder
  // below docs, and another spelling of upper and lower case don't, so neither a prefix nor a
  // substring comparison would pass all cases.
  const Case cases[] = {{".tarvo/comments/POL-001/x.json", true}, {".tarvo/comments", true},
                        {".tarvo/commentsX/y.json", false},      {"docs/.tarvo/comments/z.json", false},
                        {".tarvo/approvals/POL-001/a.json", false}, {".Tarvo/comments/a.json", false},
                        {".tarvo-signers.json", false},          {"POL-001.md", false}};
  for (const Case& c : cases) EXPECT_EQ(in_comments_folder(c.path), c.inside) << c.path;
}

}  // namespace
}  // namespace tarvo::core
