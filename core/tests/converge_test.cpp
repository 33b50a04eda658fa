// Two and three devices working between syncs through a real company remote (git http-backend
// behind loopback HTTPS): each device's own signed changes are made again on top of the
// remote's main, released drafts leave every device, a change of one document on both sides
// stays apart with the document named, and a sync killed anywhere completes when run again.
// Every case ends with git's own judgement: ls-remote, merge-base, fsck --strict.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "features/remote/credential.hpp"
#include "features/remote/operations.hpp"
#include "features/remote/origin.hpp"
#include "features/remote/transport.hpp"
#include "features/review/comments.hpp"
#include "features/sync/offboarding.hpp"
#include "features/sync/replay.hpp"
#include "features/sync/revoked_drafts.hpp"
#include "features/sync/main_branch.hpp"
#include "features/sync/sync.hpp"
#include "trust/chain/restore.hpp"
#include "git/commits.hpp"
#include "git/repository.hpp"
#include "git/repository_lock.hpp"
#include "lifecycle/approve.hpp"
#include "lifecycle/draft_branches.hpp"
#include "lifecycle/new_version.hpp"
#include "lifecycle/release.hpp"
#include "trust/roster/roster.hpp"
#include "trust/chain/roster_commits.hpp"
#include "trust/chain/verify_release.hpp"
#include "support/https_remote.hpp"
#include "support/lifecycle_repo.hpp"
#include "support/signing_tools.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::HttpsRemote;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr const char* kToken = "tok-initial";

std::string git_text(const fs::path& repo, const std::vector<std::string>& args) {
  return test::trimmed(test::git_in(repo, args));
}

bool is_ancestor(const fs::path& repo, const std::string& commit, const std::string& of) {
  return test::run({"git", "-C", repo.string(), "merge-base", "--is-ancestor", commit, of}).exit_code == 0;
}

VerificationStatus verdict_of(const fs::path& document) {
  auto report = verify_release(test::open_session(document), document);
  EXPECT_TRUE(report) << report.error().detail;
  return report ? report->status : VerificationStatus::no_release;
}

// One team member's device: a clone with its own credential store and device key.
struct Member {
  test::TempDir dir;
  fs::path repo = dir / "qms";
  MemoryCredentialStore store;
  RemoteCredentials credentials{store};
  DeviceKeyring keyring{store};
  test::Person person;

  Member(const HttpsRemote& remote, const test::Person& who) : person(who) {
    const SecretString key = openssh_private_key_text(person.key);
    EXPECT_TRUE(store.write(kCredentialService, kDeviceKeyAccount, key.view()));
    auto cloned = clone_company_repository(remote.url(), HttpsRemote::kUser, kToken, repo, credentials);
    EXPECT_TRUE(cloned) << cloned.error().detail;
  }
  Result<SyncOutcome> sync() { return sync_with_company_remote(repo, credentials, keyring); }
  std::string git(const std::vector<std::string>& args) const { return git_text(repo, args); }

  void start_draft(const std::string& doc_id, const std::string& body) {
    auto opened = open_repository(repo);
    ASSERT_TRUE(opened);
    auto made = create_draft_branch(opened->get(), doc_id, test::draft_text(doc_id, "0.1", body), {},
                                    "Create " + doc_id + "\n", person.entry.name, person.key);
    ASSERT_TRUE(made) << made.error().detail;
  }
  Result<ReleaseRef> release(const std::string& doc_id) {
    DraftRelease request;
    request.doc_path = repo / (doc_id + ".md");
    request.signer_name = person.entry.name;
    request.signer_role = person.entry.role;
    request.released_on = test::kReleaseDate;
    request.signed_at = test::kMarch1Noon;
    return release_draft(keyring, test::open_session(repo), request);
  }
  void release_new(const std::string& doc_id, const std::string& body) {
    start_draft(doc_id, body);
    auto released = release(doc_id);
    ASSERT_TRUE(released) << released.error().detail;
  }
  // A plain-git commit on `main` (no signature), as someone editing the folder by hand makes it.
  void plain_commit(const std::string& file, const std::string& text) {
    git({"checkout", "-q", "main"});
    test::write_file(repo / file, text);
    git({"add", file});
    git({"-c", "user.name=Someone", "-c", "user.email=someone@example.com", "-c", "commit.gpgsign=false", "commit", "-q",
         "-m", "Fix " + file});
  }
};

// "Undo these changes" as the people page runs it: the signed commit that puts back what the
// refused commits of this device's own main changed.
void put_back_on(const fs::path& repo, DeviceKeyring& keyring) {
  auto opened = open_repository(repo);
  ASSERT_TRUE(opened);
  auto restored = restoring_commit_for_device(opened->get(), keyring);
  ASSERT_TRUE(restored) << restored.error().detail;
  ASSERT_TRUE(*restored) << "nothing to put back";
  ASSERT_TRUE(move_main_to(opened->get(), **restored, "put back"));
}

class Converge : public testing::Test {
 protected:
  void SetUp() override {
    (void)test::test_ca_file();
    set_network_limits(NetworkLimits{});
    a.start_draft("PRO-002", test::draft_text("PRO-002", "0.1", "# Procedure\n\nSteps.\n"));
    ASSERT_TRUE(a.release("PRO-002"));
    a.start_draft("POL-001", test::draft_text("POL-001", "0.1", "# Policy\n\nWe care.\n"));
    ASSERT_TRUE(connect_company_remote(test::open_session(a.path()), remote.url(), HttpsRemote::kUser, kToken, a_credentials));
    auto first = sync_a();
    ASSERT_TRUE(first) << first.error().detail;
  }
  Result<SyncOutcome> sync_a() { return sync_with_company_remote(a.path(), a_credentials, a.keyring()); }
  std::string remote_main() const { return test::trimmed(remote.bare_git({"rev-parse", "main"})); }

