// A team's devices through the testing driver against the stateful account service and the
// HTTPS company remote: offboarding for cause lands over members who joined meanwhile, also
// from a device whose copy never held the member's entry, and the revoked member's later
// release reaches nobody; sync_now and offboard_account killed (SIGKILL) anywhere finish on
// the retry with nothing signed lost and no lock left behind.

#include <csignal>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "git/repository_lock.hpp"
#include "support/answer_checks.hpp"
#include "support/account_device.hpp"
#include "support/account_service.hpp"
#include "support/https_remote.hpp"
#include "support/private_secret_service.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::app {
namespace {

using test::expect_fsck;

namespace fs = std::filesystem;
using nlohmann::json;
using test::AccountService;
using test::Device;
using test::error;
using test::kAna;
using test::kBen;
using test::kCleo;
using test::kDan;
using test::kMarch3Noon;
using test::kMarch5Noon;
using test::kToday;
using test::ok;

// The administrator's bound repository, connected to the company remote through the shared
// credential, and the members it invites.
struct Team {
  AccountService service;
  test::HttpsRemote remote{"tok-team"};
  Device admin;

  explicit Team(Device::Options options) : admin(service, options) {
    EXPECT_TRUE(admin.call("enable_accounts", {{"email", kAna}, {"locale", "en"}}).contains("ok"));
    EXPECT_TRUE(admin.call("verify_login_code", {{"email", kAna}, {"code", service.last_code(kAna)}}).contains("ok"));
    EXPECT_EQ(admin.call("store_shared_credential",
                         {{"url", remote.url()}, {"username", test::HttpsRemote::kUser}, {"secret", "tok-team"}}),
              ok(nullptr));
    EXPECT_TRUE(admin.call("sync_now", json::object()).contains("ok"));
  }

