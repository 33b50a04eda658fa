// sync_now through the testing driver (tarvo-invoke-testing): a company remote served by git
// http-backend behind loopback HTTPS, a fake account service on 127.0.0.1 over HTTPS, both with
// the test CA, which reaches the driver only through its test settings. Each row of the sync
// command's answers, two syncs at once, and syncs killed at random points.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/company_repo.hpp"
#include "support/fake_account_service.hpp"
#include "support/https_remote.hpp"
#include "support/invoke_process.hpp"
#include "support/test_env.hpp"
#include "trust/company/company_settings.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeAccountService;
using test::HttpsRemote;
using testing::ElementsAre;

// Starts the driver as a separate process and judges each sync from outside: by its JSON answer,
// by the requests the account service recorded, by the origin address, and by git's own state on
// both ends. Company holds the remote, the service and the working repository; a test sets the
// service's answers and the remote's accepted token first, then starts a driver with device() and
// sends it sync_now. Because a driver's credential store lives in its memory, a renewed credential
// can only be seen again through the same driver.
constexpr const char* kSession = "session-token";

// The path given at build time wins. Otherwise the driver is looked for from the running test's
// own location, read through Linux's /proc: for a test binary in build/app that is
// build/app/tools/tarvo-invoke-testing.
fs::path testing_driver() {
#ifdef TARVO_INVOKE_TESTING_PATH
  return TARVO_INVOKE_TESTING_PATH;
#else
  return fs::read_symlink("/proc/self/exe").parent_path() / "tools" / "tarvo-invoke-testing";
#endif
}

using test::trimmed;

// One company: its remote, its account service, and a working repository on one device whose
// company file may bind it to that service.
class Company {
 public:
  // The remote and the service are members initialised before this body runs, so their addresses
  // can already go into the company file and into origin. With bound false there is no company
  // file at all, only the README commit.
  explicit Company(bool bound) {
    repo_.commit_file("README.md", "# QMS\n", "Initialize");
    if (bound) {
      core::CompanySettings settings = core::default_company_settings();
      settings.name = "Acme";
      // The binding ends in a slash while the driver's settings name the service without one, so
      // the two spellings differ in each bound row.
      settings.accounts = core::AccountsBinding{"company-1", service.url() + "/"};
      repo_.commit_file(std::string(core::kCompanyFileName), core::company_settings_json(settings), "Bind");
    }
    repo_.git({"remote", "add", "origin", remote.url()});
  }

  const fs::path& repo() const { return repo_.path(); }
  std::string git(const std::vector<std::string>& args) const { return trimmed(repo_.git(args)); }

  // A driver for this device, its store holding the git credential and maybe a session.
  std::unique_ptr<test::InvokeProcess> device(const std::string& stored_token, bool session = true) {
    // The stored token need not be one the remote accepts: a stale one is what sets off a renewal.
    // Leaving out account_session gives a device that is not signed in.
    json settings = {{"ca_file", test::test_ca_file().string()},
                     {"account_service", service.url()},
                     {"git_credential", {{"username", HttpsRemote::kUser}, {"token", stored_token}}}};
    if (session) settings["account_session"] = {{"token", kSession}, {"email", "ana@acme.test"}, {"name", "Ana"}};
    // Each driver gets its own settings file (settings-1.json, settings-2.json and so on), while
    // all drivers of one Company share the same config folder.
    const fs::path file = dir_ / ("settings-" + std::to_string(++devices_) + ".json");
    test::write_file(file, settings.dump());
    return std::make_unique<test::InvokeProcess>(testing_driver(), dir_ / "config",
                                                 std::vector<std::string>{"--test-settings", file.string()});
  }

  json sync(test::InvokeProcess& driver) { return driver.call("sync_now", {{"repoPath", repo().string()}}); }

  HttpsRemote remote{"tok-initial"};
  FakeAccountService service;

 private:
  test::TempDir dir_;
  test::GitRepo repo_;
  int devices_ = 0;
};

