// The approval, release, version and verification commands: in process through the request
// driver, and the whole local cycle through the tarvo-invoke program, judged by git, sha256sum
// and ssh-keygen.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "git/repository.hpp"
#include "frame/device_config.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/signing/release_record.hpp"
#include "support/command_harness.hpp"
#include "support/command_repo.hpp"
#include "support/company_repo.hpp"
#include "support/https_remote.hpp"
#include "support/invoke_process.hpp"
#include "support/signing_tools.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::git_in;
using test::invoke;
using test::invoke_program;
using test::TempDir;

constexpr std::int64_t kSignedAt = 1709294400;  // 2024-03-01 12:00 UTC

json ok(const json& value) { return json{{"ok", value}}; }
json error(const std::string& code) { return json{{"error", code}}; }

// One installation: its own config folder, credential store and dispatcher.
using Device = test::CommandHarness;

// A repository made by Ana's device, with the draft POL-001 checked out.
class ReleaseCommands : public ::testing::Test {
 protected:
  ReleaseCommands() { test::call_all(ana, test::policy_draft_requests(repo, "Acme", "Ana")); }

  json with_repo(json args) {
    args["repoPath"] = repo.string();
    return args;
  }
  json release_args() {
    return with_repo({{"docPath", doc.string()}, {"releasedOn", "2024-03-01"}, {"signedAt", kSignedAt}});
  }
  std::string state() const {
    return git_in(repo, {"for-each-ref", "--format=%(refname) %(objectname)"}) +
           git_in(repo, {"status", "--porcelain"});
  }

  TempDir dir;
  fs::path repo = dir / "qms";
  fs::path doc = repo / "POL-001.md";
  Device ana;
};

TEST_F(ReleaseCommands, AnswersTheRecordsWithEveryKey) {
  EXPECT_EQ(ana.call("approval_status", with_repo({{"docPath", doc.string()}})),
            ok({{"required", 1}, {"satisfied", true}, {"approvals", json::array()}}));
  EXPECT_EQ(ana.call("approve_document", with_repo({{"docPath", doc.string()}, {"signedAt", kSignedAt}})), ok(nullptr));
  const json status = ana.call("approval_status", with_repo({{"docPath", doc.string()}}));
  ASSERT_EQ(status["ok"]["approvals"].size(), 1u);
  EXPECT_EQ(status["ok"]["approvals"][0], (json{{"name", "Ana"},
                                                {"email", nullptr},
                                                {"signed_at", kSignedAt},
                                                {"fresh", true},
                                                {"authorized", true},
                                                {"mine", true}}));

  EXPECT_EQ(ana.call("verify_document", {{"path", doc.string()}}),
            ok({{"status", "no_release"},
                {"signer_name", nullptr},
                {"role", nullptr},
                {"version", nullptr},
                {"signed_at", nullptr},
                {"identity_assurance", nullptr},
                {"approver_names", json::array()},
                {"detail", nullptr},
                {"signer_email", nullptr},
                {"refused_commit", nullptr}}));

  json args = release_args();
  args["changeNote"] = "  First issue ";
  EXPECT_EQ(ana.call("release_document", args),
            ok({{"doc_id", "POL-001"}, {"version", "1.0"}, {"path", doc.string()}}));
  const json report = ana.call("verify_document", {{"path", doc.string()}});
  EXPECT_EQ(report["ok"]["status"], "verified");
  EXPECT_EQ(report["ok"]["signer_name"], "Ana");
  EXPECT_EQ(report["ok"]["role"], "admin");
  EXPECT_EQ(report["ok"]["signed_at"], kSignedAt);
  EXPECT_EQ(report["ok"]["identity_assurance"], "self_asserted");
  EXPECT_EQ(ana.call("version_history", with_repo({{"docId", "POL-001"}})),
            ok(json::array({{{"version", "1.0"},
                             {"status", "released"},
                             {"approved_at", "2024-03-01"},
                             {"approved_by", "Ana"},
                             {"retired_on", nullptr},
                             {"retired_reason", nullptr},
                             {"change_note", "First issue"}}})));
}