  std::string remote_main() const { return test::trimmed(remote.bare_git({"rev-parse", "main"})); }
  json remote_roster() const { return json::parse(remote.bare_git({"show", "main:.tarvo-signers.json"})); }
  std::string member_id(const std::string& email) {
    const json members = admin.call("list_members", json::object());
    for (const json& member : members["ok"]) {
      if (member["email"] == email) return member["id"];
    }
    ADD_FAILURE() << "no member " << email << " in " << members.dump();
    return {};
  }
  // Invited, then joined on `device` with the mailed code; later calls of the device act in the
  // joined folder.
  void join(Device& device, const std::string& name, const std::string& email, const std::string& role) {
    ASSERT_EQ(admin.call("invite_member", {{"name", name}, {"email", email}, {"role", role}, {"locale", "en"}}),
              ok(nullptr));
    ASSERT_EQ(device.call_plain("join_request_code", {{"email", email}, {"locale", "en"}}), ok(nullptr));
    ASSERT_TRUE(device.call_plain("join_verify_code", {{"email", email}, {"code", service.last_code(email)}})
                    .contains("ok"));
    const json folder = device.call_plain("join_company", {{"today", kToday}});
    ASSERT_TRUE(folder.contains("ok")) << folder;
    device.use_repository(folder["ok"].get<std::string>());
  }
  // The administrator's sync signs the role the account service lists for the member who
  // joined: nothing is left for an administrator to accept by hand afterwards.
  void confirm_roles() {
    ASSERT_TRUE(admin.call("sync_now", json::object()).contains("ok"));
    ASSERT_EQ(admin.call("accept_refused_changes", {{"commits", json::array()}}), ok(nullptr));
    ASSERT_TRUE(admin.call("sync_now", json::object()).contains("ok"));
  }
  // The entry of `email` on the company's main (null when there is none).
  json remote_entry(const std::string& email) const {
    for (const json& entry : remote_roster()) {
      if (entry.value("email", "") == email) return entry;
    }
    return nullptr;
  }
};

// A new released document of `type` on `device`, signed at `signed_at`; answers its path.
std::string release_new(Device& device, const std::string& type, const std::string& title, std::int64_t signed_at) {
  const json made = device.call("new_document", {{"path", device.repo().string()}, {"docType", type},
                                                 {"title", title}, {"created", "2026-03-03"}, {"locale", "en"}});
  EXPECT_TRUE(made.contains("ok")) << made;
  const std::string doc = made["ok"]["path"];
  const json released = device.call("release_document", {{"docPath", doc}, {"releasedOn", "2026-03-03"},
                                                         {"signedAt", signed_at}});
  EXPECT_TRUE(released.contains("ok")) << released;
  return doc;
}

std::string status_of(Device& device, const std::string& doc_name) {
  const json verified = device.call("verify_document", {{"path", (device.repo() / doc_name).string()}});
  return verified.contains("ok") ? verified["ok"]["status"].get<std::string>() : verified.dump();
}

bool lock_free(const fs::path& repo) { return core::lock_repository(repo, std::chrono::milliseconds(0)).has_value(); }

// Offboarding for cause while other members joined since the administrator's last sync: the
// administrator's own unsent release is made again on top of the joins, the revocation lands,
// a member whose entry the administrator's copy never held is revoked all the same, an e-mail
// no entry carries is refused, and the revoked member's release made afterwards reaches nobody.
TEST(TeamConverges, OffboardingForCauseLandsOverJoinsAndTheRevokedReleaseReachesNobody) {
  Team team(Device::Options{});
  Device ben(team.service, Device::empty());
  team.join(ben, "Ben Buyer", kBen, "approver");
  team.confirm_roles();
  ASSERT_TRUE(ben.call("sync_now", json::object()).contains("ok"));

  // The administrator releases without syncing; Cleo joins meanwhile.
  const std::string policy = fs::path(release_new(team.admin, "POL", "Quality policy", kMarch3Noon)).filename();
  Device cleo(team.service, Device::empty());
  team.join(cleo, "Cleo Check", kCleo, "reviewer");
  ASSERT_EQ(team.admin.roster().size(), 2u);

  EXPECT_EQ(team.admin.call("offboard_account", {{"accountId", team.member_id(kBen)}, {"email", kBen},
                                                 {"name", "Ben Buyer"}, {"effective", "2026-03-04"},
                                                 {"forCause", true}}),
            ok(nullptr));
  EXPECT_EQ(team.admin.git({"rev-parse", "main"}), team.remote_main());
  EXPECT_EQ(team.remote_entry(kBen).value("revoked_at", ""), "2026-03-04");
  EXPECT_FALSE(team.remote_entry(kCleo).is_null()) << "Cleo's join was lost";
  const std::string subjects = team.remote.bare_git({"log", "--format=%s", "main"});
  EXPECT_NE(subjects.find("Revoke Ben Buyer's keys from 2026-03-04"), std::string::npos) << subjects;
  EXPECT_NE(subjects.find("Release POL-001 v1.0"), std::string::npos) << subjects;

  // Dan joins; the administrator's copy lacks his entry when it offboards him for cause.
  Device dan(team.service, Device::empty());
  team.join(dan, "Dan Dyer", kDan, "approver");
  EXPECT_TRUE(team.admin.roster().size() < team.remote_roster().size());
  EXPECT_EQ(team.admin.call("offboard_account", {{"accountId", team.member_id(kDan)}, {"email", kDan},
                                                 {"name", "Dan Dyer"}, {"effective", "2026-03-04"},
                                                 {"forCause", true}}),
            ok(nullptr));
  EXPECT_EQ(team.remote_entry(kDan).value("revoked_at", ""), "2026-03-04");
  const std::string before = team.remote_main();
  EXPECT_EQ(team.admin.call("offboard_account", {{"email", "nobody@northwind.test"}, {"name", "Nobody"},
                                                 {"effective", "2026-03-04"}, {"forCause", true}}),
            error("offboard_no_signer"));
  EXPECT_EQ(team.remote_main(), before);

  // Ben, whose device has not heard of it, releases after his revocation and syncs.
  const std::string late = fs::path(release_new(ben, "PRO", "Purchasing procedure", kMarch5Noon)).filename();
  const std::string late_id = fs::path(late).stem();
  (void)ben.call("sync_now", json::object());
  EXPECT_EQ(team.remote.bare_git({"tag", "--list", "release/" + late_id + "/*"}), "");
  EXPECT_EQ(team.remote.bare_git({"log", "--format=%s", "--grep=Release " + late_id, "main"}), "");

  for (Device* device : {&team.admin, &cleo, &dan}) {
    ASSERT_TRUE(device->call("sync_now", json::object()).contains("ok"));
    EXPECT_EQ(device->git({"rev-parse", "main"}), team.remote_main()) << device->repo();
    EXPECT_EQ(status_of(*device, policy), "verified") << device->repo();
    EXPECT_NE(status_of(*device, late), "verified") << device->repo();
    expect_fsck(device->repo());
  }
  // Ben's own copy keeps his release, set aside with his version as its draft, and takes the
  // company's main: nothing of it is lost there either, and nothing keeps him apart.
  EXPECT_NE(ben.git({"for-each-ref", "--format=%(refname)", "refs/tarvo/set-aside/release/" + late_id + "/"}), "");
  EXPECT_NE(ben.git({"rev-parse", "--verify", "wip/" + late_id}), "");
  ASSERT_TRUE(ben.call("sync_now", json::object()).contains("ok"));
  EXPECT_EQ(ben.git({"rev-parse", "main"}), team.remote_main());
  expect_fsck(ben.repo());
  team.remote.expect_fsck();
}

// The company remote refuses the push of an offboarding: the command says the revocation has
// not reached the company's copy, the people page's list names the key as on its way, and the
// next sync sends it.
TEST(TeamConverges, AnOffboardingNotOnTheRemoteSaysSoAndTheNextSyncSendsIt) {
  Team team(Device::Options{});
  Device ben(team.service, Device::empty());
  team.join(ben, "Ben Buyer", kBen, "approver");
  team.confirm_roles();
  std::string ben_key;
  for (const json& entry : team.remote_roster()) {
    if (entry.value("email", "") == kBen) ben_key = entry["public_key"];
  }
  ASSERT_FALSE(ben_key.empty());
  EXPECT_EQ(team.admin.call("offboardings_on_the_way", json::object()), ok(json::array()));

  team.remote.deny_push(true);
  EXPECT_EQ(team.admin.call("offboard_account", {{"accountId", team.member_id(kBen)}, {"email", kBen},
                                                 {"name", "Ben Buyer"}, {"effective", "2026-03-04"},
                                                 {"forCause", true}}),
            error("offboard_not_sent"));
  EXPECT_FALSE(team.remote_entry(kBen).contains("revoked_at"));
  EXPECT_EQ(team.admin.call("offboardings_on_the_way", json::object()), ok(json::array({ben_key})));

  team.remote.deny_push(false);
  ASSERT_TRUE(team.admin.call("sync_now", json::object()).contains("ok"));
  EXPECT_EQ(team.remote_entry(kBen).value("revoked_at", ""), "2026-03-04");
  EXPECT_EQ(team.admin.call("offboardings_on_the_way", json::object()), ok(json::array()));
  EXPECT_EQ(team.admin.git({"rev-parse", "main"}), team.remote_main());
}

// A plain-git commit on the company remote: sync_now answers the signed commit that put it
// back, the refused commit and the file.
TEST(TeamConverges, SyncNowAnswersWhatItPutBack) {
  Team team(Device::Options{});
  const fs::path stray = team.admin.repo().parent_path() / "stray";
  ASSERT_EQ(test::run({"git", "clone", "-q", team.remote.bare().string(), stray.string()}).exit_code, 0);
  test::write_file(stray / "notes.txt", "Not signed.\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"add", "notes.txt"},
        {"-c", "user.name=Someone", "-c", "user.email=someone@example.com", "-c", "commit.gpgsign=false", "commit", "-q",
         "-m", "Add notes"},
        {"push", "-q", "origin", "main"}}) {
    std::vector<std::string> argv = {"git", "-C", stray.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(test::run(argv).exit_code, 0);
  }
  const std::string refused = test::trimmed(test::run({"git", "-C", stray.string(), "rev-parse", "HEAD"}).out);

  const json synced = team.admin.call("sync_now", json::object());
  ASSERT_TRUE(synced.contains("ok")) << synced;
  const json& answer = synced["ok"];
  ASSERT_TRUE(answer["put_back"].is_string()) << answer;
  EXPECT_EQ(answer["put_back"], team.remote_main());
  EXPECT_EQ(answer["put_back_refused"], json::array({refused}));
  EXPECT_EQ(answer["put_back_files"], json::array({"notes.txt"}));
  EXPECT_EQ(team.remote.bare_git({"ls-tree", "--name-only", "main", "notes.txt"}), "");
}

// Someone holding only the team's git token: plain git over HTTPS and an SSH key of his own.
struct TokenHolder {
  test::TempDir dir;
  fs::path key_file = dir / "holder";
  std::string key;

