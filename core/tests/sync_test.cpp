// Two devices syncing one QMS through a real company remote (git http-backend behind loopback
// HTTPS): releases, released drafts cleaned up, the team-comment merge, divergence left alone,
// and the fast-forward's safety. git judges the result: ls-remote, verify-commit, fsck --strict.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/remote/credential.hpp"
#include "features/remote/operations.hpp"
#include "features/remote/origin.hpp"
#include "features/remote/transport.hpp"
#include "features/review/comments.hpp"
#include "features/sync/comment_merge.hpp"
#include "features/sync/released_drafts.hpp"
#include "features/sync/sync.hpp"
#include "git/commits.hpp"
#include "support/company_repo.hpp"
#include "support/https_remote.hpp"
#include "support/lifecycle_repo.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::HttpsRemote;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr const char* kToken = "tok-initial";

using test::trimmed;

std::string git_text(const fs::path& repo, const std::vector<std::string>& args) {
  return trimmed(test::git_in(repo, args));
}

// Device B: a clone of the company repository with its own credential store and device key
// (Bo's, whom device A put in the roster).
struct CloneDevice {
  test::TempDir dir;
  fs::path repo = dir / "qms";
  MemoryCredentialStore store;
  RemoteCredentials credentials{store};
  DeviceKeyring keyring{store};

  CloneDevice(const HttpsRemote& remote, const test::Person& person) {
    const SecretString key = openssh_private_key_text(person.key);
    EXPECT_TRUE(store.write(kCredentialService, kDeviceKeyAccount, key.view()));
    auto cloned = clone_company_repository(remote.url(), HttpsRemote::kUser, kToken, repo, credentials);
    EXPECT_TRUE(cloned) << cloned.error().detail;
    test::git_in(repo, {"config", "user.name", "Bo"});
    test::git_in(repo, {"config", "user.email", "bo@example.com"});
  }
  Result<SyncOutcome> sync() { return sync_with_company_remote(repo, credentials, keyring); }
  std::string git(const std::vector<std::string>& args) const { return git_text(repo, args); }
};

Result<CommentEntry> comment(const fs::path& repo, DeviceKeyring& keyring, const std::string& doc_id,
                             const std::string& text) {
  return create_comment(repo, NewComment{doc_id, "comment", text, "2024-03-02"}, keyring);
}

class SyncOverHttps : public testing::Test {
 protected:
  void SetUp() override {
    (void)test::test_ca_file();
    set_network_limits(NetworkLimits{});
  }
  void TearDown() override {
    remote.expect_fsck();
    test::expect_fsck_strict(a.path());
  }

  // Device A has released PRO-002, has the draft POL-001, and has synced once.
  void publish() {
    a.start_draft("PRO-002", test::draft_text("PRO-002", "0.1", "# Procedure\n\nSteps.\n"));
    ASSERT_TRUE(a.release("PRO-002"));
    a.start_draft("POL-001", test::draft_text("POL-001", "0.1", "# Policy\n\nWe care.\n"));
    ASSERT_TRUE(connect_company_remote(a.path(), remote.url(), HttpsRemote::kUser, kToken, a_credentials));
    auto first = sync_a();
    ASSERT_TRUE(first) << first.error().detail;
    EXPECT_THAT(first->pushed, ElementsAre("main", "wip/POL-001", "release/PRO-002/1.0"));
  }
  Result<SyncOutcome> sync_a() { return sync_with_company_remote(a.path(), a_credentials, a.keyring()); }

  HttpsRemote remote{kToken};
  test::Person bo = test::make_person("Bo", "approver");
  test::LifecycleRepo a{"admin", {bo}};
  MemoryCredentialStore a_store;
  RemoteCredentials a_credentials{a_store};
};

