// The remote operations against a real company remote: git http-backend behind loopback
// HTTPS with basic auth, two devices with their own credential stores, each run checked with
// the git command (ls-remote, fsck --strict).

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/remote/credential.hpp"
#include "features/remote/operations.hpp"
#include "features/remote/origin.hpp"
#include "features/remote/push.hpp"
#include "features/remote/release_tags.hpp"
#include "features/remote/transport.hpp"
#include "trust/signing/device_key.hpp"
#include "git/repository.hpp"
#include "support/https_remote.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

using test::GitRepo;
using test::HttpsRemote;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
using Clock = std::chrono::steady_clock;

// One device: a working repository, its own credential store, connected to the remote.
struct Device {
  GitRepo repo;
  MemoryCredentialStore store;
  RemoteCredentials credentials{store};

  void connect(const HttpsRemote& remote, const std::string& token) {
    ASSERT_TRUE(connect_company_remote(test::open_session(repo.path()), remote.url(), HttpsRemote::kUser, token, credentials));
  }
  Credential credential() { return **credentials.load(); }
  git_ptr<git_repository> open() { return std::move(*open_repository_for_remote(repo.path())); }
  Result<PushReport> push(const std::unordered_set<std::string>& released = {}) {
    auto r = open();
    return push_local_refs(r.get(), credential(), released);
  }
  Result<void> fetch(const std::string& refspec, FetchPrune prune = FetchPrune::off) {
    auto r = open();
    return fetch_origin(r.get(), credential(), {refspec}, prune);
  }
  Result<TagAdmission> fetch_tags() {
    auto r = open();
    return fetch_release_tags(r.get(), credential());
  }
  std::string head_of(const std::string& ref) { return repo.git({"rev-parse", ref}); }
};

class RemoteOverHttps : public testing::Test {
 protected:
  void SetUp() override {
    (void)test::test_ca_file();
    set_network_limits(NetworkLimits{});
  }
  void TearDown() override {
    remote.expect_fsck();
    test::expect_fsck_strict(a.repo.path());
    test::expect_fsck_strict(b.repo.path());
  }

  // Device A publishes main with one commit, so the remote is no longer empty.
  void publish_main() {
    a.repo.commit_file("POL-001.md", "policy\n", "first");
    a.connect(remote, "tok-initial");
    auto pushed = a.push();
    ASSERT_TRUE(pushed) << pushed.error().detail;
    ASSERT_THAT(pushed->pushed, ElementsAre("main"));
  }

  HttpsRemote remote{"tok-initial"};
  Device a;
  Device b;
};

TEST_F(RemoteOverHttps, PushesMainDraftsAndTagsOfAnEmptyRemote) {
  a.repo.commit_file("POL-001.md", "policy\n", "first");
  a.repo.git({"tag", "-a", "-m", "record", "release/POL-001/1"});
  a.repo.git({"checkout", "-q", "-b", "wip/PRO-002"});
  a.repo.commit_file("PRO-002.md", "draft\n", "draft");
  a.repo.git({"branch", "wip/not-an-id"});
  a.repo.git({"branch", "feature"});
  a.repo.git({"tag", "-a", "-m", "x", "release/pol-1/1"});
  a.connect(remote, "tok-initial");

  testing::internal::CaptureStderr();
  auto pushed = a.push();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pushed) << pushed.error().detail;
  EXPECT_THAT(pushed->pushed, ElementsAre("main", "wip/PRO-002", "release/POL-001/1"));
  EXPECT_THAT(pushed->rejected, IsEmpty());
  EXPECT_EQ(err, "[tarvo] sync: pushing 3 ref(s): [\"refs/heads/main\", \"refs/heads/wip/PRO-002\", "
                 "\"refs/tags/release/POL-001/1\"]\n");
  const std::string listed = remote.ls_remote();
  EXPECT_THAT(listed, HasSubstr(a.head_of("main").substr(0, 40) + "\trefs/heads/main"));
  EXPECT_THAT(listed, HasSubstr("refs/heads/wip/PRO-002"));
  EXPECT_THAT(listed, HasSubstr("refs/tags/release/POL-001/1"));
  EXPECT_THAT(listed, testing::Not(HasSubstr("not-an-id")));
  EXPECT_THAT(listed, testing::Not(HasSubstr("feature")));

  // Nothing new: no line, nothing pushed.
  testing::internal::CaptureStderr();
  auto again = a.push();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(again);
  EXPECT_THAT(again->pushed, IsEmpty());
  EXPECT_THAT(again->rejected, IsEmpty());
}