  TokenHolder() {
    EXPECT_EQ(test::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key_file.string()}).exit_code, 0);
    const std::string text = test::trimmed(test::read_file(key_file.string() + ".pub"));
    key = text.substr(0, text.find(' ', text.find(' ') + 1));
  }
  // Adds his own key to the company's roster as `role`, signed by that key, and pushes it.
  void push_own_entry(const test::HttpsRemote& remote, const std::string& role) {
    const fs::path work = dir / "work";
    remote.git_over_https(dir.path(), {"clone", "-q", "-b", "main", remote.url(), work.string()});
    json roster = json::parse(test::read_file(work / ".tarvo-signers.json"));
    roster.push_back({{"name", "Mallory Moss"}, {"role", role}, {"public_key", key}});
    test::write_file(work / ".tarvo-signers.json", roster.dump(2) + "\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", "-A"},
          {"-c", "user.name=Mallory", "-c", "user.email=mallory@elsewhere.test", "-c", "gpg.format=ssh", "-c",
           "user.signingkey=" + key_file.string(), "commit", "-q", "-S", "-m", "Set up signer Mallory Moss"}}) {
      std::vector<std::string> argv = {"git", "-C", work.string()};
      argv.insert(argv.end(), args.begin(), args.end());
      ASSERT_EQ(test::run(argv).exit_code, 0);
    }
    remote.git_over_https(work, {"push", "-q", remote.url(), "main:main"});
    fs::remove_all(work);
  }
};