// The front end reads these answers as text: key order and spacing count, which parsed
// comparisons above do not see.
TEST_F(ReleaseCommands, AnswersTheRecordsByteForByte) {
  const auto raw = [&](const std::string& command, const json& args) { return ana.request(command, args.dump()); };
  const json doc_args = with_repo({{"docPath", doc.string()}});
  EXPECT_EQ(raw("verify_document", {{"path", doc.string()}}),
            R"({"ok":{"status":"no_release","signer_name":null,"role":null,"version":null,"signed_at":null,)"
            R"("identity_assurance":null,"approver_names":[],"detail":null,"signer_email":null,"refused_commit":null}})");
  ASSERT_EQ(ana.call("approve_document", with_repo({{"docPath", doc.string()}, {"signedAt", kSignedAt}})), ok(nullptr));
  EXPECT_EQ(raw("approval_status", doc_args),
            R"({"ok":{"required":1,"satisfied":true,"approvals":[{"name":"Ana","email":null,)"
            R"("signed_at":1709294400,"fresh":true,"authorized":true,"mine":true}]}})");
  EXPECT_EQ(raw("release_document", release_args()),
            R"({"ok":{"doc_id":"POL-001","version":"1.0","path":)" + test::quoted(doc.string()) + "}}");
  EXPECT_EQ(raw("verify_document", {{"path", doc.string()}}),
            R"({"ok":{"status":"verified","signer_name":"Ana","role":"admin","version":"1.0",)"
            R"("signed_at":1709294400,"identity_assurance":"self_asserted","approver_names":[],"detail":null,)"
            R"("signer_email":null,"refused_commit":null}})");
  EXPECT_EQ(raw("version_history", with_repo({{"docId", "POL-001"}})),
            R"({"ok":[{"version":"1.0","status":"released","approved_at":"2024-03-01","approved_by":"Ana",)"
            R"("retired_on":null,"retired_reason":null,"change_note":null}]})");
  EXPECT_EQ(raw("start_new_version", with_repo({{"docPath", doc.string()}, {"bump", "minor"}, {"created", "x"}})),
            R"({"ok":{"doc_id":"POL-001","path":)" + test::quoted(doc.string()) + R"(,"branch":"wip/POL-001"}})");
}

// Each command works in one session: the identity check and the core work share one opened
// repository and one reading of the roster and the company settings.
TEST_F(ReleaseCommands, OpenTheRepositoryOncePerCommand) {
  struct Case {
    std::string command;
    json args;
  };
  const std::vector<Case> cases = {
      {"open_repository", {{"path", repo.string()}}},
      {"approve_document", with_repo({{"docPath", doc.string()}, {"signedAt", kSignedAt}})},
      {"release_document", release_args()},
      {"open_repository", {{"path", repo.string()}}},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = core::repository_open_count();
    const json answer = ana.call(c.command, c.args);
    EXPECT_TRUE(answer.contains("ok")) << c.command << ": " << answer.dump();
    EXPECT_EQ(core::repository_open_count() - before, 1u) << c.command;
  }
}

TEST_F(ReleaseCommands, ADeviceWithoutIdentityChangesNothing) {
  Device stranger;
  const std::string before = state();
  const json doc_args = with_repo({{"docPath", doc.string()}});
  EXPECT_EQ(stranger.call("approve_document", with_repo({{"docPath", doc.string()}, {"signedAt", kSignedAt}})),
            error("no_identity"));
  EXPECT_EQ(stranger.call("release_document", release_args()), error("no_identity"));
  EXPECT_EQ(
      stranger.call("start_new_version", with_repo({{"docPath", doc.string()}, {"bump", "minor"}, {"created", "x"}})),
      error("no_identity"));
  EXPECT_EQ(stranger.call("retire_document", with_repo({{"docPath", doc.string()}, {"reason", " "}, {"created", "x"}})),
            error("no_identity"));
  EXPECT_EQ(state(), before);
  // Reading needs no identity.
  EXPECT_TRUE(stranger.call("approval_status", doc_args).contains("ok"));
  EXPECT_TRUE(stranger.call("version_history", with_repo({{"docId", "POL-001"}})).contains("ok"));
  EXPECT_TRUE(stranger.call("verify_document", {{"path", doc.string()}}).contains("ok"));
}