  // Every device's main equal to the remote's, every release tag of the remote on that main
  // and verifying on every device, git's strict check clean everywhere.
  void expect_converged(const std::vector<Member*>& members, const std::vector<std::string>& released) {
    const std::string tip = remote_main();
    EXPECT_EQ(a.git_text({"rev-parse", "main"}), tip);
    for (Member* m : members) EXPECT_EQ(m->git({"rev-parse", "main"}), tip) << m->person.entry.name;
    for (const std::string& doc : released) {
      const std::string tag = "release/" + doc + "/1.0";
      const std::string tagged = test::trimmed(remote.bare_git({"rev-parse", tag + "^{commit}"}));
      EXPECT_TRUE(is_ancestor(remote.bare(), tagged, "main")) << tag << " names a commit off main";
      EXPECT_EQ(a.git_text({"rev-parse", tag + "^{commit}"}), tagged) << tag;
      a.git({"checkout", "-q", "main"});
      EXPECT_EQ(verdict_of(a.doc(doc)), VerificationStatus::verified) << doc << " on Ada's device";
      for (Member* m : members) {
        EXPECT_EQ(m->git({"rev-parse", tag + "^{commit}"}), tagged) << tag << " on " << m->person.entry.name;
        m->git({"checkout", "-q", "main"});
        EXPECT_EQ(verdict_of(m->repo / (doc + ".md")), VerificationStatus::verified)
            << doc << " on " << m->person.entry.name << "'s device";
      }
    }
    remote.expect_fsck();
    test::expect_fsck_strict(a.path());
    for (Member* m : members) test::expect_fsck_strict(m->repo);
  }

  HttpsRemote remote{kToken};
  test::Person bo = test::make_person("Bo", "approver", "bo@example.com");
  test::Person cy = test::make_person("Cy", "admin", "cy@example.com");
  test::Person di = test::make_person("Di", "approver", "di@example.com");
  test::LifecycleRepo a{"admin", {bo, cy, di}};
  MemoryCredentialStore a_store;
  RemoteCredentials a_credentials{a_store};
};

// Two approvers release on their own devices between syncs: the second to sync makes her
// release again on top of the first one's, moves her unpushed tag to it, and both reach main.
TEST_F(Converge, TwoReleasesMadeBetweenSyncsBothReachMain) {
  Member b(remote, bo);
  ASSERT_TRUE(a.release("POL-001"));
  b.release_new("SPEC-003", "# Spec\n\nMeasure twice.\n");
  const std::string b_release = b.git({"rev-parse", "main"});
  const std::string b_date = b.git({"log", "-1", "--format=%an|%ad|%s", "main"});
  ASSERT_TRUE(sync_a());

  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
  EXPECT_TRUE(synced->main_replayed);
  EXPECT_FALSE(synced->main_diverged);
  EXPECT_THAT(synced->conflicts, IsEmpty());
  EXPECT_THAT(synced->pushed, ElementsAre("main", "release/SPEC-003/1.0"));
  // Made again with the words, author and date it was made with, on top of Ada's release.
  EXPECT_NE(b.git({"rev-parse", "main"}), b_release);
  EXPECT_EQ(b.git({"log", "-1", "--format=%an|%ad|%s", "main"}), b_date);
  EXPECT_EQ(b.git({"rev-parse", "main^"}), a.git_text({"rev-parse", "main"}));
  EXPECT_EQ(b.git({"rev-parse", "release/SPEC-003/1.0^{commit}"}), b.git({"rev-parse", "main"}));
  EXPECT_EQ(b.git({"status", "--porcelain", "--untracked-files=all"}), "");

  auto taken = sync_a();
  ASSERT_TRUE(taken) << taken.error().detail;
  EXPECT_TRUE(taken->main_fast_forwarded);
  EXPECT_TRUE(a.verify_commit("main"));  // git's own check of the commit made again, against the roster
  expect_converged({&b}, {"PRO-002", "POL-001", "SPEC-003"});
}

// Three devices release and comment between syncs, sync one after the other, and end on one
// main holding everything.
TEST_F(Converge, ThreeDevicesEndOnOneMain) {
  Member b(remote, bo);
  Member c(remote, di);
  ASSERT_TRUE(a.release("POL-001"));
  b.release_new("SPEC-003", "# Spec\n");
  ASSERT_TRUE(create_comment(test::open_session(b.repo), NewComment{"PRO-002", "comment", "Who owns step 2?", "2024-03-02"}, b.keyring));
  c.release_new("WI-004", "# Work instruction\n");
  ASSERT_TRUE(create_comment(test::open_session(c.repo), NewComment{"PRO-002", "comment", "Step 3 is unclear.", "2024-03-02"}, c.keyring));

  ASSERT_TRUE(sync_a());
  auto b_synced = b.sync();
  ASSERT_TRUE(b_synced) << b_synced.error().detail;
  EXPECT_TRUE(b_synced->main_replayed);
  auto c_synced = c.sync();
  ASSERT_TRUE(c_synced) << c_synced.error().detail;
  EXPECT_TRUE(c_synced->main_replayed);
  EXPECT_THAT(c_synced->pushed, ElementsAre("main", "release/WI-004/1.0"));
  ASSERT_TRUE(sync_a());
  ASSERT_TRUE(b.sync());

  auto comments = load_comments(test::open_session(a.path()));
  ASSERT_TRUE(comments);
  EXPECT_EQ(comments->size(), 2u);
  expect_converged({&b, &c}, {"PRO-002", "POL-001", "SPEC-003", "WI-004"});
}