// The body of the service's answer when it hands out a credential. The address is a parameter so
// that a test can offer a credential for a remote other than origin.
std::string delivered(const std::string& url, const std::string& secret) {
  return json{{"provider", "gitlab"}, {"secret", secret}, {"username", HttpsRemote::kUser}, {"url", url}}.dump();
}

// Each row builds a fresh company, so no token, request count or origin carries over from one row
// to the next. The order inside a row matters: service answer, then accepted token, then origin's
// address noted, then the driver and its sync.
TEST(SyncNow, AnswersEachCaseOfTheCredentialRenewal) {
  enum class Service { error_500, not_found, deliver_rotated, deliver_stale, deliver_elsewhere, deactivated, other_error, no_secret, drop };
  struct Row {
    const char* name;
    bool bound;
    bool session;
    bool rotated;  // the remote accepts only a new token
    Service service;
    const char* answer;  // "ok" for a SyncOutcome
    // The exact number of calls the account service may see: 0 where a renewal must not be tried,
    // 1 where it is tried once and not repeated, even when the new credential is refused too.
    std::size_t requests;
  };
  // In the rows that expect 0 requests the service's prepared answer must stay unused. Two of them
  // would even deliver a working token, so "remote_auth" there shows that the missing binding or
  // session stopped the renewal.
  const Row rows[] = {
      {"first sync succeeds", true, true, false, Service::error_500, "ok", 0},
      {"not bound to the account service", false, true, true, Service::deliver_rotated, "remote_auth", 0},
      {"no session stored", true, false, true, Service::deliver_rotated, "remote_auth", 0},
      {"no shared credential", true, true, true, Service::not_found, "remote_auth", 1},
      {"renewed, then the sync succeeds", true, true, true, Service::deliver_rotated, "ok", 1},
      {"renewed, still refused", true, true, true, Service::deliver_stale, "remote_auth", 1},
      {"offered for another remote", true, true, true, Service::deliver_elsewhere, "renewal_other_remote", 1},
      {"account deactivated", true, true, true, Service::deactivated, "account_deactivated", 1},
      {"another service error", true, true, true, Service::other_error, "remote_auth", 1},
      {"delivered without a secret", true, true, true, Service::no_secret, "remote_auth", 1},
      {"service drops the connection", true, true, true, Service::drop, "remote_auth", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Company company(row.bound);
    // The company's current address as the service hands it out: a renewal replaces the secret
    // of this very remote; the same server under another name is another remote, never taken.
    const std::string delivered_url = company.remote.url();
    // Cuts the scheme, the numeric host and the colon off the remote's address and puts the
    // localhost form in front, so port and path stay equal and only the host name differs.
    const std::string elsewhere_url = "https://localhost:" + company.remote.url().substr(std::string("https://127.0.0.1:").size());
    switch (row.service) {
      case Service::error_500: company.service.answer(500, "<html>oops</html>"); break;
      case Service::not_found: company.service.answer(404, R"({"error":"not_found"})"); break;
      case Service::deliver_rotated: company.service.answer(200, delivered(delivered_url, "tok-rotated")); break;
      case Service::deliver_stale: company.service.answer(200, delivered(delivered_url, "tok-stale")); break;
      case Service::deliver_elsewhere: company.service.answer(200, delivered(elsewhere_url, "tok-rotated")); break;
      case Service::deactivated:
        company.service.answer(403, R"({"error":"account_deactivated","message":"gone"})");
        break;
      case Service::other_error: company.service.answer(403, R"({"error":"forbidden"})"); break;
      case Service::no_secret:
        company.service.answer(200, json{{"url", delivered_url}, {"username", HttpsRemote::kUser}}.dump());
        break;
      case Service::drop: company.service.drop_connections(); break;
    }
    // From here the remote refuses the tok-initial that the driver is about to be given, so the
    // first attempt of the sync fails on its credential.
    if (row.rotated) company.remote.accept_token("tok-rotated");
    const std::string origin_before = company.git({"remote", "get-url", "origin"});

    auto driver = company.device("tok-initial", row.session);
    const json answer = company.sync(*driver);
    if (std::string(row.answer) == "ok") {
      ASSERT_TRUE(answer.contains("ok")) << answer.dump();
      // The whole outcome is compared, not single fields, so a field added to or removed from the
      // answer has to be changed here as well.
      EXPECT_EQ(answer["ok"], json::parse(R"({"pushed":["main"],"rejected":[],"main_fast_forwarded":false,)"
                                           R"("main_diverged":false,"cleaned":[],"comments_merged":false,"main_refused":null,)"
                                           R"("main_replayed":false,"conflicts":[],"released_meanwhile":[],"put_back":null,)"
                                           R"("put_back_refused":[],"put_back_files":[],"main_rolled_back":false,)"
                                           R"("collided":[],"set_aside":[],"device_revoked":false})"));
      // Company::git trims its output and bare_git does not, hence the added newline.
      EXPECT_EQ(company.remote.bare_git({"rev-parse", "main"}), company.git({"rev-parse", "main"}) + "\n");
    } else {
      EXPECT_EQ(answer, (json{{"error", row.answer}}));
    }
    const auto requests = company.service.requests();
    ASSERT_EQ(requests.size(), row.requests);
    for (const auto& request : requests) EXPECT_EQ(request, "GET /v1/companies/repo-credential auth=ok");

    const std::string origin_after = company.git({"remote", "get-url", "origin"});
    // A stale token still counts as renewed, since the credential was taken before the remote
    // refused it. The row with the localhost address is the one where a wrongly moved origin would
    // show, as the other deliveries name the address origin already has.
    const bool renewed = row.service == Service::deliver_rotated || row.service == Service::deliver_stale;
    if (row.requests == 1 && renewed) EXPECT_EQ(origin_after, delivered_url);
    else EXPECT_EQ(origin_after, origin_before);
    // The test's tokens all begin with "tok-", so one search covers the initial, rotated and stale
    // ones.
    EXPECT_THAT(test::read_file(company.repo() / ".git" / "config"), testing::Not(testing::HasSubstr("tok-")));

    // After a renewal the new credential stays stored: the same driver syncs with it.
    if (row.service == Service::deliver_rotated && row.requests == 1) {
      // With the service now failing, a second renewal could not help: this sync passes only on
      // the credential the driver kept, and the request count stays at 1. The condition above
      // leaves out the rows that prepared a rotated token but never asked for it.
      company.service.answer(500, "");
      EXPECT_TRUE(company.sync(*driver).contains("ok"));
      EXPECT_EQ(company.service.requests().size(), 1u);
    }
    company.remote.expect_fsck();
  }
}

// The service stands ready with a working credential, so a renewal tried for the wrong kind of
// failure would show up in its request list, which must end empty.
TEST(SyncNow, FailuresOtherThanARefusedCredentialAreAnsweredUnchanged) {
  Company company(true);
  company.service.answer(200, delivered(company.remote.url(), "tok-initial"));
  {
    auto driver = company.device("tok-initial");
    company.remote.stop();
    EXPECT_EQ(company.sync(*driver), (json{{"error", "remote_unreachable"}}));
  }
  {
    auto driver = company.device("tok-initial");
    test::TempDir elsewhere;
    // An empty folder is no git repository. The remote is still stopped at this point, yet the
    // answer must name git and not the unreachable remote.
    EXPECT_EQ(driver->call("sync_now", {{"repoPath", elsewhere.path().string()}}), (json{{"error", "git_failed"}}));
  }
  EXPECT_TRUE(company.service.requests().empty());
}

// Both drivers work on the same repository and config folder, so whatever keeps them apart has to
// hold between processes.
TEST(SyncNow, TwoSyncsAtOnceBothCompleteOneAfterTheOther) {
  Company company(false);
  for (int i = 0; i < 20; ++i) {
    company.git({"checkout", "-q", "-b", "wip/PRO-" + std::to_string(100 + i), "main"});
    test::write_file(company.repo() / ("PRO-" + std::to_string(100 + i) + ".md"), "draft " + std::to_string(i) + "\n");
    company.git({"add", "-A"});
    company.git({"commit", "-q", "-m", "draft"});
  }
  company.git({"checkout", "-q", "main"});
  auto first = company.device("tok-initial");
  auto second = company.device("tok-initial");
  // post returns without waiting, so the second sync is sent while the first may still be running.
  // The first answer stays in its pipe until it is read below.
  ASSERT_TRUE(first->post("sync_now", {{"repoPath", company.repo().string()}}));
  const json second_answer = company.sync(*second);
  EXPECT_TRUE(second_answer.contains("ok")) << second_answer.dump();
  const json first_answer = first->answer();
  EXPECT_TRUE(first_answer.contains("ok")) << first_answer.dump();
  test::expect_fsck_strict(company.repo());
  company.remote.expect_fsck();
  const std::string listed = company.remote.ls_remote();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 22);  // HEAD, main and the 20 drafts
}