TEST_F(RemoteOverHttps, ConnectKeepsTheTokenOutOfGitConfig) {
  a.connect(remote, "tok-initial");
  const std::string config = test::read_file(a.repo.path() / ".git" / "config");
  EXPECT_THAT(config, HasSubstr("url = " + remote.url()));
  EXPECT_THAT(config, testing::Not(HasSubstr("tok-initial")));
  EXPECT_EQ(*a.store.read(kCredentialService, kGitCredentialAccount),
            std::string(R"({"username":"qm-bot","token":"tok-initial"})"));
}

TEST_F(RemoteOverHttps, CloneFetchAndPrune) {
  publish_main();
  a.repo.git({"checkout", "-q", "-b", "wip/PRO-002"});
  a.repo.commit_file("PRO-002.md", "draft\n", "draft");
  ASSERT_TRUE(a.push());

  test::TempDir folder;
  const auto destination = folder / "qms";
  ASSERT_TRUE(clone_company_repository(remote.url(), HttpsRemote::kUser, "tok-initial", destination, b.credentials));
  EXPECT_EQ(*read_origin_url(test::open_session(destination)), remote.url());
  EXPECT_EQ(test::read_file(destination / "POL-001.md"), "policy\n");
  EXPECT_EQ(b.credential().token, "tok-initial");
  test::expect_fsck_strict(destination);

  // Device B (an older repository) fetches the drafts, then the remote drops one: pruned.
  b.connect(remote, "tok-initial");
  ASSERT_TRUE(b.fetch("+refs/heads/*:refs/remotes/origin/*", FetchPrune::on));
  EXPECT_EQ(b.head_of("refs/remotes/origin/wip/PRO-002"), a.head_of("wip/PRO-002"));
  remote.bare_git({"update-ref", "-d", "refs/heads/wip/PRO-002"});
  ASSERT_TRUE(b.fetch("+refs/heads/*:refs/remotes/origin/*", FetchPrune::off));
  EXPECT_EQ(b.repo.git({"for-each-ref", "--format=%(refname)", "refs/remotes/origin/wip"}), "refs/remotes/origin/wip/PRO-002\n");
  ASSERT_TRUE(b.fetch("+refs/heads/*:refs/remotes/origin/*", FetchPrune::on));
  EXPECT_EQ(b.repo.git({"for-each-ref", "--format=%(refname)", "refs/remotes/origin/wip"}), "");
}

TEST_F(RemoteOverHttps, ACloneThatFailsLeavesNoFolderAndStoresNothing) {
  publish_main();
  test::TempDir folder;
  const auto destination = folder / "qms";
  testing::internal::CaptureStderr();
  auto cloned = clone_company_repository(remote.url(), HttpsRemote::kUser, "tok-wrong", destination, b.credentials);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(cloned);
  EXPECT_EQ(cloned.error().code, CoreErrorCode::remote_auth);
  EXPECT_THAT(err, HasSubstr("[tarvo] remote clone failed: code=Auth"));
  EXPECT_THAT(err, testing::Not(HasSubstr("tok-")));
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_FALSE(*b.credentials.load());
}