// Both sides released the same document: the device takes the team's release of it, keeps its
// own version as the draft of the next version, and every other change flows both ways. Its
// own release tag of that version moves aside, nothing signed is lost.
TEST_F(Converge, OneDocumentReleasedOnBothSidesKeepsTheDeviceInStep) {
  Member b(remote, bo);
  b.start_draft("POL-001", "# Policy\n\nOur own words.\n");
  ASSERT_TRUE(b.release("POL-001"));
  const std::string own_tag = b.git({"rev-parse", "release/POL-001/1.0"});
  b.release_new("SPEC-003", "# Spec\n");
  ASSERT_TRUE(a.release("POL-001"));
  ASSERT_TRUE(sync_a());
  const std::string team_policy = test::trimmed(remote.bare_git({"rev-parse", "main:POL-001.md"}));

  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
  EXPECT_FALSE(synced->main_diverged);
  EXPECT_TRUE(synced->main_replayed);
  EXPECT_THAT(synced->conflicts, IsEmpty());
  EXPECT_THAT(synced->collided, ElementsAre("POL-001"));
  EXPECT_THAT(synced->pushed, ElementsAre("main", "wip/POL-001", "release/SPEC-003/1.0"));
  EXPECT_EQ(b.git({"rev-parse", "main"}), remote_main());
  EXPECT_EQ(b.git({"rev-parse", "main:POL-001.md"}), team_policy);
  // The own version, as the next version's draft on the team's main.
  const std::string draft = b.git({"show", "wip/POL-001:POL-001.md"});
  EXPECT_THAT(draft, HasSubstr("Our own words."));
  EXPECT_TRUE(draft.find("version: \"1.1\"\n") != std::string::npos || draft.find("version: 1.1\n") != std::string::npos)
      << draft;
  EXPECT_THAT(draft, HasSubstr("status: draft"));
  EXPECT_EQ(b.git({"rev-parse", "wip/POL-001^"}), remote_main());
  EXPECT_TRUE(is_ancestor(b.repo, b.git({"rev-parse", "main"}), "wip/POL-001"));
  EXPECT_EQ(b.git({"rev-parse", "refs/tarvo/set-aside/release/POL-001/1.0"}), own_tag);
  EXPECT_EQ(b.git({"status", "--porcelain", "--untracked-files=all"}), "");

  auto taken = sync_a();
  ASSERT_TRUE(taken) << taken.error().detail;
  EXPECT_TRUE(taken->main_fast_forwarded);
  EXPECT_THAT(taken->collided, IsEmpty());
  ASSERT_TRUE(b.sync());
  expect_converged({&b}, {"PRO-002", "POL-001", "SPEC-003"});
}

// A plain-git commit on the company remote, put back by the first device to take it: the
// answer names what was put back, and the team keeps converging afterwards — two releases made
// between syncs both reach main, and the released draft leaves the remote.
TEST_F(Converge, ACommitRefusedLongAgoStopsNoReplay) {
  Member b(remote, bo);
  b.plain_commit("README.md", "# Our QMS\n");
  const std::string stray = b.git({"rev-parse", "main"});
  remote.git_over_https(b.repo, {"push", "-q", "origin", "main"});

  auto taken = sync_a();
  ASSERT_TRUE(taken) << taken.error().detail;
  ASSERT_TRUE(taken->put_back);
  EXPECT_THAT(taken->put_back_refused, ElementsAre(stray));
  EXPECT_THAT(taken->put_back_files, ElementsAre("README.md"));
  EXPECT_EQ(remote_main(), *taken->put_back);
  ASSERT_TRUE(b.sync());

  ASSERT_TRUE(a.release("POL-001"));
  b.release_new("SPEC-003", "# Spec\n");
  ASSERT_TRUE(sync_a());
  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
  EXPECT_TRUE(synced->main_replayed);
  EXPECT_FALSE(synced->main_diverged);
  EXPECT_THAT(synced->put_back_refused, IsEmpty());
  ASSERT_TRUE(sync_a());
  expect_converged({&b}, {"PRO-002", "POL-001", "SPEC-003"});
  EXPECT_THAT(remote.ls_remote(), Not(HasSubstr("refs/heads/wip/POL-001")));
  EXPECT_EQ(git_text(b.repo, {"branch", "--list", "wip/POL-001"}), "");
}

// A plain-git commit on this device's own main, put back here with "Undo these changes": the
// two are nothing to make again, the device's release is, and nothing of the stray reaches
// the remote.
TEST_F(Converge, AnOwnRefusedCommitPutBackHereIsNothingToReplay) {
  Member b(remote, bo);
  const std::string readme = b.git({"show", "main:README.md"});
  b.plain_commit("README.md", "# Our QMS\n");
  put_back_on(b.repo, b.keyring);
  b.release_new("SPEC-003", "# Spec\n");
  ASSERT_TRUE(a.release("POL-001"));
  ASSERT_TRUE(sync_a());

  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
  EXPECT_TRUE(synced->main_replayed);
  EXPECT_FALSE(synced->main_diverged);
  EXPECT_THAT(synced->pushed, ElementsAre("main", "release/SPEC-003/1.0"));
  EXPECT_EQ(b.git({"log", "--format=%s", "origin/main..main"}), "");
  EXPECT_EQ(test::trimmed(remote.bare_git({"log", "--format=%s", "-1", "main"})), "Release SPEC-003 v1.0");
  EXPECT_EQ(test::trimmed(remote.bare_git({"show", "main:README.md"})), readme);
  ASSERT_TRUE(sync_a());
  expect_converged({&b}, {"PRO-002", "POL-001", "SPEC-003"});
}

