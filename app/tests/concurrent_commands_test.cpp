// Two tarvo-invoke processes changing one repository at the same moment: one device saves a
// draft over and over while another releases it and starts the next version. Whatever order
// they meet in, every save answered "ok" must be in a commit, the repository stays sound for
// git, and the last release verifies.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/device_config.hpp"
#include "frame/file_services.hpp"
#include "git/repository_lock.hpp"
#include "support/command_harness.hpp"
#include "support/company_repo.hpp"
#include "support/invoke_process.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::git_in;
using test::InvokeProcess;
using test::TempDir;

constexpr std::int64_t kSignedAt = 1709294400;  // 2024-03-01 12:00 UTC
constexpr int kRounds = 12;

// Every text POL-001.md has in any commit of the repository, reachable or not: a release
// deletes its draft branch, so the saves before it survive as unreachable commits.
std::set<std::string> document_texts_in_commits(const fs::path& repo) {
  std::set<std::string> texts;
  std::istringstream objects(git_in(repo, {"cat-file", "--batch-all-objects", "--batch-check=%(objecttype) %(objectname)"}));
  std::string type, id;
  while (objects >> type >> id) {
    if (type != "commit") continue;
    auto shown = test::run({"git", "-C", repo.string(), "show", id + ":POL-001.md"});
    if (shown.exit_code == 0) texts.insert(shown.out);
  }
  return texts;
}

TEST(ConcurrentCommands, SavesAndReleasesFromTwoProcessesLoseNothing) {
  TempDir dir;
  const fs::path repo = dir / "qms";
  const fs::path doc = repo / "POL-001.md";
  InvokeProcess ana(test::invoke_program(), dir / "ana");
  InvokeProcess bo(test::invoke_program(), dir / "bo");
  ASSERT_TRUE(ana.call("create_repository", {{"path", repo.string()}, {"companyName", "Acme"}, {"yourName", "Ana"}})
                  .contains("ok"));
  ASSERT_TRUE(bo.call("setup_identity", {{"repoPath", repo.string()}, {"name", "Bo"}}).contains("ok"));
  ASSERT_TRUE(ana.call("new_document", {{"path", repo.string()},
                                        {"docType", "POL"},
                                        {"title", "Quality policy"},
                                        {"created", "2024-02-01"},
                                        {"locale", "en"}})
                  .contains("ok"));

  std::atomic<bool> releasing_done = false;
  std::vector<std::string> saved;  // the bodies Bo's saves answered "ok" for
  std::thread saver([&] {
    for (int i = 0; i < 10 * kRounds && !releasing_done; ++i) {
      const std::string body = "# Quality policy\n\nEdition " + std::to_string(i) + ".\n";
      const json answer = bo.call("save_document", {{"repoPath", repo.string()},
                                                   {"docPath", doc.string()},
                                                   {"body", body},
                                                   {"addresses", json::array()}});
      if (answer.contains("ok")) saved.push_back(body);
      else EXPECT_TRUE(answer["error"] == "not_a_draft" || answer["error"] == "git_failed") << answer.dump();
    }
  });
  int released = 0;
  for (int round = 0; round < kRounds; ++round) {
    const json release = ana.call("release_document", {{"repoPath", repo.string()},
                                                       {"docPath", doc.string()},
                                                       {"releasedOn", "2024-03-01"},
                                                       {"signedAt", kSignedAt}});
    if (release.contains("ok")) {
      ++released;
      EXPECT_TRUE(ana.call("start_new_version",
                           {{"repoPath", repo.string()}, {"docPath", doc.string()}, {"bump", "minor"}, {"created", "2024-03-01"}})
                      .contains("ok"));
    }
  }
  releasing_done = true;
  saver.join();
  EXPECT_GT(released, 0);

  // A retried release completes what the last round left and verifies.
  if (git_in(repo, {"symbolic-ref", "--short", "HEAD"}).starts_with("wip/")) {
    const json release = ana.call("release_document", {{"repoPath", repo.string()},
                                                       {"docPath", doc.string()},
                                                       {"releasedOn", "2024-03-01"},
                                                       {"signedAt", kSignedAt}});
    EXPECT_TRUE(release.contains("ok")) << release.dump();
  }
  // Bo put himself into the roster as a reader under a free name, which any device may do: the
  // chain holds, and Ana's releases verify.
  const json verdict = ana.call("verify_document", {{"path", doc.string()}});
  EXPECT_EQ(verdict["ok"]["status"], "verified") << verdict.dump();

  const std::set<std::string> texts = document_texts_in_commits(repo);
  for (const std::string& body : saved) {
    const bool committed =
        std::any_of(texts.begin(), texts.end(), [&](const std::string& text) { return text.ends_with(body); });
    EXPECT_TRUE(committed) << "a save answered ok but is in no commit: " << body;
  }
  const auto fsck = test::run({"git", "-C", repo.string(), "fsck", "--strict"});
  EXPECT_EQ(fsck.exit_code, 0) << fsck.out << fsck.err;
  EXPECT_EQ(git_in(repo, {"status", "--porcelain"}), "");
}