TEST_F(RemoteOverHttps, AheadDraftsArePushedMovedOnesReportedAndNeverOverwritten) {
  publish_main();
  a.repo.git({"checkout", "-q", "-b", "wip/PRO-002"});
  a.repo.commit_file("PRO-002.md", "v1\n", "draft 1");
  a.repo.git({"checkout", "-q", "-b", "wip/PRO-003", "main"});
  a.repo.commit_file("PRO-003.md", "v1\n", "draft 1");
  ASSERT_TRUE(a.push());

  // Device B takes both drafts over and moves PRO-003 on the remote.
  b.connect(remote, "tok-initial");
  ASSERT_TRUE(b.fetch("+refs/heads/*:refs/remotes/origin/*"));
  b.repo.git({"checkout", "-q", "-b", "wip/PRO-003", "origin/wip/PRO-003"});
  b.repo.commit_file("PRO-003.md", "v2 from b\n", "b edits");
  ASSERT_TRUE(b.push());
  const std::string moved_on = b.head_of("wip/PRO-003");

  // A: PRO-002 ahead (pushed), PRO-003 diverged (rejected, remote keeps B's commit).
  a.repo.git({"checkout", "-q", "wip/PRO-002"});
  a.repo.commit_file("PRO-002.md", "v2\n", "draft 2");
  a.repo.git({"checkout", "-q", "wip/PRO-003"});
  a.repo.commit_file("PRO-003.md", "v2 from a\n", "a edits");
  auto pushed = a.push();
  ASSERT_TRUE(pushed) << pushed.error().detail;
  EXPECT_THAT(pushed->pushed, ElementsAre("wip/PRO-002"));
  EXPECT_THAT(pushed->rejected, ElementsAre("wip/PRO-003"));
  EXPECT_EQ(remote.bare_git({"rev-parse", "refs/heads/wip/PRO-003"}), moved_on);
  EXPECT_EQ(remote.bare_git({"rev-parse", "refs/heads/wip/PRO-002"}), a.head_of("wip/PRO-002"));

  // A behind the remote copy: rejected as well; a released draft head is not pushed at all.
  a.repo.git({"checkout", "-q", "main"});
  a.repo.git({"branch", "-f", "wip/PRO-003", "main"});
  a.repo.git({"checkout", "-q", "-b", "wip/PRO-004", "main"});
  a.repo.commit_file("PRO-004.md", "released\n", "released draft");
  const std::string released = a.head_of("wip/PRO-004").substr(0, 40);
  auto second = a.push({released});
  ASSERT_TRUE(second);
  EXPECT_THAT(second->pushed, IsEmpty());
  EXPECT_THAT(second->rejected, ElementsAre("wip/PRO-003"));
  EXPECT_THAT(remote.ls_remote(), testing::Not(HasSubstr("PRO-004")));
}

TEST_F(RemoteOverHttps, MissingTagsArePushedAndARemoteTagIsNeverReplaced) {
  publish_main();
  a.repo.git({"tag", "-a", "-m", "record one", "release/POL-001/1"});
  ASSERT_TRUE(a.push());
  const std::string remote_tag = remote.bare_git({"rev-parse", "refs/tags/release/POL-001/1"});
  // Device A's tag of the same name now points elsewhere; a new tag is missing remotely.
  a.repo.commit_file("POL-001.md", "policy 2\n", "second");
  a.repo.git({"tag", "-f", "-a", "-m", "record other", "release/POL-001/1"});
  a.repo.git({"tag", "-a", "-m", "record two", "release/POL-001/2"});
  auto pushed = a.push();
  ASSERT_TRUE(pushed);
  EXPECT_THAT(pushed->pushed, ElementsAre("main", "release/POL-001/2"));
  EXPECT_THAT(pushed->rejected, IsEmpty());
  EXPECT_EQ(remote.bare_git({"rev-parse", "refs/tags/release/POL-001/1"}), remote_tag);

  // Fetching the release tags keeps the local tag that differs; and a tag that is no release
  // on the main branch (these name no release commit) is not taken at all.
  const std::string local_tag = a.head_of("refs/tags/release/POL-001/1");
  ASSERT_TRUE(a.fetch_tags());
  EXPECT_EQ(a.head_of("refs/tags/release/POL-001/1"), local_tag);
  b.connect(remote, "tok-initial");
  auto taken = b.fetch_tags();
  ASSERT_TRUE(taken) << taken.error().detail;
  EXPECT_THAT(taken->accepted, IsEmpty());
  EXPECT_EQ(b.repo.git({"tag", "--list"}), "");
}

TEST_F(RemoteOverHttps, ARefRefusedByTheServerIsReportedAndTheOthersGoThrough) {
  publish_main();
  a.repo.git({"checkout", "-q", "-b", "wip/PRO-002"});
  a.repo.commit_file("PRO-002.md", "x\n", "draft");
  a.repo.git({"checkout", "-q", "-b", "wip/PRO-003", "main"});
  a.repo.commit_file("PRO-003.md", "y\n", "draft");
  remote.refuse_refs({"refs/heads/wip/PRO-002"});
  auto pushed = a.push();
  ASSERT_TRUE(pushed) << pushed.error().detail;
  EXPECT_THAT(pushed->pushed, ElementsAre("wip/PRO-003"));
  EXPECT_THAT(pushed->rejected, ElementsAre("wip/PRO-002"));
  EXPECT_THAT(remote.ls_remote(), testing::Not(HasSubstr("PRO-002")));
}