// Someone with the team's token sets the remote's main back past a revocation and pushes a
// release of the revoked key on top. A device that had the revocation says so and stays apart
// until the revoking administrator's device makes it again; it then takes the remote's main,
// and the revoked key's release verifies nowhere. A main merely set back is pushed again.
TEST_F(Converge, AMainRolledBackPastARevocationIsNoticedAndMended) {
  a.git({"checkout", "-q", "main"});
  ASSERT_TRUE(sync_a());
  Member b(remote, bo);
  ASSERT_TRUE(commit_offboarding(test::open_session(a.path()), "bo@example.com", "Bo", "2024-02-01", true, a.keyring()));
  ASSERT_TRUE(sync_a());
  const std::string revoked = remote_main();
  Member d(remote, di);

  b.release_new("SPEC-003", "# Spec\n");
  remote.git_over_https(b.repo, {"push", "-q", "--force", "origin", "main", "release/SPEC-003/1.0"});
  ASSERT_FALSE(is_ancestor(remote.bare(), revoked, "main"));

  auto apart = d.sync();
  ASSERT_TRUE(apart) << apart.error().detail;
  EXPECT_TRUE(apart->main_rolled_back);
  EXPECT_TRUE(apart->main_diverged);
  EXPECT_EQ(d.git({"rev-parse", "main"}), revoked);

  auto mended = sync_a();
  ASSERT_TRUE(mended) << mended.error().detail;
  EXPECT_TRUE(mended->main_rolled_back);
  EXPECT_TRUE(mended->main_replayed);
  EXPECT_THAT(mended->pushed, Contains("main"));
  EXPECT_THAT(remote.bare_git({"show", "main:.tarvo-signers.json"}), HasSubstr("\"revoked_at\": \"2024-02-01\""));

  auto taken = d.sync();
  ASSERT_TRUE(taken) << taken.error().detail;
  EXPECT_FALSE(taken->main_diverged);
  EXPECT_EQ(d.git({"rev-parse", "main"}), remote_main());
  EXPECT_NE(verdict_of(d.repo / "SPEC-003.md"), VerificationStatus::verified);
  EXPECT_NE(verdict_of(a.doc("SPEC-003")), VerificationStatus::verified);

  // Set back with nothing on top: the device's main goes out again as it is.
  const std::string tip = remote_main();
  remote.bare_git({"update-ref", "refs/heads/main", tip + "^"});
  auto pushed = d.sync();
  ASSERT_TRUE(pushed) << pushed.error().detail;
  EXPECT_TRUE(pushed->main_rolled_back);
  EXPECT_THAT(pushed->pushed, Contains("main"));
  EXPECT_EQ(remote_main(), tip);
  remote.expect_fsck();
  test::expect_fsck_strict(d.repo);
}

// A device whose key the team revoked takes the company's main and sends nothing: its draft
// stays at home.
TEST_F(Converge, ARevokedDeviceSendsNothing) {
  a.git({"checkout", "-q", "main"});
  ASSERT_TRUE(sync_a());
  Member b(remote, bo);
  Member c(remote, di);
  b.start_draft("WI-008", "# Work instruction\n");
  c.start_draft("WI-007", "# Work instruction\n");
  ASSERT_TRUE(b.sync());
  ASSERT_TRUE(c.sync());
  b.start_draft("WI-009", "# Work instruction\n");
  ASSERT_TRUE(commit_offboarding(test::open_session(a.path()), "bo@example.com", "Bo", "2024-02-01", true, a.keyring()));
  ASSERT_TRUE(sync_a());

  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
  EXPECT_TRUE(synced->device_revoked);
  EXPECT_THAT(synced->pushed, IsEmpty());
  EXPECT_THAT(remote.ls_remote(), Not(HasSubstr("wip/WI-009")));
  EXPECT_EQ(b.git({"rev-parse", "main"}), remote_main());

  // The draft Bo pushed before is marked on the team's devices; Di's is not.
  ASSERT_TRUE(c.sync());
  auto opened = open_repository(c.repo);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(remote_draft_author_revoked(opened->get(), "WI-008").value_or(false));
  EXPECT_FALSE(remote_draft_author_revoked(opened->get(), "WI-007").value_or(true));
  EXPECT_FALSE(remote_draft_author_revoked(opened->get(), "../WI-008").value_or(true));
}

