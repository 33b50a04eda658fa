// The remote commands through the dispatcher: connect, status and disconnect with the admin
// rule and config.json kept in step; discarding a remote draft over the HTTPS fixture.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "frame/device_config.hpp"
#include "trust/signing/device_key.hpp"
#include "support/command_harness.hpp"
#include "support/company_repo.hpp"
#include "support/https_remote.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing::Not;

// Exercises the commands that set, show and remove a repository's remote, and those that take
// drafts off it. One admin device creates the repository, and further devices with their own
// config folder and credential store call the same commands on it. The tests compare the exact
// answers, then look behind them at git's config, config.json, the credential store and the refs
// on both sides. A refused command has to leave these as they were, so refusals are followed by a
// check of the earlier state.
struct Device : test::CommandHarness {
  AppConfig config() const { return load_config(context.config_folder); }
  std::string stored_credential() {
    auto text = credentials.read(core::kCredentialService, "git-credential");
    return text && *text ? **text : std::string("<none>");
  }
};

json ok(const json& value) { return json{{"ok", value}}; }
json error(const std::string& code) { return json{{"error", code}}; }
// url and username are json rather than strings so that a test can pass nullptr and expect a JSON
// null, as after a disconnect.
json status(const json& url, bool set, const json& username) {
  return ok(json{{"url", url}, {"credential_set", set}, {"username", username}});
}

class RemoteCommands : public ::testing::Test {
 protected:
  // A constructor cannot use ASSERT, so the answer is kept in `created`; the first test checks it
  // and later takes the device's public key from it.
  RemoteCommands() {
    created = admin.call("create_repository", {{"path", repo.string()}, {"companyName", "Acme"}, {"yourName", "Ana"}});
  }
  // Takes its argument by value: the repository path is added to a copy and the caller's object
  // stays as it was.
  json args(json extra = json::object()) {
    extra["repoPath"] = repo.string();
    return extra;
  }
  // The username is fixed, so expected statuses and stored credentials name "qm-bot". The device
  // is a parameter because the admin rule is tested by sending the same request from different
  // devices.
  json connect(Device& device, const std::string& url, const std::string& token) {
    return device.call("connect_remote", args({{"url", url}, {"username", "qm-bot"}, {"token", token}}));
  }

  test::TempDir dir;
  // Built from `dir`, so it must stay declared after it: members are initialized in declaration
  // order.
  fs::path repo = dir / "qms";
  Device admin;
  json created;
};

TEST_F(RemoteCommands, ConnectShowAndDisconnect) {
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  EXPECT_EQ(admin.call("remote_status", args()), status(nullptr, false, nullptr));

  EXPECT_EQ(connect(admin, "https://127.0.0.1:9/qms.git", "glpat-secret-1"), ok(nullptr));
  EXPECT_EQ(admin.call("remote_status", args()), status("https://127.0.0.1:9/qms.git", true, "qm-bot"));
  EXPECT_EQ(admin.stored_credential(), R"({"username":"qm-bot","token":"glpat-secret-1"})");
  // The token belongs in the credential store alone; neither git's config nor config.json may hold
  // any part of it, hence the search for its prefix.
  EXPECT_THAT(test::read_file(repo / ".git" / "config"), Not(HasSubstr("glpat")));
  EXPECT_THAT(test::read_file(admin.config_dir / "config.json"), Not(HasSubstr("glpat")));

  // An empty token changes the address on the same host only, and leaves config.json alone.
  EXPECT_EQ(connect(admin, "https://127.0.0.1:9/moved/qms.git", ""), ok(nullptr));
  EXPECT_EQ(admin.call("remote_status", args()), status("https://127.0.0.1:9/moved/qms.git", true, "qm-bot"));
  EXPECT_EQ(connect(admin, "https://elsewhere.example/qms.git", ""), error("invalid_path"));
  EXPECT_EQ(connect(admin, "http://git.acme.example/qms.git", "tok"), error("invalid_path"));
  // Nothing answers at this address, so the refusal cannot come from a server: the line break in
  // the token is enough for remote_auth.
  EXPECT_EQ(connect(admin, "https://127.0.0.1:9/qms.git", "tok\r\n"), error("remote_auth"));
  // The three refused calls changed nothing: the address is still the moved one and the credential
  // is still set.
  EXPECT_EQ(admin.call("remote_status", args()), status("https://127.0.0.1:9/moved/qms.git", true, "qm-bot"));

  EXPECT_EQ(admin.call("disconnect_remote", args()), ok(nullptr));
  EXPECT_EQ(admin.call("remote_status", args()), status(nullptr, false, nullptr));
  EXPECT_EQ(admin.stored_credential(), "<none>");
  // Disconnecting with no remote set succeeds too, so the command can be repeated.
  EXPECT_EQ(admin.call("disconnect_remote", args()), ok(nullptr));
  // Disconnecting removes the credential but keeps the device's identity, which config.json also
  // holds.
  EXPECT_EQ(admin.config().device_public_key, created["ok"]["public_key"].get<std::string>());
}