TEST_F(SyncOverHttps, TwoDevicesEndOnOneMainWithBothComments) {
  publish();
  CloneDevice b(remote, bo);
  b.git({"branch", "wip/POL-001", "origin/wip/POL-001"});  // B looked at A's draft

  // A releases POL-001 and comments on it; B comments on PRO-002 and starts SPEC-003.
  ASSERT_TRUE(a.release("POL-001"));
  ASSERT_TRUE(comment(a.path(), a.keyring(), "POL-001", "Clear and short."));
  ASSERT_TRUE(comment(b.repo, b.keyring, "PRO-002", "Step 3 needs an owner."));
  auto opened = open_repository(b.repo);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(create_draft_branch(opened->get(), "SPEC-003", test::draft_text("SPEC-003", "0.1", "# Spec\n"), {},
                                  "Create SPEC-003\n", "Bo", bo.key));
  opened->reset();

  auto synced_a = sync_a();
  ASSERT_TRUE(synced_a) << synced_a.error().detail;
  EXPECT_THAT(synced_a->cleaned, ElementsAre("wip/POL-001"));  // only on the remote: A's release removed its own
  EXPECT_THAT(synced_a->pushed, ElementsAre("main", "release/POL-001/1.0"));
  EXPECT_FALSE(synced_a->main_diverged);
  EXPECT_THAT(remote.ls_remote(), Not(HasSubstr("refs/heads/wip/POL-001")));

  auto synced_b = b.sync();
  ASSERT_TRUE(synced_b) << synced_b.error().detail;
  EXPECT_THAT(synced_b->cleaned, ElementsAre("wip/POL-001"));
  EXPECT_TRUE(synced_b->comments_merged);
  EXPECT_FALSE(synced_b->main_diverged);
  EXPECT_FALSE(synced_b->main_fast_forwarded);
  EXPECT_THAT(synced_b->pushed, ElementsAre("main", "wip/SPEC-003"));
  EXPECT_THAT(synced_b->rejected, IsEmpty());
  EXPECT_EQ(b.git({"branch", "--list", "wip/POL-001"}), "");
  EXPECT_EQ(b.git({"log", "-1", "--format=%s%n%an <%ae>%n%P", "main"}),
            "Merge team comments\nBo <no-reply@tarvo.invalid>\n" + b.git({"rev-parse", "main^1"}) + " " +
                b.git({"rev-parse", "main^2"}));
  EXPECT_EQ(b.git({"rev-parse", "main^2"}), a.git_text({"rev-parse", "main"}));
  // The working folder stays on B's draft; the merge moved only main.
  EXPECT_EQ(b.git({"rev-parse", "--abbrev-ref", "HEAD"}), "wip/SPEC-003");

  auto again_a = sync_a();
  ASSERT_TRUE(again_a) << again_a.error().detail;
  EXPECT_TRUE(again_a->main_fast_forwarded);
  EXPECT_THAT(again_a->pushed, IsEmpty());
  EXPECT_EQ(a.git_text({"rev-parse", "main"}), b.git({"rev-parse", "main"}));
  EXPECT_TRUE(a.verify_commit("main"));  // the merge commit, checked by git against the roster
  auto comments = load_comments(a.path());
  ASSERT_TRUE(comments);
  ASSERT_EQ(comments->size(), 2u);
  EXPECT_EQ(a.git_text({"status", "--porcelain", "--untracked-files=all"}), "");

  const std::string listed = remote.ls_remote();
  EXPECT_THAT(listed, HasSubstr(b.git({"rev-parse", "main"}) + "\trefs/heads/main"));
  EXPECT_THAT(listed, HasSubstr("refs/heads/wip/SPEC-003"));
  EXPECT_THAT(listed, Not(HasSubstr("refs/heads/wip/POL-001")));
  test::expect_fsck_strict(b.repo);
}

TEST_F(SyncOverHttps, ADivergenceOutsideTheCommentsFolderChangesNothing) {
  publish();
  CloneDevice b(remote, bo);
  a.git({"checkout", "-q", "main"});
  a.commit_file("README.md", "# QMS of A\n", "A's readme");
  ASSERT_TRUE(sync_a());
  // B comments and also changes a file outside the comments folder.
  ASSERT_TRUE(comment(b.repo, b.keyring, "PRO-002", "A question."));
  test::write_file(b.repo / "README.md", "# QMS of B\n");
  b.git({"commit", "-q", "-am", "B's readme"});
  const std::string b_main = b.git({"rev-parse", "main"});
  const std::string remote_main = remote.bare_git({"rev-parse", "main"});

  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
  EXPECT_TRUE(synced->main_diverged);
  EXPECT_FALSE(synced->comments_merged);
  EXPECT_THAT(synced->pushed, IsEmpty());
  EXPECT_EQ(b.git({"rev-parse", "main"}), b_main);
  EXPECT_EQ(remote.bare_git({"rev-parse", "main"}), remote_main);
  EXPECT_EQ(test::read_file(b.repo / "README.md"), "# QMS of B\n");
  test::expect_fsck_strict(b.repo);
}