// Each role below approver (and a role the roster does not know) in a repository of its own:
// once the admin has signed herself down, she cannot sign herself up again.
class ReleaseRoles : public ReleaseCommands, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReleaseRoles, ReleasingNeedsAnApproverOrAdmin) {
  const std::string role = GetParam();
  const std::string key = load_config(ana.context.config_folder).device_public_key.value_or("");
  git_in(repo, {"checkout", "-q", "main"});
  EXPECT_EQ(ana.call("set_signer_role", with_repo({{"publicKey", key}, {"role", role}})), ok(nullptr));
  git_in(repo, {"checkout", "-q", "wip/POL-001"});
  const std::string before = state();
  EXPECT_EQ(ana.call("release_document", release_args()), error("cannot_release"));
  EXPECT_EQ(ana.call("approve_document", with_repo({{"docPath", doc.string()}, {"signedAt", kSignedAt}})),
            error("cannot_approve"));
  EXPECT_EQ(state(), before);
  // Putting the role back by hand, with no admin's signature, counts for nothing.
  git_in(repo, {"checkout", "-q", "main"});
  std::string roster = test::read_file(repo / ".tarvo-signers.json");
  const std::size_t at = roster.find("\"" + role + "\"");
  ASSERT_NE(at, std::string::npos) << roster;
  roster.replace(at, role.size() + 2, "\"admin\"");
  test::write_file(repo / ".tarvo-signers.json", roster);
  git_in(repo, {"commit", "-q", "-am", "Restore the admin"});
  git_in(repo, {"checkout", "-q", "wip/POL-001"});
  EXPECT_EQ(ana.call("release_document", release_args()), error("cannot_release"));
}

INSTANTIATE_TEST_SUITE_P(ReleaseCommands, ReleaseRoles, ::testing::Values("reviewer", "Admin"));

// A tag of the version set by hand is named in the answer, so that the user knows which tag to
// rename or delete; once it is gone the release goes through.
TEST_F(ReleaseCommands, AHandMadeTagOfTheVersionIsNamed) {
  for (const std::vector<std::string>& tag : {std::vector<std::string>{"tag", "release/POL-001/1.0", "main"},
                                              std::vector<std::string>{"tag", "-a", "-m", "planned", "release/POL-001/1.0", "main"}}) {
    SCOPED_TRACE(tag.size());
    git_in(repo, tag);
    const std::string before = state();
    EXPECT_EQ(ana.call("release_document", release_args()), error("release_tag_in_way:release/POL-001/1.0"));
    EXPECT_EQ(state(), before);
    git_in(repo, {"tag", "-d", "release/POL-001/1.0"});
  }
  EXPECT_EQ(ana.call("release_document", release_args())["ok"]["version"], "1.0");
}

// A version released meanwhile from another draft of the document answers its own code; the
// draft then moves on to the next version and is released as that.
TEST_F(ReleaseCommands, AVersionReleasedMeanwhileAnswersItsOwnCodeAndTheDraftMovesOn) {
  git_in(repo, {"branch", "aside"});
  ASSERT_TRUE(ana.call("save_document", with_repo({{"docPath", doc.string()},
                                                   {"body", "# Policy\n\nThe other draft.\n"},
                                                   {"addresses", json::array()}}))
                  .contains("ok"));
  ASSERT_EQ(ana.call("release_document", release_args())["ok"]["version"], "1.0");
  git_in(repo, {"checkout", "-q", "-b", "wip/POL-001", "aside"});
  git_in(repo, {"branch", "-D", "aside"});

  const std::string before = state();
  EXPECT_EQ(ana.call("release_document", release_args()), error("version_released"));
  EXPECT_EQ(state(), before);
  const json moved = ana.call("rebase_draft", with_repo({{"docPath", doc.string()}}));
  ASSERT_TRUE(moved.contains("ok")) << moved.dump();
  EXPECT_EQ(moved["ok"]["version"], "1.1");
  EXPECT_EQ(moved["ok"]["path"], doc.string());
  EXPECT_EQ(ana.call("release_document", release_args())["ok"]["version"], "1.1");
}