// The role `key` holds in a device's trusted roster ("" when no entry holds it).
std::string role_of(Device& device, const std::string& key) {
  const json signers = device.call("list_signers", json::object());
  for (const json& entry : signers.value("ok", json::array())) {
    const std::string held = entry.value("public_key", "");
    if (held.rfind(key, 0) == 0) return entry.value("role", "");
  }
  return "";
}

// The remote's main set back past a revocation, then an entry of the token holder's own key
// pushed as admin on top: the administrator's sync makes her revocation again from the roster
// in force, never from the file the refused entry left, so her signature raises nobody and the
// entry is gone from the company's roster.
TEST(TeamConverges, ARevocationMadeAgainAfterARollbackSignsInNoEntryPushedMeanwhile) {
  Team team(Device::Options{});
  Device ben(team.service, Device::empty());
  team.join(ben, "Ben Buyer", kBen, "approver");
  team.confirm_roles();
  const std::string before = team.remote_main();
  ASSERT_EQ(team.admin.call("offboard_account", {{"accountId", team.member_id(kBen)}, {"email", kBen},
                                                 {"name", "Ben Buyer"}, {"effective", "2026-03-04"},
                                                 {"forCause", true}}),
            ok(nullptr));

  team.remote.bare_git({"update-ref", "refs/heads/main", before});
  TokenHolder holder;
  holder.push_own_entry(team.remote, "admin");

  const json synced = team.admin.call("sync_now", json::object());
  ASSERT_TRUE(synced.contains("ok")) << synced;
  EXPECT_EQ(synced["ok"]["main_rolled_back"], true) << synced;
  EXPECT_EQ(synced["ok"]["main_diverged"], false) << synced;
  EXPECT_EQ(team.admin.git({"rev-parse", "main"}), team.remote_main());
  EXPECT_EQ(team.remote_entry(kBen).value("revoked_at", ""), "2026-03-04");
  const std::string held = role_of(team.admin, holder.key);
  EXPECT_TRUE(held.empty() || held == "reader") << "the token holder's key holds " << held;
  EXPECT_EQ(team.remote.bare_git({"show", "main:.tarvo-signers.json"}).find(holder.key), std::string::npos);

  // A device that joins now takes the company's main as it stands: the same.
  Device cleo(team.service, Device::empty());
  team.join(cleo, "Cleo Check", kCleo, "reviewer");
  const std::string seen = role_of(cleo, holder.key);
  EXPECT_TRUE(seen.empty() || seen == "reader") << "the token holder's key holds " << seen;
  expect_fsck(team.admin.repo());
  team.remote.expect_fsck();
}