// An administrator revokes a member for cause while another administrator changed the same
// member's entry: the two roster changes are joined entry by entry, and the revocation lands.
TEST_F(Converge, ARevocationLandsOverAnotherRosterChange) {
  a.git({"checkout", "-q", "main"});
  ASSERT_TRUE(sync_a());
  Member c(remote, cy);
  ASSERT_TRUE(commit_signer_role(test::open_session(c.repo), bo.entry.public_key, "reviewer", c.keyring));
  ASSERT_TRUE(c.sync());
  ASSERT_TRUE(commit_offboarding(test::open_session(a.path()), "BO@example.com", "Bo", "2024-02-01", true, a.keyring()));

  auto synced = sync_a();
  ASSERT_TRUE(synced) << synced.error().detail;
  EXPECT_TRUE(synced->main_replayed);
  EXPECT_THAT(synced->pushed, Contains("main"));
  EXPECT_EQ(a.git_text({"log", "-1", "--format=%s", "main"}), "Revoke Bo's keys from 2024-02-01");
  ASSERT_TRUE(c.sync());
  auto roster = read_signers_file(test::open_session(c.repo));
  ASSERT_TRUE(roster);
  const Signer* entry = nullptr;
  for (const Signer& s : *roster) {
    if (s.public_key == bo.entry.public_key) entry = &s;
  }
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->role, "reviewer");
  EXPECT_EQ(entry->revoked_at, std::optional<std::string>("2024-02-01"));
  EXPECT_EQ(roster->size(), 4u);
  expect_converged({&c}, {"PRO-002"});
}

// A release finished on the second approver's device: the first approver's copy of the draft
// ends one change earlier, and still leaves his device and the remote; checked out with a
// clean working folder it moves to main first, with changes of its own it stays and is named.
TEST_F(Converge, ADraftEndingBeforeTheReleasedHeadLeavesEveryDevice) {
  for (const bool own_change : {false, true}) {
    SCOPED_TRACE(own_change ? "own change in the working folder" : "clean working folder");
    HttpsRemote team{kToken};
    test::LifecycleRepo ada{"admin", {bo}};
    MemoryCredentialStore ada_store;
    RemoteCredentials ada_credentials{ada_store};
    ada.start_draft("POL-001", test::draft_text("POL-001", "0.1", "# Policy\n\nWe care.\n"));
    ASSERT_TRUE(connect_company_remote(test::open_session(ada.path()), team.url(), HttpsRemote::kUser, kToken, ada_credentials));
    ASSERT_TRUE(sync_with_company_remote(ada.path(), ada_credentials, ada.keyring()));
    const std::string ada_tip = ada.git_text({"rev-parse", "wip/POL-001"});

    Member b(team, bo);
    b.git({"branch", "wip/POL-001", "origin/wip/POL-001"});
    b.git({"checkout", "-q", "wip/POL-001"});
    test::write_file(b.repo / "POL-001.md", test::draft_text("POL-001", "0.1", "# Policy\n\nWe care a lot.\n"));
    ASSERT_TRUE(commit_file(b.repo, "POL-001.md", "Save POL-001", "Bo", b.person.key));
    const std::string released_head = b.git({"rev-parse", "HEAD"});
    // Bo's change reaches the remote, and Ada's device sees it, before Bo releases.
    ASSERT_TRUE(b.sync());
    auto seen = sync_with_company_remote(ada.path(), ada_credentials, ada.keyring());
    ASSERT_TRUE(seen);
    EXPECT_THAT(seen->rejected, ElementsAre("wip/POL-001"));
    ASSERT_TRUE(b.release("POL-001"));
    ASSERT_TRUE(b.sync());
    ASSERT_NE(released_head, ada_tip);
    ASSERT_TRUE(is_ancestor(b.repo, ada_tip, released_head));

    if (own_change) test::write_file(ada.doc("POL-001"), "unsaved words\n");
    auto synced = sync_with_company_remote(ada.path(), ada_credentials, ada.keyring());
    ASSERT_TRUE(synced) << error_code_text(synced.error().code) << ": " << synced.error().detail;
    EXPECT_TRUE(synced->main_fast_forwarded);
    EXPECT_THAT(team.ls_remote(), Not(HasSubstr("refs/heads/wip/POL-001")));
    if (own_change) {
      EXPECT_THAT(synced->released_meanwhile, ElementsAre("POL-001"));
      EXPECT_THAT(synced->cleaned, IsEmpty());
      EXPECT_THAT(synced->pushed, Not(Contains("wip/POL-001")));
      EXPECT_EQ(ada.git_text({"rev-parse", "--abbrev-ref", "HEAD"}), "wip/POL-001");
      EXPECT_EQ(test::read_file(ada.doc("POL-001")), "unsaved words\n");
    } else {
      EXPECT_THAT(synced->cleaned, ElementsAre("wip/POL-001"));
      EXPECT_THAT(synced->released_meanwhile, IsEmpty());
      EXPECT_EQ(ada.git_text({"rev-parse", "--abbrev-ref", "HEAD"}), "main");
      EXPECT_EQ(ada.git_text({"branch", "--list", "wip/*"}), "");
      EXPECT_EQ(ada.git_text({"rev-parse", "main"}), test::trimmed(team.bare_git({"rev-parse", "main"})));
      EXPECT_EQ(verdict_of(ada.doc("POL-001")), VerificationStatus::verified);
      EXPECT_EQ(ada.git_text({"status", "--porcelain", "--untracked-files=all"}), "");
    }
    test::expect_fsck_strict(ada.path());
    team.expect_fsck();
  }
}