// No answer is read from a killed sync. Each round only demands that both repositories pass git's
// check; whether all the work arrived is judged after one last undisturbed sync.
TEST(SyncNow, ASyncKilledAtAnyPointLeavesASoundRepositoryAndTheNextSyncCompletes) {
  Company company(false);
  auto grow = [&](int round) {
    // Each round brings new work to send: a document on main and a new draft.
    company.git({"checkout", "-q", "main"});
    // The numbers never overlap between rounds: round 0 writes REC-100 to REC-129, round 1 REC-130
    // to REC-159, round 8 REC-340 to REC-369.
    for (int i = 0; i < 30; ++i) {
      test::write_file(company.repo() / ("REC-" + std::to_string(100 + round * 30 + i) + ".md"),
                       std::string(2000, static_cast<char>('a' + (round + i) % 26)) + "\n");
    }
    company.git({"add", "-A"});
    company.git({"commit", "-q", "-m", "round " + std::to_string(round)});
    company.git({"checkout", "-q", "-b", "wip/PRO-" + std::to_string(200 + round)});
    test::write_file(company.repo() / ("PRO-" + std::to_string(200 + round) + ".md"), "draft\n");
    company.git({"add", "-A"});
    company.git({"commit", "-q", "-m", "draft"});
  };

  grow(0);
  const auto started = std::chrono::steady_clock::now();
  {
    auto driver = company.device("tok-initial");
    ASSERT_TRUE(company.sync(*driver).contains("ok"));
  }
  // Measured from before the driver starts until it has exited, so it covers a little more than
  // the sync itself.
  const auto full = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  std::mt19937 random(28);
  // A full run of 400 ms gives delays from 0 to 400 ms; one of 20 ms still gives 0 to 50. The seed
  // is fixed, but the delays vary with the measured time.
  std::uniform_int_distribution<long> delay(0, std::max<long>(50, full.count()));
  for (int round = 1; round <= 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    grow(round);
    auto driver = company.device("tok-initial");
    ASSERT_TRUE(driver->post("sync_now", {{"repoPath", company.repo().string()}}));
    // A short delay may strike before the driver has read its request, a long one after the sync
    // is done; both are valid points.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    ::kill(driver->pid(), SIGKILL);
    // The destructor waits for the killed process, so the driver is gone before the repositories
    // are checked.
    driver.reset();
    test::expect_fsck_strict(company.repo());
    company.remote.expect_fsck();
  }
  auto driver = company.device("tok-initial");
  const json last = company.sync(*driver);
  ASSERT_TRUE(last.contains("ok")) << last.dump();
  EXPECT_EQ(company.remote.bare_git({"rev-parse", "main"}), company.git({"rev-parse", "main"}) + "\n");
  // Round 0 was sent by the undisturbed sync and rounds 1 to 8 were interrupted, so nine drafts,
  // PRO-200 to PRO-208, must be on the remote.
  for (int round = 0; round <= 8; ++round) {
    EXPECT_THAT(company.remote.ls_remote(), testing::HasSubstr("refs/heads/wip/PRO-" + std::to_string(200 + round)));
  }
  test::expect_fsck_strict(company.repo());
  company.remote.expect_fsck();
}

}  // namespace
}  // namespace tarvo::app