// A member's release made while he was approver, and the administrator's lowering of his role
// before his sync: the company's main refuses the release as it lands, so his device takes the
// company's main, keeps his version as a draft of the document and says so. Nothing of the
// release reaches the team, nothing signed is lost, and no later sync leaves him apart.
TEST(TeamConverges, AReleaseTheCompanysMainRefusesBecomesADraftAndTheDeviceKeepsInStep) {
  Team team(Device::Options{});
  Device ben(team.service, Device::empty());
  team.join(ben, "Ben Buyer", kBen, "approver");
  team.confirm_roles();
  ASSERT_TRUE(ben.call("sync_now", json::object()).contains("ok"));
  const std::string ben_key = team.remote_entry(kBen).value("public_key", "");
  ASSERT_FALSE(ben_key.empty());

  const std::string doc = fs::path(release_new(ben, "POL", "Quality policy", kMarch3Noon)).filename();
  const std::string doc_id = fs::path(doc).stem();
  const std::string released_tag = test::trimmed(ben.git({"tag", "--list", "release/" + doc_id + "/*"}));
  ASSERT_FALSE(released_tag.empty());
  ASSERT_EQ(team.admin.call("set_signer_role", {{"publicKey", ben_key}, {"role", "author"}}), ok(nullptr));
  ASSERT_TRUE(team.admin.call("sync_now", json::object()).contains("ok"));
  const std::string before = team.remote_main();

  const json synced = ben.call("sync_now", json::object());
  ASSERT_TRUE(synced.contains("ok")) << synced;
  EXPECT_EQ(synced["ok"]["main_diverged"], false) << synced;
  EXPECT_EQ(synced["ok"]["set_aside"], json::array({doc_id})) << synced;
  EXPECT_EQ(ben.git({"rev-parse", "main"}), team.remote_main());
  EXPECT_EQ(team.remote_main(), before) << "the refused release reached the company";
  EXPECT_EQ(team.remote.bare_git({"tag", "--list", "release/" + doc_id + "/*"}), "");
  // His version is the draft of the document; the release tag and his line are kept aside.
  const std::string draft = ben.git({"show", "wip/" + doc_id + ":" + doc});
  EXPECT_NE(draft.find("Quality policy"), std::string::npos) << draft;
  EXPECT_NE(draft.find("status: draft"), std::string::npos) << draft;
  EXPECT_NE(ben.git({"for-each-ref", "--format=%(refname)", "refs/tarvo/set-aside/" + released_tag}), "");
  EXPECT_NE(ben.git({"for-each-ref", "--format=%(refname)", "refs/tarvo/set-aside/main/"}), "");

  const json again = ben.call("sync_now", json::object());
  ASSERT_TRUE(again.contains("ok")) << again;
  EXPECT_EQ(again["ok"]["main_diverged"], false) << again;
  EXPECT_EQ(ben.git({"rev-parse", "main"}), team.remote_main());
  EXPECT_NE(status_of(team.admin, doc), "verified");
  expect_fsck(ben.repo());
  team.remote.expect_fsck();
}