TEST_F(SyncOverHttps, FastForwardNeverOverwritesALocalChange) {
  publish();
  CloneDevice b(remote, bo);
  a.git({"checkout", "-q", "main"});
  a.commit_file("README.md", "# New readme\n", "readme");
  ASSERT_TRUE(sync_a());

  test::write_file(b.repo / "README.md", "unsaved edit\n");
  const std::string before = b.git({"rev-parse", "main"});
  auto refused = b.sync();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, CoreErrorCode::git_failed);
  EXPECT_EQ(b.git({"rev-parse", "main"}), before);
  EXPECT_EQ(test::read_file(b.repo / "README.md"), "unsaved edit\n");

  test::write_file(b.repo / "README.md", "# QMS\n");  // the edit undone: the next sync moves main
  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
  EXPECT_TRUE(synced->main_fast_forwarded);
  EXPECT_EQ(test::read_file(b.repo / "README.md"), "# New readme\n");
  EXPECT_EQ(b.git({"status", "--porcelain"}), "");
  EXPECT_EQ(b.git({"reflog", "-1", "--format=%gs", "main"}), std::string(kFastForwardReflog));
}

TEST_F(SyncOverHttps, ADraftIsRemovedOnlyForAReleaseRecordThatVerifies) {
  publish();
  CloneDevice b(remote, bo);
  b.git({"branch", "wip/POL-001", "origin/wip/POL-001"});
  // A forged tag: a record naming the draft's tip, signed by a key nobody put in the roster.
  const std::string tip = b.git({"rev-parse", "wip/POL-001"});
  test::ReleaseRepo forge;
  const test::Person mallory = test::make_person("Mallory", "admin");
  test::write_file(forge.doc_path("POL-001"), test::document_text("POL-001", "1.0", "# Policy\n"));
  const std::string record = forge.sign_release(mallory, "POL-001", "1.0", test::kMarch1Noon, {}, tip);
  const fs::path message = b.dir / "message";
  test::write_file(message, record);
  b.git({"tag", "-a", "--cleanup=verbatim", "-F", message.string(), "release/POL-001/1.0", "main"});

  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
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
  auto without = sync_with_company_remote(not_a_repo.path(), none, a.keyring());
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().code, CoreErrorCode::no_remote);

  ASSERT_TRUE(a_credentials.save(Credential(HttpsRemote::kUser, kToken)));
  auto no_origin = sync_a();
  ASSERT_FALSE(no_origin);
  EXPECT_EQ(no_origin.error().code, CoreErrorCode::no_remote);

  auto outside = sync_with_company_remote(not_a_repo.path(), a_credentials, a.keyring());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().code, CoreErrorCode::git_failed);
}

TEST_F(SyncOverHttps, ARefusedCredentialIsRemoteAuthAndChangesNothing) {
  publish();
  remote.accept_token("tok-rotated");
  a.git({"checkout", "-q", "main"});
  a.commit_file("README.md", "# changed\n", "readme");
  const std::string refs_before = a.git({"for-each-ref"});
  auto refused = sync_a();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, CoreErrorCode::remote_auth);
  EXPECT_EQ(a.git({"for-each-ref"}), refs_before);
}

TEST(CommentsFolder, PathsLieInItComponentWise) {
  struct Case {
    const char* path;
    bool inside;
  };
  const Case cases[] = {{".tarvo/comments/POL-001/x.json", true}, {".tarvo/comments", true},
                        {".tarvo/commentsX/y.json", false},      {"docs/.tarvo/comments/z.json", false},
                        {".tarvo/approvals/POL-001/a.json", false}, {".Tarvo/comments/a.json", false},
                        {".tarvo-signers.json", false},          {"POL-001.md", false}};
  for (const Case& c : cases) EXPECT_EQ(in_comments_folder(c.path), c.inside) << c.path;
}

}  // namespace
}  // namespace tarvo::core