// A key revoked for cause approves nothing, not even with a signing time from before the
// revocation, which the release would otherwise count.
TEST_F(ReleaseCommands, ARevokedSignerMayNotApprove) {
  git_in(repo, {"checkout", "-q", "main"});
  std::string roster = test::read_file(repo / ".tarvo-signers.json");
  const std::string role = "\"role\": \"admin\"";
  ASSERT_NE(roster.find(role), std::string::npos) << roster;
  roster.replace(roster.find(role), role.size(), role + ", \"revoked_at\": \"2024-02-15\"");
  test::write_file(repo / ".tarvo-signers.json", roster);
  git_in(repo, {"commit", "-q", "-am", "Revoke Ana"});
  // The revocation counts once an admin signs it.
  json listed = json::array();
  const json refused = ana.call("refused_changes", with_repo(json::object()));
  for (const json& change : refused["ok"]) {
    if (change.value("outstanding", false)) listed.push_back(change["commit"]);
  }
  ASSERT_TRUE(ana.call("accept_refused_changes", with_repo({{"commits", listed}}))["ok"].is_string());
  git_in(repo, {"checkout", "-q", "wip/POL-001"});

  const std::string before = state();
  constexpr std::int64_t kBeforeRevocation = 1706745600;  // 2024-02-01
  EXPECT_EQ(ana.call("approve_document", with_repo({{"docPath", doc.string()}, {"signedAt", kBeforeRevocation}})),
            error("key_revoked"));
  EXPECT_EQ(ana.call("release_document", release_args()), error("key_revoked"));
  EXPECT_EQ(state(), before);
}

TEST_F(ReleaseCommands, RetiringNeedsAReason) {
  ASSERT_TRUE(ana.call("release_document", release_args()).contains("ok"));
  EXPECT_EQ(ana.call("retire_document", with_repo({{"docPath", doc.string()}, {"reason", " \t"}, {"created", "x"}})),
            error("retire_reason_required"));
  const json major = with_repo({{"docPath", doc.string()}, {"bump", "major"}, {"created", "2024-04-01"}});
  EXPECT_EQ(ana.call("start_new_version", major),
            ok({{"doc_id", "POL-001"}, {"path", doc.string()}, {"branch", "wip/POL-001"}}));
}

// ---- the whole local cycle through tarvo-invoke ----------------------------------------------


using test::request;

using test::lines;

fs::path testing_driver() {
#ifdef TARVO_INVOKE_TESTING_PATH
  return TARVO_INVOKE_TESTING_PATH;
#else
  return fs::read_symlink("/proc/self/exe").parent_path() / "tools" / "tarvo-invoke-testing";
#endif
}

// The lock files a killed change can leave: of references, of the index and of HEAD.
std::vector<std::string> lock_files(const fs::path& repo) {
  std::vector<std::string> found;
  const fs::path git = repo / ".git";
  for (const auto& entry : fs::recursive_directory_iterator(git / "refs")) {
    if (entry.path().extension() == ".lock") found.push_back(fs::relative(entry.path(), git).string());
  }
  for (const char* name : {"index.lock", "HEAD.lock", "packed-refs.lock"}) {
    if (fs::exists(git / name)) found.emplace_back(name);
  }
  return found;
}

// What must be gone once the command after a killed one ran: those lock files, and any file
// in the working folder that is not as committed (a temporary file of an atomic write, a
// half-written document).
std::vector<std::string> leftovers(const fs::path& repo) {
  std::vector<std::string> found = lock_files(repo);
  const std::string status = git_in(repo, {"status", "--porcelain", "--untracked-files=all"});
  if (!status.empty()) found.push_back(status);
  return found;
}

bool holds_temporary_file(const fs::path& repo) {
  for (auto it = fs::recursive_directory_iterator(repo); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") it.disable_recursion_pending();
    else if (it->path().filename().string().find(".tmp-") != std::string::npos) return true;
  }
  return false;
}

// The creations of lock files and temporary files in a repository's working folder and in
// the git folders where the program's changes make them (inotify): the points at which a kill
// leaves the most behind. A tag's own folder, made during the release, is not watched.
class CreationWatch {
 public:
  explicit CreationWatch(const fs::path& repo) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const fs::path& folder : {repo, repo / ".git", repo / ".git/refs/heads", repo / ".git/refs/heads/wip",
                                   repo / ".git/tarvo", repo / ".git/refs/tags/release"}) {
      if (fs::is_directory(folder)) ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
    }
  }
  ~CreationWatch() { ::close(fd_); }
  CreationWatch(const CreationWatch&) = delete;
  CreationWatch& operator=(const CreationWatch&) = delete;

  // Waits until `count` creations were seen, or `limit` passed.
  void wait_for(int count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (seen_ < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd watched{fd_, POLLIN, 0};
      if (::poll(&watched, 1, static_cast<int>(left.count())) > 0) take(count);
    }
  }
  // The creations seen so far (all of them, once the change is over).
  int seen() {
    take(std::numeric_limits<int>::max());
    return seen_;
  }

 private:
  // Reads events until `count` is reached or none is pending.
  void take(int count) {
    alignas(inotify_event) char buffer[4096];
    while (seen_ < count) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        if (name.ends_with(".lock") || name.find(".tmp-") != std::string::npos) ++seen_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int fd_;
  int seen_ = 0;
};