TEST_F(RemoteCommands, AnEmptyTokenWithoutAStoredCredentialSetsOnlyTheAddress) {
  EXPECT_EQ(connect(admin, "https://127.0.0.1:9/qms.git", ""), ok(nullptr));
  // The request did carry "qm-bot", but a username is reported only along with a credential, so it
  // stays null here.
  EXPECT_EQ(admin.call("remote_status", args()), status("https://127.0.0.1:9/qms.git", false, nullptr));
}

// The address is tried with a new credential before it is stored; nothing listens on port 9,
// and a remote that cannot be reached proves nothing against the credential.
TEST_F(RemoteCommands, ACredentialTheRemoteRefusesIsNeverStored) {
  test::HttpsRemote remote("tok-1");
  EXPECT_EQ(connect(admin, remote.url(), "tok-wrong"), error("remote_auth"));
  EXPECT_EQ(admin.stored_credential(), "<none>");
  EXPECT_EQ(admin.call("remote_status", args()), status(nullptr, false, nullptr));

  ASSERT_EQ(connect(admin, remote.url(), "tok-1"), ok(nullptr));
  // A mistyped replacement must not cost the device its working credential: tok-1 stays stored and
  // the status still shows it as set.
  EXPECT_EQ(connect(admin, remote.url(), "tok-typo"), error("remote_auth"));
  EXPECT_EQ(admin.stored_credential(), R"({"username":"qm-bot","token":"tok-1"})");
  EXPECT_EQ(admin.call("remote_status", args()), status(remote.url(), true, "qm-bot"));
}

TEST_F(RemoteCommands, OnlyAnAdminConnectsOrDisconnects) {
  ASSERT_EQ(connect(admin, "https://127.0.0.1:9/qms.git", "tok-1"), ok(nullptr));
  Device bo;
  // Bo gets an identity but not the admin role, so he is answered cannot_manage, while the
  // stranger, who has no identity at all, gets no_identity.
  ASSERT_TRUE(bo.call("setup_identity", args({{"name", "Bo"}})).contains("ok"));
  const std::string config = test::read_file(repo / ".git" / "config");
  EXPECT_EQ(connect(bo, "https://127.0.0.1:9/other.git", "tok-2"), error("cannot_manage"));
  EXPECT_EQ(bo.call("disconnect_remote", args()), error("cannot_manage"));
  Device stranger;
  EXPECT_EQ(connect(stranger, "https://127.0.0.1:9/other.git", "tok-2"), error("no_identity"));
  EXPECT_EQ(stranger.call("disconnect_remote", args()), error("no_identity"));
  EXPECT_EQ(test::read_file(repo / ".git" / "config"), config);
  EXPECT_EQ(bo.stored_credential(), "<none>");
  EXPECT_EQ(stranger.stored_credential(), "<none>");
  // The address lives in the repository and is visible to Bo, but the credential is the admin's
  // own, so his device must not record one as set.
  EXPECT_FALSE(bo.config().remote_credential_set);
  // Anyone may look.
  EXPECT_EQ(bo.call("remote_status", args()), status("https://127.0.0.1:9/qms.git", false, nullptr));
}

TEST_F(RemoteCommands, StatusOutsideARepositoryIsGitFailed) {
  // `dir` is the parent of the repository: the folder exists, but it is not a repository itself.
  EXPECT_EQ(admin.call("remote_status", {{"repoPath", dir.path().string()}}), error("git_failed"));
}

TEST_F(RemoteCommands, DiscardRemoteDraftOverHttps) {
  EXPECT_EQ(admin.call("discard_remote_draft", args({{"docId", "POL-001"}})), error("no_remote"));

  test::HttpsRemote remote("tok-1");
  ASSERT_EQ(connect(admin, remote.url(), "tok-1"), ok(nullptr));
  // Both draft branches are simply main under another name, since only the refs matter here.
  // POL-002 is the control that must survive the discarding of POL-001.
  remote.git_over_https(repo, {"push", "-q", "origin", "main", "main:refs/heads/wip/POL-001", "main:refs/heads/wip/POL-002"});
  remote.git_over_https(repo, {"fetch", "-q", "origin"});

  // The server now wants tok-2 while the device still holds tok-1, so the next command is refused
  // by a remote that can be reached.
  remote.accept_token("tok-2");
  EXPECT_EQ(admin.call("discard_remote_draft", args({{"docId", "POL-001"}})), error("remote_auth"));
  // After the refusal both remote-tracking refs remain, so the local view does not claim a
  // deletion that never happened.
  EXPECT_EQ(test::git_in(repo, {"for-each-ref", "--format=%(refname)", "refs/remotes/origin/wip"}),
            "refs/remotes/origin/wip/POL-001\nrefs/remotes/origin/wip/POL-002\n");

  ASSERT_EQ(connect(admin, remote.url(), "tok-2"), ok(nullptr));
  EXPECT_EQ(admin.call("discard_remote_draft", args({{"docId", "POL-001"}})), ok(nullptr));
  const std::string listed = remote.ls_remote();
  EXPECT_THAT(listed, Not(HasSubstr("wip/POL-001")));
  EXPECT_THAT(listed, HasSubstr("refs/heads/wip/POL-002"));
  EXPECT_THAT(listed, HasSubstr("refs/heads/main"));
  // A successful discard drops the tracking ref along with the remote branch, without waiting for
  // another fetch.
  EXPECT_EQ(test::git_in(repo, {"for-each-ref", "--format=%(refname)", "refs/remotes/origin/wip"}),
            "refs/remotes/origin/wip/POL-002\n");
  EXPECT_EQ(test::git_in(repo, {"for-each-ref", "--format=%(refname)", "refs/heads"}), "refs/heads/main\n");
  remote.expect_fsck();
  test::expect_fsck_strict(repo);
}

