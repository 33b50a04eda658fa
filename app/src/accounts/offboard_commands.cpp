// Offboarding: the administrator deactivates a person's account and ends (or, for cause,
// revokes) their keys in the roster; the deactivated person's device wipes its copy of the
// company repository — only the folder a join made for that company, and only once the account
// service itself says the account is deactivated.

#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "accounts/account_client.hpp"
#include "accounts/device_services.hpp"
#include "accounts/managed_folder.hpp"
#include "device_config.hpp"
#include "dispatcher.hpp"
#include "features/remote/origin.hpp"
#include "features/remote/unpushed.hpp"
#include "features/sync/offboarding.hpp"
#include "git/repository.hpp"
#include "identity.hpp"
#include "repository_guard.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/roster/roster_commits.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDraftPrefix = "wip/";

std::string core_code(core::CoreErrorCode code) { return std::string(core::error_code_text(code)); }

// "YYYY-MM-DD" naming a real day: the roster compares its dates as text, so nothing else may
// enter it.
bool is_calendar_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const int year = std::stoi(std::string(text.substr(0, 4)));
  const int month = std::stoi(std::string(text.substr(5, 2)));
  const int day = std::stoi(std::string(text.substr(8, 2)));
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

CommandOutcome offboard_account(const AppContext& app, const CommandArgs& args) {
  const std::string& repo = args.path("repoPath");
  const std::optional<std::string>& account_id = args.optional_text("accountId");
  const std::string& email = args.text("email");
  const std::string& name = args.text("name");
  const std::string& effective = args.text("effective");
  const bool for_cause = args.boolean("forCause");
  if (!is_calendar_date(effective)) return answer_error(std::string(codes::kEffectiveDateInvalid));

  auto signer = require_identity(app, repo);
  if (!signer) return answer_error(std::move(signer).error());
  if (signer->role != "admin") return answer_error(std::string(codes::kCannotManage));
  auto base = core::account_base_url(repo);
  if (!base) return answer_error(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return answer_error(std::move(session).error());
  // The company's main first: the roster judged is the company's, and nobody is deactivated
  // whose entry it lacks.
  DeviceServices services(app);
  auto known = run_step_blocking(app, [&]() -> AccountResult<bool> {
    core::RemoteCredentials* credentials = services.credentials();
    core::DeviceKeyring* keyring = services.keyring();
    if (credentials == nullptr || keyring == nullptr) return std::unexpected(core_code(core::CoreErrorCode::key_storage_failed));
    auto found = core::roster_knows_after_sync(repo, email, *credentials, *keyring);
    if (!found) return std::unexpected(core::error_code(found.error()));
    return *found;
  });
  if (!known) return answer_error(std::move(known).error());
  if (!*known) return answer_error(std::string(codes::kOffboardNoSigner));
  if (account_id) {
    if (auto done = account_call(AccountRequest{base->base, "POST",
                                                "/v1/companies/members/" + core::percent_encode(*account_id) +
                                                    "/deactivate",
                                                std::nullopt, std::string_view(session->token)});
        !done) {
      return answer_error(std::move(done).error());
    }
  }

  auto committed = run_step_blocking(app, [&]() -> AccountResult<void> {
    auto hold = hold_repository(repo);
    if (!hold) return std::unexpected(std::move(hold).error());
    core::DeviceKeyring* keyring = services.keyring();
    if (keyring == nullptr) return std::unexpected(core_code(core::CoreErrorCode::key_storage_failed));
    if (auto landed = core::commit_offboarding_to_the_end(repo, email, name, effective, for_cause, *keyring); !landed) {
      return std::unexpected(core::error_code(landed.error()));
    }
    return {};
  });
  if (!committed) return answer_error(std::move(committed).error());
  // At once to the company remote (made again on top of its main when that moved meanwhile).
  (void)run_step_blocking(app, [&]() -> AccountResult<void> {
    core::RemoteCredentials* credentials = services.credentials();
    core::DeviceKeyring* keyring = services.keyring();
    if (credentials != nullptr && keyring != nullptr) core::send_offboarding(repo, *credentials, *keyring);
    return {};
  });
  return std::string(kJsonNull);
}

// What the wipe took with it that the company remote never received.
struct LostCommit {
  std::string branch;
  std::string commit;
  std::string subject;
};
struct WipeReport {
  std::vector<LostCommit> unpushed_commits;
  std::vector<std::string> unpushed_drafts;  // document ids of draft branches
};

void write_json(JsonWriter& w, const LostCommit& commit) {
  w.begin_object();
  w.field("branch", commit.branch);
  w.field("commit", commit.commit);
  w.field("subject", commit.subject);
  w.end_object();
}

void write_json(JsonWriter& w, const WipeReport& report) {
  w.begin_object();
  w.field("unpushed_commits", report.unpushed_commits);
  w.field("unpushed_drafts", report.unpushed_drafts);
  w.end_object();
}

// The managed folder recorded for the repository's company, when `repo_path` is that very
// folder; none for any other path.
std::optional<fs::path> managed_folder_of(const AppContext& app, const fs::path& repo_path, std::string& company_id) {
  auto settings = core::load_company_settings(repo_path);
  if (!settings || !settings->accounts) return std::nullopt;
  company_id = settings->accounts->company_id;
  auto recorded = recorded_managed_folder(load_config(app.config_folder), company_id);
  if (!recorded) return std::nullopt;
  std::error_code error;
  if (!fs::is_directory(*recorded, error) || !fs::equivalent(*recorded, repo_path, error)) return std::nullopt;
  auto root = core::repository_root(*recorded);
  if (!root || !fs::equivalent(*root, *recorded, error)) return std::nullopt;
  // The recorded path is the one deleted, never the argument (which may be a link to it).
  return fs::canonical(*recorded, error);
}

// The service's own word that the signed-in account is deactivated.
AccountResult<void> confirm_deactivated(const fs::path& repo_path, core::AccountRecords& records) {
  auto base = core::account_base_url(repo_path);
  if (!base) return std::unexpected(std::move(base).error());
  auto session = records.load_account_session();
  if (!session) return std::unexpected(core::error_code(session.error()));
  if (!*session) return std::unexpected(std::string(codes::kUnauthorized));
  auto answer = send_account_request(
      AccountRequest{base->base, "GET", "/v1/me", std::nullopt, std::string_view((*session)->token)});
  if (!answer) return std::unexpected(std::move(answer).error());
  if (answer->status >= 200 && answer->status <= 299) return std::unexpected(std::string(codes::kAccountNotDeactivated));
  const std::string refusal = core::account_service_error(answer->status, answer->body);
  if (answer->status == 401 && refusal == codes::kAccountDeactivated) return {};
  return std::unexpected(refusal);
}

std::string random_suffix() {
  std::random_device random;
  return fmt::format("{:08x}", random());
}

AccountResult<WipeReport> wipe(const AppContext& app, const fs::path& repo_path) {
  std::string company_id;
  auto folder = managed_folder_of(app, repo_path, company_id);
  if (!folder || folder->empty()) return std::unexpected(std::string(codes::kWipeNotManaged));
  DeviceServices services(app);
  core::AccountRecords* records = services.records();
  if (records == nullptr) return std::unexpected(core_code(core::CoreErrorCode::key_storage_failed));
  if (auto confirmed = confirm_deactivated(*folder, *records); !confirmed) {
    return std::unexpected(std::move(confirmed).error());
  }

  // Listed before anything goes; a folder whose history cannot be read is not deleted blind.
  auto unpushed = run_step_blocking(app, [&]() -> AccountResult<std::vector<core::UnpushedCommit>> {
    auto listed = core::unpushed_commits(*folder);
    if (!listed) return std::unexpected(core::error_code(listed.error()));
    return std::move(*listed);
  });
  if (!unpushed) return std::unexpected(std::move(unpushed).error());
  WipeReport report;
  for (core::UnpushedCommit& commit : *unpushed) {
    report.unpushed_commits.push_back(LostCommit{commit.branch, std::move(commit.commit), std::move(commit.subject)});
  }
  for (const LostCommit& commit : report.unpushed_commits) {
    if (!commit.branch.starts_with(kDraftPrefix)) continue;
    std::string id = commit.branch.substr(kDraftPrefix.size());
    if (report.unpushed_drafts.empty() || report.unpushed_drafts.back() != id) report.unpushed_drafts.push_back(std::move(id));
  }

  if (auto deleted = records->delete_account_session(); !deleted) {
    return std::unexpected(core::error_code(deleted.error()));
  }
  (void)run_step_blocking(app, [&]() -> AccountResult<void> {
    core::RemoteCredentials* credentials = services.credentials();
    if (credentials != nullptr) (void)core::delete_origin_remote(*folder, *credentials);
    return {};
  });

  // Moved aside first (the same parent, so the same file system): an interrupted deletion
  // leaves no half-deleted repository where the program would open it.
  const fs::path aside = folder->parent_path() / fmt::format(".{}.wiping-{}", folder->filename().string(), random_suffix());
  std::error_code error;
  fs::rename(*folder, aside, error);
  if (error) return std::unexpected(fmt::format("move {} aside: {}", folder->string(), error.message()));
  fs::remove_all(aside, error);
  if (error) return std::unexpected(fmt::format("delete {}: {}", aside.string(), error.message()));

  (void)update_config(app.config_folder, [&](AppConfig& config) {
    config.repo_path.reset();
    config.remote_credential_set = false;
    config.remote_username.reset();
    forget_managed_folder(config, company_id);
    return true;
  });
  return report;
}

CommandOutcome offboard_wipe(const AppContext& app, const CommandArgs& args) {
  auto report = wipe(app, fs::path(args.path("repoPath")));
  if (!report) return answer_error(std::move(report).error());
  return to_json(*report);
}

}  // namespace

void register_offboard_commands(CommandRegistry& registry) {
  registry.add("offboard_account", offboard_account);
  registry.add("offboard_wipe", offboard_wipe);
}

}  // namespace tarvo::app