// A command acting in the device's name that waits for the repository's lock reads who the
// device is only once it holds the lock: whatever another holder changed meanwhile (here the
// device's identity is gone from config.json) is what the command sees, and it changes nothing.
TEST(ConcurrentCommands, ACommandWaitingForTheLockReadsTheIdentityAfterIt) {
  test::CommandHarness harness;
  ImportGrants grants;
  harness.context.services.provide(&grants);
  TempDir dir;
  const fs::path repo = dir / "qms";
  const fs::path source = dir / "notes.md";
  test::write_file(source, "# Notes\n");
  grants.grant(source);
  ASSERT_TRUE(harness.call("create_repository", {{"path", repo.string()}, {"companyName", "Acme"}, {"yourName", "Ana"}})
                  .contains("ok"));
  const std::optional<std::string> key = load_config(harness.context.config_folder).device_public_key;
  ASSERT_TRUE(key);
  const auto set_key = [&](const std::optional<std::string>& value) {
    ASSERT_TRUE(update_config(harness.context.config_folder, [&](AppConfig& config) {
      config.device_public_key = value;
      return true;
    }));
  };

  const struct {
    const char* command;
    json args;
  } cases[] = {
      {"new_document", {{"path", repo.string()}, {"docType", "POL"}, {"title", "Policy"}, {"created", "2024-02-01"},
                        {"locale", "en"}}},
      {"adopt_document", {{"repoPath", repo.string()}, {"source", source.string()}, {"docType", "PRO"},
                          {"title", "Notes"}, {"created", "2024-02-01"}, {"body", "Cover: {{attachment}}\n"}}},
      {"convert_document", {{"repoPath", repo.string()}, {"source", source.string()}, {"docType", "PRO"},
                            {"title", "Notes"}, {"created", "2024-02-01"}, {"body", "# Notes\n"}, {"hint", ""},
                            {"images", json::array()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string branches_before = git_in(repo, {"for-each-ref", "--format=%(refname)"});
    json answer;
    {
      auto held = core::lock_repository(repo);
      ASSERT_TRUE(held);
      std::thread command([&] { answer = harness.call(c.command, c.args); });
      // Long enough for the command to reach the lock; far less than its wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      set_key(std::nullopt);
      { auto released = std::move(*held); }
      command.join();
    }
    EXPECT_EQ(answer, json({{"error", "no_identity"}}));
    EXPECT_EQ(git_in(repo, {"for-each-ref", "--format=%(refname)"}), branches_before);
    set_key(key);
    // With the identity back, the same request is carried out.
    EXPECT_TRUE(harness.call(c.command, c.args).contains("ok")) << c.command;
  }
}

}  // namespace
}  // namespace tarvo::app