// Abandoning a draft this device sent to the company remote takes it off the remote first, so
// the next sync does not bring it back; a remote that cannot be reached leaves everything as it
// was; a remote draft a teammate continued is theirs and stays.
TEST_F(RemoteCommands, AnAbandonedDraftGoesFromTheRemoteAndDoesNotComeBack) {
  test::HttpsRemote remote("tok-1");
  ASSERT_EQ(connect(admin, remote.url(), "tok-1"), ok(nullptr));
  auto draft = [&](const char* type, const char* title) {
    const json made = admin.call("new_document", {{"path", repo.string()}, {"docType", type}, {"title", title},
                                                  {"created", "2024-02-01"}, {"locale", "en"}});
    EXPECT_TRUE(made.contains("ok")) << made.dump();
    return made["ok"].value("doc_id", std::string());
  };
  // Flattens the listing to entries such as "POL-001 local", so one string comparison covers both
  // the id and where the draft is.
  auto drafts = [&] {
    std::vector<std::string> out;
    const json opened = admin.call("open_repository", {{"path", repo.string()}});
    for (const json& row : opened["ok"]["drafts"]) {
      out.push_back(row["doc_id"].get<std::string>() + (row["remote"].get<bool>() ? " remote" : " local"));
    }
    return out;
  };
  // Asks the server itself, not the local tracking refs, which could be out of date.
  auto on_remote = [&](const std::string& id) { return remote.ls_remote().find("refs/heads/wip/" + id) != std::string::npos; };
  const std::string pol = draft("POL", "Quality policy");
  const std::string pro = draft("PRO", "Supplier evaluation");
  ASSERT_TRUE(admin.call("sync_now", args()).contains("ok"));
  ASSERT_TRUE(on_remote(pol) && on_remote(pro));

  // The remote cannot be reached: nothing is discarded, here or there.
  remote.accept_token("tok-2");
  EXPECT_EQ(admin.call("abandon_draft", args({{"docId", pol}})), error("remote_auth"));
  // The draft is on the remote as well at this point, yet it is listed as local: the device's own
  // copy decides the label.
  EXPECT_THAT(drafts(), testing::Contains(pol + " local"));
  EXPECT_TRUE(on_remote(pol));

  ASSERT_EQ(connect(admin, remote.url(), "tok-2"), ok(nullptr));
  EXPECT_EQ(admin.call("abandon_draft", args({{"docId", pol}})), ok(nullptr));
  EXPECT_FALSE(on_remote(pol));
  ASSERT_TRUE(admin.call("sync_now", args()).contains("ok"));
  // Matching on the id alone rules out both a "local" and a "remote" entry.
  EXPECT_THAT(drafts(), Not(testing::Contains(testing::HasSubstr(pol)))) << "the next sync brings nothing back";
  EXPECT_FALSE(on_remote(pol));

  // A teammate continued the other draft on the remote: abandoning this device's copy leaves
  // their work there, listed as their remote draft.
  test::TempDir other;
  // A separate clone outside `dir` plays the teammate, so the work reaches this device only
  // through the remote.
  remote.git_over_https(other.path(), {"clone", "-q", remote.url(), "mate"});
  const fs::path mate = other / "mate";
  remote.git_over_https(mate, {"checkout", "-q", "wip/" + pro});
  test::write_file(mate / (pro + ".md"), "---\ndoc_id: " + pro + "\ntitle: Supplier evaluation\nstatus: draft\n---\nMore.\n");
  // Name, email and signing are set on the command line, so the commit does not depend on the git
  // settings of the machine running the test.
  remote.git_over_https(mate, {"-c", "user.name=Mate", "-c", "user.email=mate@example.com", "-c", "commit.gpgsign=false",
                               "commit", "-qam", "Continue"});
  remote.git_over_https(mate, {"push", "-q", "origin", "wip/" + pro});
  ASSERT_TRUE(admin.call("sync_now", args()).contains("ok"));
  // Answers ok although the remote branch stays: only this device's copy is given up, and the
  // entry below turns from local to remote.
  EXPECT_EQ(admin.call("abandon_draft", args({{"docId", pro}})), ok(nullptr));
  EXPECT_TRUE(on_remote(pro));
  EXPECT_THAT(drafts(), testing::Contains(pro + " remote"));
  remote.expect_fsck();
  test::expect_fsck_strict(repo);
}

}  // namespace
}  // namespace tarvo::app