TEST_F(RemoteOverHttps, DiscardingARemoteDraftRemovesOnlyThatBranch) {
  publish_main();
  a.repo.git({"checkout", "-q", "-b", "wip/PRO-002"});
  a.repo.commit_file("PRO-002.md", "x\n", "draft");
  a.repo.git({"checkout", "-q", "-b", "wip/PRO-003", "main"});
  a.repo.commit_file("PRO-003.md", "y\n", "draft");
  ASSERT_TRUE(a.push());
  ASSERT_TRUE(a.fetch("+refs/heads/*:refs/remotes/origin/*"));
  const std::string before = a.repo.git({"for-each-ref", "--format=%(refname) %(objectname)", "refs/heads", "refs/tags"});

  ASSERT_TRUE(delete_remote_draft_branch(test::open_session(a.repo.path()), "PRO-002", a.credentials));
  const std::string listed = remote.ls_remote();
  EXPECT_THAT(listed, testing::Not(HasSubstr("refs/heads/wip/PRO-002")));
  EXPECT_THAT(listed, HasSubstr("refs/heads/wip/PRO-003"));
  EXPECT_THAT(listed, HasSubstr("refs/heads/main"));
  EXPECT_EQ(a.repo.git({"for-each-ref", "--format=%(refname)", "refs/remotes/origin/wip"}),
            "refs/remotes/origin/wip/PRO-003\n");
  EXPECT_EQ(a.repo.git({"for-each-ref", "--format=%(refname) %(objectname)", "refs/heads", "refs/tags"}), before);

  // Gone already, and no tracking ref: still fine.
  EXPECT_TRUE(delete_remote_draft_branch(test::open_session(a.repo.path()), "PRO-002", a.credentials));
  EXPECT_EQ(delete_remote_draft_branch(test::open_session(a.repo.path()), "PRO-002:refs/heads/main", a.credentials).error().code,
            CoreErrorCode::invalid_path);
  EXPECT_EQ(delete_remote_draft_branch(test::open_session(a.repo.path()), "PRO-003", b.credentials).error().code, CoreErrorCode::no_remote);
}

TEST_F(RemoteOverHttps, RefusedDeletionsAreFailuresAndKeepTheTrackingRef) {
  publish_main();
  a.repo.git({"checkout", "-q", "-b", "wip/PRO-002"});
  a.repo.commit_file("PRO-002.md", "x\n", "draft");
  ASSERT_TRUE(a.push());
  ASSERT_TRUE(a.fetch("+refs/heads/*:refs/remotes/origin/*"));
  remote.refuse_refs({"refs/heads/wip/PRO-002"});
  testing::internal::CaptureStderr();
  auto refused = delete_remote_draft_branch(test::open_session(a.repo.path()), "PRO-002", a.credentials);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, CoreErrorCode::remote_push_failed);
  EXPECT_THAT(err, HasSubstr("[tarvo] remote push failed:"));
  EXPECT_THAT(remote.ls_remote(), HasSubstr("refs/heads/wip/PRO-002"));
  EXPECT_EQ(a.repo.git({"for-each-ref", "--format=%(refname)", "refs/remotes/origin/wip"}),
            "refs/remotes/origin/wip/PRO-002\n");
}

// Each failure: its code, one diagnostic line, no token, and quickly.
struct FailureCase {
  const char* name;
  CoreErrorCode expected;
  const char* line_start;
};