// The remote's main set back past a release whose tag it keeps, and a member joining on that
// main: the releaser's sync makes the release again on top, and its tag follows it over the
// stranded one, so the release verifies on the member who joined meanwhile and on a device that
// had taken the first tag.
TEST(TeamConverges, AReleaseMadeAgainAfterARollbackTakesItsTagAlong) {
  Team team(Device::Options{});
  Device ben(team.service, Device::empty());
  team.join(ben, "Ben Buyer", kBen, "approver");
  team.confirm_roles();
  ASSERT_TRUE(ben.call("sync_now", json::object()).contains("ok"));
  const std::string before = team.remote_main();
  const std::string policy = fs::path(release_new(team.admin, "POL", "Quality policy", kMarch3Noon)).filename();
  const std::string tag = "release/" + fs::path(policy).stem().string() + "/1.0";
  ASSERT_TRUE(team.admin.call("sync_now", json::object()).contains("ok"));
  ASSERT_TRUE(ben.call("sync_now", json::object()).contains("ok"));
  ASSERT_EQ(status_of(ben, policy), "verified");
  const std::string first_tag = test::trimmed(team.remote.bare_git({"rev-parse", tag}));

  team.remote.bare_git({"update-ref", "refs/heads/main", before});
  Device cleo(team.service, Device::empty());
  team.join(cleo, "Cleo Check", kCleo, "reviewer");

  const json synced = team.admin.call("sync_now", json::object());
  ASSERT_TRUE(synced.contains("ok")) << synced;
  EXPECT_EQ(synced["ok"]["main_rolled_back"], true) << synced;
  EXPECT_EQ(team.admin.git({"rev-parse", "main"}), team.remote_main());
  EXPECT_NE(test::trimmed(team.remote.bare_git({"rev-parse", tag})), first_tag) << "the tag stayed stranded";
  for (Device* device : {&cleo, &ben, &team.admin}) {
    ASSERT_TRUE(device->call("sync_now", json::object()).contains("ok"));
    EXPECT_EQ(device->git({"rev-parse", "main"}), team.remote_main()) << device->repo();
    EXPECT_EQ(status_of(*device, policy), "verified") << device->repo();
    expect_fsck(device->repo());
  }
  team.remote.expect_fsck();
}