// A release with two approvals finished on the second approver's device, which never pushed
// its own approval: the first approver's device has only its shorter copy of the draft, takes
// the released head the remote keeps, hides the draft and removes it here and on the remote;
// checked out with a clean working folder it moves to main first, with changes of its own it
// stays and is named.
TEST_F(Converge, TheFirstApproversCopyLeavesWhenTheSecondApproverReleases) {
  for (const bool own_change : {false, true}) {
    SCOPED_TRACE(own_change ? "own change in the working folder" : "clean working folder");
    HttpsRemote team{kToken};
    test::LifecycleRepo ada{"admin", {bo}};
    ada.commit_policy("approver", 2);
    MemoryCredentialStore ada_store;
    RemoteCredentials ada_credentials{ada_store};
    ada.start_draft("POL-001", test::draft_text("POL-001", "0.1", "# Policy\n\nWe care.\n"));
    const Signer ada_signer = ada.device_signer();
    ASSERT_TRUE(approve_draft(ada.keyring(), test::open_session(ada.path()),
                              DraftApproval{ada.doc("POL-001"), ada_signer.name, ada_signer.role, test::kMarch1Noon}));
    ASSERT_TRUE(connect_company_remote(test::open_session(ada.path()), team.url(), HttpsRemote::kUser, kToken, ada_credentials));
    ASSERT_TRUE(sync_with_company_remote(ada.path(), ada_credentials, ada.keyring()));
    const std::string ada_tip = ada.git_text({"rev-parse", "wip/POL-001"});

    Member b(team, bo);
    b.git({"checkout", "-q", "-b", "wip/POL-001", "origin/wip/POL-001"});
    ASSERT_TRUE(approve_draft(b.keyring, test::open_session(b.repo),
                              DraftApproval{b.repo / "POL-001.md", bo.entry.name, bo.entry.role, test::kMarch1Noon}));
    const std::string released_head = b.git({"rev-parse", "HEAD"});
    auto released = b.release("POL-001");
    ASSERT_TRUE(released) << released.error().detail;
    auto b_synced = b.sync();
    ASSERT_TRUE(b_synced) << b_synced.error().detail;
    EXPECT_THAT(b_synced->cleaned, ElementsAre("wip/POL-001"));
    EXPECT_EQ(test::trimmed(team.bare_git({"rev-parse", "refs/tarvo/released/POL-001/1.0"})), released_head);
    ASSERT_NE(released_head, ada_tip);
    ASSERT_TRUE(is_ancestor(b.repo, ada_tip, released_head));
    ASSERT_NE(test::run({"git", "-C", ada.path().string(), "cat-file", "-e", released_head + "^{commit}"}).exit_code, 0)
        << "Ada's device saw Bo's approval";

    if (own_change) test::write_file(ada.doc("POL-001"), "unsaved words\n");
    auto synced = sync_with_company_remote(ada.path(), ada_credentials, ada.keyring());
    ASSERT_TRUE(synced) << error_code_text(synced.error().code) << ": " << synced.error().detail;
    EXPECT_TRUE(synced->main_fast_forwarded);
    EXPECT_THAT(synced->pushed, Not(Contains("wip/POL-001")));
    EXPECT_THAT(team.ls_remote(), Not(HasSubstr("refs/heads/wip/POL-001")));
    const auto listed_ids = [&] {
      std::vector<std::string> ids;
      auto listed = list_drafts(test::open_session(ada.path()));
      EXPECT_TRUE(listed) << listed.error().detail;
      for (const DraftSummary& d : listed.value_or(std::vector<DraftSummary>{})) ids.push_back(d.doc_id);
      return ids;
    };
    if (own_change) {
      // Kept where the unsaved words are, and named, until they are dealt with.
      EXPECT_THAT(listed_ids(), ElementsAre("POL-001"));
      EXPECT_THAT(synced->released_meanwhile, ElementsAre("POL-001"));
      EXPECT_THAT(synced->cleaned, IsEmpty());
      EXPECT_EQ(ada.git_text({"rev-parse", "--abbrev-ref", "HEAD"}), "wip/POL-001");
      EXPECT_EQ(test::read_file(ada.doc("POL-001")), "unsaved words\n");
      // Once the own change is dealt with, the next sync moves on.
      ada.git({"checkout", "-q", "--", "POL-001.md"});
      auto again = sync_with_company_remote(ada.path(), ada_credentials, ada.keyring());
      ASSERT_TRUE(again) << again.error().detail;
      EXPECT_THAT(again->cleaned, ElementsAre("wip/POL-001"));
    } else {
      EXPECT_THAT(synced->cleaned, ElementsAre("wip/POL-001"));
      EXPECT_THAT(synced->released_meanwhile, IsEmpty());
    }
    EXPECT_EQ(ada.git_text({"rev-parse", "--abbrev-ref", "HEAD"}), "main");
    EXPECT_EQ(ada.git_text({"branch", "--list", "wip/*"}), "");
    EXPECT_THAT(listed_ids(), IsEmpty()) << "the released draft is still listed";
    EXPECT_EQ(ada.git_text({"status", "--porcelain", "--untracked-files=all"}), "");
    EXPECT_EQ(ada.git_text({"rev-parse", "main"}), test::trimmed(team.bare_git({"rev-parse", "main"})));
    EXPECT_EQ(b.git({"rev-parse", "main"}), test::trimmed(team.bare_git({"rev-parse", "main"})));
    EXPECT_EQ(verdict_of(ada.doc("POL-001")), VerificationStatus::verified);
    b.git({"checkout", "-q", "main"});
    EXPECT_EQ(verdict_of(b.repo / "POL-001.md"), VerificationStatus::verified);
    test::expect_fsck_strict(ada.path());
    test::expect_fsck_strict(b.repo);
    team.expect_fsck();
  }
}