TEST_F(RemoteOverHttps, FailuresMapToTheThreeCodesWithOneLineAndNoToken) {
  publish_main();
  a.repo.git({"checkout", "-q", "-b", "wip/PRO-002"});
  a.repo.commit_file("PRO-002.md", "x\n", "draft");

  auto check = [&](const char* what, CoreErrorCode expected, const char* line_start, auto&& operation) {
    testing::internal::CaptureStderr();
    const auto started = Clock::now();
    Error error = operation();
    const auto took = Clock::now() - started;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.code, expected) << what << ": " << err;
    EXPECT_LT(took, std::chrono::seconds(10)) << what;
    // One failure line, after the push's own line when the push got that far.
    const std::size_t failure = err.find("[tarvo] remote ");
    ASSERT_NE(failure, std::string::npos) << what << ": " << err;
    EXPECT_TRUE(err.substr(failure).starts_with(line_start)) << what << ": " << err;
    EXPECT_EQ(std::count(err.begin() + static_cast<long>(failure), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(failure == 0 || err.starts_with("[tarvo] sync: pushing ")) << err;
    for (const char* token : {"tok-initial", "tok-rotated"}) EXPECT_EQ(err.find(token), std::string::npos) << what;
  };

  // The remote rotates its token: the stored one is refused (no replay loop).
  remote.accept_token("tok-rotated");
  check("fetch, wrong token", CoreErrorCode::remote_auth, "[tarvo] remote fetch failed: code=Auth", [&] {
    return a.fetch("+refs/heads/*:refs/remotes/origin/*").error();
  });
  check("push, wrong token", CoreErrorCode::remote_auth, "[tarvo] remote connect failed: code=Auth", [&] {
    return a.push().error();
  });
  check("discard, wrong token", CoreErrorCode::remote_auth, "[tarvo] remote push failed: code=Auth", [&] {
    return delete_remote_draft_branch(test::open_session(a.repo.path()), "PRO-002", a.credentials).error();
  });
  // Storing the rotated token heals it.
  a.connect(remote, "tok-rotated");
  ASSERT_TRUE(a.fetch("+refs/heads/*:refs/remotes/origin/*"));

  remote.deny_push(true);
  check("push refused", CoreErrorCode::remote_push_failed, "[tarvo] remote push failed: code=GenericError class=Http", [&] { return a.push().error(); });
  check("discard refused", CoreErrorCode::remote_push_failed, "[tarvo] remote push failed:", [&] {
    return delete_remote_draft_branch(test::open_session(a.repo.path()), "PRO-002", a.credentials).error();
  });
  remote.deny_push(false);

  remote.stop();
  check("fetch, server down", CoreErrorCode::remote_unreachable, "[tarvo] remote fetch failed: code=GenericError class=Os",
        [&] { return a.fetch("+refs/heads/*:refs/remotes/origin/*").error(); });
  check("push, server down", CoreErrorCode::remote_unreachable, "[tarvo] remote connect failed:", [&] {
    return a.push().error();
  });
  check("discard, server down", CoreErrorCode::remote_push_failed, "[tarvo] remote push failed:", [&] {
    return delete_remote_draft_branch(test::open_session(a.repo.path()), "PRO-002", a.credentials).error();
  });
  test::TempDir folder;
  check("clone, server down", CoreErrorCode::remote_unreachable, "[tarvo] remote clone failed:", [&] {
    return clone_company_repository(remote.url(), HttpsRemote::kUser, "tok-rotated", folder / "x", b.credentials).error();
  });
}

// A server that accepts and never answers: every operation gives up within the limits.
TEST(RemoteSilentServer, EveryOperationIsBoundedInTime) {
  (void)test::test_ca_file();
  set_network_limits(NetworkLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(1000),
                                   std::chrono::milliseconds(5000)});
  HttpsRemote silent("tok", true);
  Device a;
  a.repo.commit_file("POL-001.md", "policy\n", "first");
  a.repo.git({"checkout", "-q", "-b", "wip/PRO-002"});
  a.repo.commit_file("PRO-002.md", "x\n", "draft");
  a.connect(silent, "tok");
  test::TempDir folder;

  struct Step {
    const char* name;
    std::function<Error()> run;
    CoreErrorCode expected;
  };
  const Step steps[] = {
      {"fetch", [&] { return a.fetch("+refs/heads/*:refs/remotes/origin/*").error(); }, CoreErrorCode::remote_unreachable},
      {"push", [&] { return a.push().error(); }, CoreErrorCode::remote_unreachable},
      {"discard", [&] { return delete_remote_draft_branch(test::open_session(a.repo.path()), "PRO-002", a.credentials).error(); },
       CoreErrorCode::remote_push_failed},
      {"clone", [&] { return clone_company_repository(silent.url(), "u", "tok", folder / "c", a.credentials).error(); },
       CoreErrorCode::remote_unreachable},
  };
  for (const auto& step : steps) {
    testing::internal::CaptureStderr();
    const auto started = Clock::now();
    Error error = step.run();
    const auto took = Clock::now() - started;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.code, step.expected) << step.name << ": " << err;
    EXPECT_LT(took, std::chrono::seconds(4)) << step.name;
    EXPECT_THAT(err, HasSubstr("code=Timeout class=Net msg=the server did not answer in time")) << step.name;
  }
  set_network_limits(NetworkLimits{});
}

}  // namespace
}  // namespace tarvo::core