// sync_now while both sides released, and offboard_account, each killed at points spread over
// its whole run, then run again by a new process: every release reaches the company's main and
// verifies, each revocation is committed once and reaches the remote, no lock stays behind.
TEST(TeamConverges, KilledSyncAndOffboardingFinishOnTheRetry) {
  test::PrivateSecretService keyring;
  if (!keyring.ready()) GTEST_SKIP() << "needs dbus-daemon, gnome-keyring-daemon and secret-tool";
  Device::Options keeping;  // the administrator's key and session outlive a killed process
  keeping.secret_service = true;
  Team team(keeping);
  Device ben(team.service, Device::empty());
  team.join(ben, "Ben Buyer", kBen, "approver");
  team.confirm_roles();
  ASSERT_TRUE(ben.call("sync_now", json::object()).contains("ok"));

  constexpr int kRounds = 5;
  std::mt19937 random(std::random_device{}());
  const auto spread = [&](std::chrono::steady_clock::duration full, int round) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        full * (round - 1 + std::uniform_real_distribution<double>(0.0, 1.0)(random)) / (kRounds - 1));
  };
  const auto in_microseconds = [](std::chrono::steady_clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) + " µs";
  };

  // Each round both release before syncing; the administrator's sync makes its release again.
  std::vector<std::string> released;
  std::chrono::steady_clock::duration full{};
  for (int round = 0; round < kRounds; ++round) {
    released.push_back(fs::path(release_new(team.admin, "POL", "Policy " + std::to_string(round), kMarch3Noon)).filename());
    released.push_back(fs::path(release_new(ben, "PRO", "Procedure " + std::to_string(round), kMarch3Noon)).filename());
    ASSERT_TRUE(ben.call("sync_now", json::object()).contains("ok"));
    if (round == 0) {
      const auto started = std::chrono::steady_clock::now();
      const json synced = team.admin.call("sync_now", json::object());
      full = std::chrono::steady_clock::now() - started;
      ASSERT_EQ(synced["ok"]["main_replayed"], true) << synced;
    } else {
      const auto delay = spread(full, round);
      SCOPED_TRACE("sync_now killed after " + in_microseconds(delay));
      team.admin.post("sync_now", json::object());
      std::this_thread::sleep_for(delay);
      ::kill(team.admin.pid(), SIGKILL);
      team.admin.restart();
      EXPECT_TRUE(lock_free(team.admin.repo())) << "a lock stayed behind";
      const json retried = team.admin.call("sync_now", json::object());
      ASSERT_TRUE(retried.contains("ok")) << retried;
      EXPECT_EQ(retried["ok"]["main_diverged"], false) << retried;
    }
    EXPECT_EQ(team.admin.git({"rev-parse", "main"}), team.remote_main());
    ASSERT_TRUE(ben.call("sync_now", json::object()).contains("ok"));
  }
  for (Device* device : {&team.admin, &ben}) {
    EXPECT_EQ(device->git({"rev-parse", "main"}), team.remote_main());
    for (const std::string& doc : released) EXPECT_EQ(status_of(*device, doc), "verified") << doc;
  }

  // Each round a member joins and is offboarded for cause; the process is killed on the way.
  for (int round = 0; round < kRounds; ++round) {
    const std::string email = "leaver" + std::to_string(round) + "@northwind.test";
    const std::string name = "Leaver " + std::to_string(round);
    {
      Device member(team.service, Device::empty());
      team.join(member, name, email, "author");
    }
    const json args = {{"accountId", team.member_id(email)}, {"email", email}, {"name", name},
                       {"effective", "2026-03-04"}, {"forCause", true}};
    if (round == 0) {
      const auto started = std::chrono::steady_clock::now();
      ASSERT_EQ(team.admin.call("offboard_account", args), ok(nullptr));
      full = std::chrono::steady_clock::now() - started;
    } else {
      const auto delay = spread(full, round);
      SCOPED_TRACE("offboard_account killed after " + in_microseconds(delay));
      team.admin.post("offboard_account", args);
      std::this_thread::sleep_for(delay);
      ::kill(team.admin.pid(), SIGKILL);
      team.admin.restart();
      EXPECT_TRUE(lock_free(team.admin.repo())) << "a lock stayed behind";
      EXPECT_EQ(team.admin.call("offboard_account", args), ok(nullptr));
    }
    EXPECT_EQ(team.remote_entry(email).value("revoked_at", ""), "2026-03-04") << email;
    const std::string revocations = test::trimmed(
        team.remote.bare_git({"log", "--format=%s", "--grep=Revoke " + name + "'s keys", "main"}));
    EXPECT_EQ(revocations, "Revoke " + name + "'s keys from 2026-03-04");
    EXPECT_EQ(team.admin.git({"status", "--porcelain"}), "");
    EXPECT_EQ(team.admin.git({"rev-parse", "main"}), team.remote_main());
  }
  ASSERT_TRUE(ben.call("sync_now", json::object()).contains("ok"));
  for (Device* device : {&team.admin, &ben}) {
    EXPECT_EQ(device->git({"rev-parse", "main"}), team.remote_main());
    for (const std::string& doc : released) EXPECT_EQ(status_of(*device, doc), "verified") << doc;
    expect_fsck(device->repo());
  }
  team.remote.expect_fsck();
}

}  // namespace
}  // namespace tarvo::app