// A pushed draft discarded on its device goes from the remote too; the other device's next sync
// drops it, the comment promoted into it is open again on both, and neither device brings the
// draft back.
TEST_F(Converge, ADiscardedPushedDraftStaysDiscardedOnEveryDevice) {
  a.git({"checkout", "-q", "main"});
  auto comment = create_comment(test::open_session(a.path()), NewComment{"PRO-002", "comment", "Step 2 needs a gauge.", "2024-03-02"},
                                a.keyring());
  ASSERT_TRUE(comment) << comment.error().detail;
  ASSERT_TRUE(update_comment_status(test::open_session(a.path()), CommentTriage{comment->file, "promoted", std::nullopt, "PRO-002", "2024-03-02"},
                                    a.keyring()));
  const Signer ada = a.device_signer();
  auto draft = start_version_draft(a.keyring(), test::open_session(a.path()), NewVersion{a.doc("PRO-002"), "minor", ada.name, "2024-03-02"});
  ASSERT_TRUE(draft) << draft.error().detail;
  ASSERT_TRUE(sync_a());
  ASSERT_THAT(remote.ls_remote(), HasSubstr("refs/heads/wip/PRO-002"));

  Member b(remote, bo);
  const auto status_on = [](const fs::path& repo, const std::string& file) {
    auto comments = load_comments(test::open_session(repo));
    EXPECT_TRUE(comments);
    for (const CommentEntry& c : comments.value_or(std::vector<CommentEntry>{})) {
      if (c.file == file) return c.status;
    }
    return std::string("missing");
  };
  const auto drafted = [](const fs::path& repo) {
    std::vector<std::string> ids;
    auto listed = list_drafts(test::open_session(repo));
    EXPECT_TRUE(listed) << listed.error().detail;
    for (const DraftSummary& d : listed.value_or(std::vector<DraftSummary>{})) ids.push_back(d.doc_id);
    return ids;
  };
  EXPECT_EQ(status_on(b.repo, comment->file), "promoted");
  EXPECT_THAT(drafted(b.repo), Contains("PRO-002"));

  // As the window discards it: the local branch, the remote's, then the comment reopened.
  ASSERT_TRUE(abandon_draft_branch(test::open_session(a.path()), "PRO-002"));
  auto removed = delete_remote_draft_branch(test::open_session(a.path()), "PRO-002", a_credentials);
  ASSERT_TRUE(removed) << removed.error().detail;
  ASSERT_TRUE(update_comment_status(test::open_session(a.path()), CommentTriage{comment->file, "open", std::nullopt, std::nullopt, "2024-03-03"},
                                    a.keyring()));
  ASSERT_TRUE(sync_a());
  EXPECT_THAT(remote.ls_remote(), Not(HasSubstr("refs/heads/wip/PRO-002")));

  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
  EXPECT_THAT(b.git({"for-each-ref", "--format=%(refname)", "refs/remotes/origin/wip/"}), Not(HasSubstr("PRO-002")));
  EXPECT_THAT(drafted(b.repo), Not(Contains("PRO-002")));
  EXPECT_EQ(status_on(b.repo, comment->file), "open");
  auto again = sync_a();
  ASSERT_TRUE(again) << again.error().detail;
  EXPECT_THAT(drafted(a.path()), Not(Contains("PRO-002")));
  EXPECT_EQ(status_on(a.path(), comment->file), "open");
  EXPECT_THAT(remote.ls_remote(), Not(HasSubstr("refs/heads/wip/PRO-002")));
  expect_converged({&b}, {"PRO-002"});
}