// Releases, and some saves and approvals, killed (SIGKILL) in a driver process of Ana's own
// device: at each point where the command creates a lock file or a temporary file in turn, and
// at delays spread over its whole run. The same command from her next process completes, no
// lock file and no stray file is left, the release verifies and git finds the repository sound.
TEST_F(ReleaseCommands, KilledChangesLeaveNothingBehindAndTheirRetriesComplete) {
  ASSERT_TRUE(fs::exists(testing_driver())) << testing_driver();
  const std::string key =
      ana.credentials.read(core::kCredentialService, core::kDeviceKeyAccount).value().value_or("");
  ASSERT_FALSE(key.empty());
  using Clock = std::chrono::steady_clock;
  // A driver starts slowly (a second under the sanitizers): the next one is started while the
  // one before works.
  auto start_driver = [&] {
    return std::make_unique<test::InvokeProcess>(testing_driver(), ana.context.config_folder.value(),
                                                 std::vector<std::string>{}, key);
  };
  std::unique_ptr<test::InvokeProcess> next_driver = start_driver();
  // How a run of a command ends: answered (its run time and how many creations it made are
  // noted), or killed after a delay, or killed at its n-th creation.
  struct Kill {
    std::optional<Clock::duration> after;
    int at_creation = 0;
  };
  struct Run {
    Clock::duration time{};
    int creations = 0;
  };
  auto run_in_child = [&](const std::string& command, const json& args, std::optional<Kill> kill) {
    std::unique_ptr<test::InvokeProcess> child = std::move(next_driver);
    EXPECT_TRUE(child->call("core_version", json::object()).contains("ok"));  // started, key read
    next_driver = start_driver();
    CreationWatch watch(repo);
    const auto start = Clock::now();
    EXPECT_TRUE(child->post(command, args));
    if (!kill) {
      const json answer = child->answer();
      EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
      return Run{Clock::now() - start, watch.seen()};
    }
    // A run that makes fewer creations than the unkilled one is killed once it had the time.
    if (kill->after) std::this_thread::sleep_for(*kill->after);
    else watch.wait_for(kill->at_creation, std::chrono::seconds(5));
    ::kill(child->pid(), SIGKILL);
    return Run{};
  };

  constexpr int kRounds = 12;  // releases killed; saves and approvals in every fourth round
  std::map<std::string, Run> full;  // each command's run, unkilled
  std::map<std::string, int> left_locks, left_temporaries, after_completion;
  fs::path draft = doc;
  for (int round = 0; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      const json created = ana.call("new_document", {{"path", repo.string()}, {"docType", "POL"},
                                                     {"title", "Policy " + std::to_string(round)},
                                                     {"created", "2024-02-01"}, {"locale", "en"}});
      ASSERT_TRUE(created.contains("ok")) << created.dump();
      draft = created["ok"]["path"].get<std::string>();
    }
    const std::int64_t signed_at = kSignedAt + round;
    std::vector<std::pair<std::string, json>> steps;
    if (round % 4 == 0) {
      steps.emplace_back("save_document", with_repo({{"docPath", draft.string()},
                                                     {"body", "# Policy\n\nEdition " + std::to_string(round) + ".\n"},
                                                     {"addresses", json::array()}}));
      steps.emplace_back("approve_document", with_repo({{"docPath", draft.string()}, {"signedAt", signed_at}}));
    }
    steps.emplace_back("release_document", with_repo({{"docPath", draft.string()},
                                                      {"releasedOn", "2024-03-01"},
                                                      {"signedAt", signed_at}}));
    for (const auto& [command, args] : steps) {
      SCOPED_TRACE(command);
      if (round == 0) {
        full[command] = run_in_child(command, args, std::nullopt);
        continue;
      }
      // Every other kill at one of the creations in turn, the others at delays from at once to
      // a little past the end of an unkilled run.
      const int kills = command == "release_document" ? kRounds : kRounds / 4;
      const int kill = command == "release_document" ? round : round / 4;
      const Run& unkilled = full[command];
      if (kill % 2 == 1 && unkilled.creations > 0) {
        run_in_child(command, args, Kill{std::nullopt, (kill / 2) % unkilled.creations + 1});
      } else {
        run_in_child(command, args, Kill{unkilled.time * (kill - 1) * 5 / (4 * std::max(kills - 1, 1)), 0});
      }
      left_locks[command] += lock_files(repo).empty() ? 0 : 1;
      left_temporaries[command] += holds_temporary_file(repo) ? 1 : 0;

      const json retry = ana.call(command, args);
      const bool on_main = git_in(repo, {"symbolic-ref", "HEAD"}) == "refs/heads/main\n";
      if (command == "release_document" && retry == error("not_a_draft") && on_main) {
        // Killed once HEAD stood on main and the draft branch was gone: the release was complete.
        ++after_completion[command];
      } else {
        EXPECT_TRUE(retry.contains("ok")) << retry.dump();
      }
      EXPECT_EQ(leftovers(repo), std::vector<std::string>{});
      test::expect_fsck_strict(repo);
    }
    EXPECT_EQ(ana.call("verify_document", {{"path", draft.string()}})["ok"]["status"], "verified");
    EXPECT_EQ(git_in(repo, {"branch", "--list", "wip/*"}), "");
  }
  for (const auto& [command, run] : full) {
    std::printf("%s: %lld ms and %d creations unkilled; killed %d times leaving lock files, %d times temporary files\n",
                command.c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(run.time).count()),
                run.creations, left_locks[command], left_temporaries[command]);
  }
  std::printf("release_document: %d kills came after the release was complete\n", after_completion["release_document"]);
  EXPECT_EQ(lines(git_in(repo, {"tag", "--list", "release/*"})).size(), static_cast<std::size_t>(kRounds + 1));
}