TEST(RosterJoin, EntriesJoinByKeyAndFieldByField) {
  const auto entry = [](std::string key, std::string role) {
    Signer s;
    s.name = "N" + key;
    s.role = std::move(role);
    s.public_key = "ssh-ed25519 " + key;
    return s;
  };
  const Signer x = entry("X", "approver");
  const Signer y = entry("Y", "author");
  Signer x_revoked = x;
  x_revoked.revoked_at = "2024-02-01";
  Signer x_reviewer = x;
  x_reviewer.role = "reviewer";
  Signer x_both = x_reviewer;
  x_both.revoked_at = "2024-02-01";
  Signer x_other_date = x;
  x_other_date.revoked_at = "2024-03-01";
  const Signer z = entry("Z", "reader");
  struct Case {
    const char* name;
    Roster base, ours, theirs;
    std::optional<Roster> joined;
  };
  const std::vector<Case> cases = {
      {"a revocation beside a new entry", {x}, {x, z}, {x_revoked}, Roster{x_revoked, z}},
      {"a revocation beside a role change of the same entry", {x, y}, {x_reviewer, y}, {x_revoked, y},
       Roster{x_both, y}},
      {"the same change on both sides", {x}, {x_revoked}, {x_revoked}, Roster{x_revoked}},
      {"an entry added here", {x}, {x}, {x, z}, Roster{x, z}},
      {"one field set differently on both sides", {x}, {x_other_date}, {x_revoked}, std::nullopt},
      {"an entry dropped", {x, y}, {x, y}, {x}, std::nullopt},
      {"a key twice", {x}, {x, x}, {x_revoked}, std::nullopt},
      {"one new key added differently on both sides", {x}, {x, z}, {x, entry("Z", "admin")}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(join_rosters(c.base, c.ours, c.theirs), c.joined);
  }
}

TEST(ConflictNames, NameTheDocumentWhereThereIsOne) {
  const std::map<std::string, std::string> cases = {{"POL-001.md", "POL-001"},
                                                    {"policies/POL-001.md", "POL-001"},
                                                    {".tarvo/comments/PRO-002/2024-03-02-ab.json", "PRO-002"},
                                                    {".tarvo-company.json", ".tarvo-company.json"},
                                                    {"assets/plan.png", "assets/plan.png"}};
  for (const auto& [path, name] : cases) EXPECT_EQ(conflict_name(path), name) << path;
}

// A sync that makes changes again, killed at random points, then run again: nothing signed is
// lost, no lock stays behind, and the team ends on one main with every release verifying.
TEST_F(Converge, AReplayingSyncKilledAnywhereCompletesWhenRunAgain) {
  std::mt19937 random(std::random_device{}());
  Member b(remote, bo);
  ASSERT_TRUE(a.release("POL-001"));
  b.release_new("SPEC-003", "# Spec\n");
  ASSERT_TRUE(create_comment(test::open_session(b.repo), NewComment{"PRO-002", "comment", "Who owns step 2?", "2024-03-02"}, b.keyring));
  b.release_new("WI-004", "# Work instruction\n");
  ASSERT_TRUE(sync_a());

  // How long one whole replaying sync takes, on a copy of the device.
  const auto started = std::chrono::steady_clock::now();
  {
    test::TempDir copy;
    ASSERT_EQ(test::run({"cp", "-a", b.repo.string(), (copy / "qms").string()}).exit_code, 0);
    MemoryCredentialStore store;
    EXPECT_TRUE(store.write(kCredentialService, kDeviceKeyAccount, openssh_private_key_text(bo.key).view()));
    RemoteCredentials credentials{store};
    ASSERT_TRUE(connect_company_remote(test::open_session(copy / "qms"), remote.url(), HttpsRemote::kUser, kToken, credentials));
    DeviceKeyring keyring{store};
    // A dry run must not push: the remote then lacks the replay, as for the runs below.
    remote.deny_push(true);
    (void)sync_with_company_remote(copy / "qms", credentials, keyring);
    remote.deny_push(false);
  }
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

  for (int run = 0; run < 4; ++run) {
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, std::max<long>(1, whole.count()))(random));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)b.sync();
      _exit(0);
    }
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
    auto lock = lock_repository(b.repo, std::chrono::milliseconds(0));
    EXPECT_TRUE(lock) << "a lock stayed behind";
  }
  auto synced = b.sync();
  ASSERT_TRUE(synced) << synced.error().detail;
  EXPECT_FALSE(synced->main_diverged);
  ASSERT_TRUE(sync_a());
  ASSERT_TRUE(b.sync());
  expect_converged({&b}, {"PRO-002", "POL-001", "SPEC-003", "WI-004"});
  auto comments = load_comments(test::open_session(a.path()));
  ASSERT_TRUE(comments);
  EXPECT_EQ(comments->size(), 1u);
}

// Offboarding killed at random points between its commit and its sync, then run again: the
// revocation is committed once, and it reaches the company remote.
TEST_F(Converge, OffboardingKilledAnywhereLandsWhenRunAgain) {
  std::mt19937 random(std::random_device{}());
  a.git({"checkout", "-q", "main"});
  ASSERT_TRUE(sync_a());
  Member c(remote, cy);
  ASSERT_TRUE(create_comment(test::open_session(c.repo), NewComment{"PRO-002", "comment", "A note.", "2024-03-02"}, c.keyring));
  ASSERT_TRUE(c.sync());

  for (int run = 0; run < 4; ++run) {
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<long>(0, 300'000)(random));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // As the command runs it: the commit under the repository's lock, the sync after it.
      if (roster_knows_after_sync(a.path(), "bo@example.com", a_credentials, a.keyring()).value_or(false)) {
        if (auto hold = lock_repository(a.path())) {
          (void)commit_offboarding_to_the_end(a.path(), "bo@example.com", "Bo", "2024-02-01", true, a.keyring());
        }
        send_offboarding(a.path(), a_credentials, a.keyring());
      }
      _exit(0);
    }
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(lock_repository(a.path(), std::chrono::milliseconds(0))) << "a lock stayed behind";
  }
  auto known = roster_knows_after_sync(a.path(), "bo@example.com", a_credentials, a.keyring());
  ASSERT_TRUE(known) << known.error().detail;
  ASSERT_TRUE(*known);
  {
    auto hold = lock_repository(a.path());
    ASSERT_TRUE(hold) << hold.error().detail;
    auto landed = commit_offboarding_to_the_end(a.path(), "bo@example.com", "Bo", "2024-02-01", true, a.keyring());
    ASSERT_TRUE(landed) << landed.error().detail;
  }
  send_offboarding(a.path(), a_credentials, a.keyring());

  EXPECT_EQ(a.git_text({"status", "--porcelain"}), "");
  EXPECT_EQ(a.git_text({"rev-parse", "main"}), remote_main());
  const std::string revocations =
      test::trimmed(remote.bare_git({"log", "--format=%s", "--grep=Revoke Bo", "main"}));
  EXPECT_EQ(revocations, "Revoke Bo's keys from 2024-02-01");
  const std::string roster = remote.bare_git({"show", "main:.tarvo-signers.json"});
  EXPECT_THAT(roster, HasSubstr("\"revoked_at\": \"2024-02-01\""));
  ASSERT_TRUE(c.sync());
  expect_converged({&c}, {"PRO-002"});
}

}  // namespace
}  // namespace tarvo::core