TEST(ReleaseCycle, ThroughTheCommandDriver) {
  ASSERT_TRUE(fs::exists(invoke_program())) << "build tarvo-invoke first: " << invoke_program();
  TempDir dir;
  TempDir config;
  const fs::path repo = dir / "qms";
  const std::string doc = (repo / "POL-001.md").string();
  const json in_repo = {{"repoPath", repo.string()}, {"docPath", doc}};
  auto with = [&](json extra) {
    json args = in_repo;
    args.update(extra);
    return args;
  };
  auto release = [&](std::int64_t at) {
    return request("release_document", with({{"releasedOn", "2024-03-01"}, {"signedAt", at}}));
  };
  const std::vector<json> requests = {
      request("create_repository", {{"path", repo.string()}, {"companyName", "Acme"}, {"yourName", "Ana"}}),
      request("new_document", {{"path", repo.string()}, {"docType", "POL"}, {"title", "Quality policy"},
                               {"created", "2024-02-01"}, {"locale", "en"}}),
      request("save_document", with({{"body", "# Quality policy\n\nWe mean it.\n"}, {"addresses", {"5.2"}}})),
      request("approve_document", with({{"signedAt", kSignedAt}})),
      release(kSignedAt),
      request("verify_document", {{"path", doc}}),
      request("start_new_version", with({{"bump", "minor"}, {"created", "2024-03-02"}})),
      request("save_document", with({{"body", "# Quality policy\n\nWe mean it, still.\n"}, {"addresses", {"5.2"}}})),
      release(kSignedAt + 86400),
      request("retire_document", with({{"reason", "Replaced by the handbook"}, {"created", "2024-03-03"}})),
      release(kSignedAt + 2 * 86400),
      request("verify_document", {{"path", doc}}),
      request("version_history", {{"repoPath", repo.string()}, {"docId", "POL-001"}}),
  };
  const std::vector<json> answers = invoke(config.path(), requests);
  ASSERT_EQ(answers.size(), requests.size());
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_TRUE(answers[i].contains("ok")) << i << ": " << answers[i];
  EXPECT_EQ(answers[4]["ok"]["version"], "1.0");
  EXPECT_EQ(answers[5]["ok"]["status"], "verified");
  EXPECT_EQ(answers[8]["ok"]["version"], "1.1");
  EXPECT_EQ(answers[10]["ok"]["version"], "2.0");
  EXPECT_EQ(answers[11]["ok"]["status"], "verified");
  json history_versions = json::array();
  for (const json& row : answers[12]["ok"]) history_versions.push_back(row["version"]);
  EXPECT_EQ(history_versions, json::array({"2.0", "1.1", "1.0"}));
  EXPECT_EQ(answers[12]["ok"][0]["status"], "retired");
  EXPECT_EQ(answers[12]["ok"][0]["retired_reason"], "Replaced by the handbook");

  // Each tag's record: the SHA-256 of the file at the tag, signed for ssh-keygen.
  TempDir scratch;
  for (const std::string& tag : lines(git_in(repo, {"tag", "--list", "release/*"}))) {
    SCOPED_TRACE(tag);
    const std::string object = git_in(repo, {"cat-file", "tag", tag});
    const std::string message = object.substr(object.find("\n\n") + 2);
    auto parsed = core::parse_release_message(message);
    ASSERT_TRUE(parsed);
    const auto sum = test::run({"sha256sum"}, {}, git_in(repo, {"show", tag + ":POL-001.md"}));
    EXPECT_EQ(parsed->record.content_sha256, sum.out.substr(0, 64));
    const auto parts = core::split_release_message(message);
    ASSERT_TRUE(parts);
    EXPECT_TRUE(test::ssh_keygen_check_novalidate(scratch.path(), "tarvo.release.v1", std::string(parts->signature),
                                                  std::string(parts->payload)));
  }
  EXPECT_EQ(git_in(repo, {"rev-parse", "release/POL-001/2.0^{commit}"}), git_in(repo, {"rev-parse", "main"}));
  const auto main_sum = test::run({"sha256sum"}, {}, git_in(repo, {"show", "main:POL-001.md"}));
  EXPECT_EQ(main_sum.out.substr(0, 64), test::run({"sha256sum", doc}).out.substr(0, 64));

  // Every commit but the unsigned first one carries a signature git accepts.
  const fs::path allowed = test::allowed_signers_from_roster(repo, scratch.path());
  const auto commits = lines(git_in(repo, {"rev-list", "--all"}));
  ASSERT_GT(commits.size(), 5u);
  for (const std::string& commit : commits) {
    if (git_in(repo, {"log", "-1", "--format=%s", commit}) == "Initialize QMS repository\n") continue;
    EXPECT_TRUE(test::git_verify_commit(repo, commit, allowed)) << commit;
  }
  EXPECT_EQ(test::run({"git", "-C", repo.string(), "fsck", "--no-dangling"}).exit_code, 0);
  EXPECT_EQ(git_in(repo, {"branch", "--list", "wip/*"}), "");

  // A change made behind the program's back: in the file, then in a commit of the git command,
  // which main's signed chain refuses: it counts for nothing, so the released text it altered no
  // longer matches its record.
  test::write_file(doc, test::read_file(doc) + "Edited by hand.\n");
  const auto edited = invoke(config.path(), {request("verify_document", {{"path", doc}})});
  ASSERT_EQ(edited.size(), 1u);
  EXPECT_EQ(edited[0]["ok"]["status"], "content_changed");
  EXPECT_EQ(edited[0]["ok"]["detail"], nullptr);
  git_in(repo, {"-c", "user.name=Mallory", "-c", "user.email=m@example.com", "commit", "-q", "-am", "Edit"});
  const std::string edit = test::trimmed(git_in(repo, {"rev-parse", "HEAD"}));
  const auto later = invoke(config.path(), {request("verify_document", {{"path", doc}})});
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0]["ok"]["status"], "content_changed");
  EXPECT_EQ(later[0]["ok"]["detail"], nullptr);
  // The refused commit is named where the team looks for it, with the file it changed.
  const auto refused = invoke(config.path(), {request("refused_changes", {{"repoPath", repo.string()}})});
  ASSERT_EQ(refused.size(), 1u);
  ASSERT_EQ(refused[0]["ok"].size(), 1u) << refused[0].dump();
  EXPECT_EQ(refused[0]["ok"][0]["commit"], edit);
  EXPECT_EQ(refused[0]["ok"][0]["signed"], false);
}

}  // namespace
}  // namespace tarvo::app
