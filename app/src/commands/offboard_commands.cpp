// Offboarding: the administrator deactivates a person's account and ends (or, for cause,
// revokes) their keys in the roster; the deactivated person's device wipes its copy of the
// company repository — only the folder a join made for that company, and only once the account
// service itself says the account is deactivated.

#include <cstdio>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "accounts/account_client.hpp"
#include "accounts/device_services.hpp"
#include "accounts/managed_folder.hpp"
#include "accounts/wipe_recovery.hpp"
#include "commands/offboard_answers.hpp"
#include "frame/command_args.hpp"
#include "frame/device_config.hpp"
#include "frame/dispatcher.hpp"
#include "features/remote/origin.hpp"
#include "features/remote/unpushed.hpp"
#include "features/sync/offboarding.hpp"
#include "git/local_changes.hpp"
#include "git/repository.hpp"
#include "frame/identity.hpp"
#include "frame/repository_guard.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/chain/roster_commits.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDraftPrefix = "wip/";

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

CommandOutcome offboard_as_admin(const AppContext& app, const OffboardAccountArgs& args);

// The administrator's step takes no lock: the account service is asked first, and the roster's
// commit takes the lock for itself.
CommandOutcome offboard_account(const AppContext& app, const OffboardAccountArgs& args) {
  if (!is_calendar_date(args.effective)) return app_fail(codes::kEffectiveDateInvalid);
  return as_admin(app, fs::path(args.repo_path), RepoLock::none,
                  [&](const core::SignerView&, core::DeviceKeyring&, core::RepoSession&) {
                    return offboard_as_admin(app, args);
                  });
}

CommandOutcome offboard_as_admin(const AppContext& app, const OffboardAccountArgs& args) {
  const std::string& repo = args.repo_path;
  const std::optional<std::string>& account_id = args.account_id;
  const std::string& email = args.email;
  const std::string& name = args.name;
  const std::string& effective = args.effective;
  const bool for_cause = args.for_cause;
  auto base = account_base(repo);
  if (!base) return app_fail(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return app_fail(std::move(session).error());
  // The company's main first: the roster judged is the company's, and nobody is deactivated
  // whose entry it lacks.
  DeviceServices services(app);
  auto known = run_step_blocking(app, [&]() -> AccountResult<bool> {
    core::RemoteCredentials* credentials = services.credentials();
    core::DeviceKeyring* keyring = services.keyring();
    if (credentials == nullptr || keyring == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
    auto found = core::roster_knows_after_sync(repo, email, *credentials, *keyring);
    if (!found) return app_fail(found.error());
    return *found;
  });
  if (!known) return app_fail(std::move(known).error());
  if (!*known) return app_fail(codes::kOffboardNoSigner);
  if (account_id) {
    if (auto done = account_call(AccountRequest{base->base, "POST",
                                                "/v1/companies/members/" + core::percent_encode(*account_id) +
                                                    "/deactivate",
                                                std::nullopt, std::string_view(session->token)});
        !done) {
      return app_fail(std::move(done).error());
    }
  }

  auto committed = run_step_blocking(app, [&]() -> AccountResult<void> {
    auto hold = hold_repository(repo);
    if (!hold) return std::unexpected(std::move(hold).error());
    core::DeviceKeyring* keyring = services.keyring();
    if (keyring == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
    if (auto landed = core::commit_offboarding_to_the_end(repo, email, name, effective, for_cause, *keyring); !landed) {
      return app_fail(landed.error());
    }
    return {};
  });
  if (!committed) return app_fail(std::move(committed).error());
  // At once to the company remote (made again on top of its main when that moved meanwhile).
  (void)run_step_blocking(app, [&]() -> AccountResult<void> {
    core::RemoteCredentials* credentials = services.credentials();
    core::DeviceKeyring* keyring = services.keyring();
    if (credentials != nullptr && keyring != nullptr) core::send_offboarding(repo, *credentials, *keyring);
    return {};
  });
  // Done only once the company's copy holds it: until then a colleague's device still counts
  // the key. The commit stays here, and the next sync sends it.
  auto landed = run_step_blocking(app, [&]() -> AccountResult<bool> {
    auto on_remote = core::offboarding_on_remote(repo, email, effective, for_cause);
    if (!on_remote) return app_fail(on_remote.error());
    return *on_remote;
  });
  if (!landed) return app_fail(std::move(landed).error());
  if (!*landed) return app_fail(codes::kOffboardNotSent);
  return std::string(kJsonNull);
}

// The service's own word that the signed-in account is deactivated.
AccountResult<void> confirm_deactivated(const fs::path& repo_path, core::AccountRecords& records) {
  auto base = account_base(repo_path);
  if (!base) return std::unexpected(std::move(base).error());
  auto session = records.load_account_session();
  if (!session) return app_fail(session.error());
  if (!*session) return app_fail(codes::kUnauthorized);
  auto answer = send_account_request(
      AccountRequest{base->base, "GET", "/v1/me", std::nullopt, std::string_view((*session)->token)});
  if (!answer) return std::unexpected(std::move(answer).error());
  if (answer->status >= 200 && answer->status <= 299) return app_fail(codes::kAccountNotDeactivated);
  const std::string refusal = core::account_service_error(answer->status, answer->body);
  if (answer->status == 401 && refusal == codes::code_text(codes::kAccountDeactivated)) return {};
  return app_fail(AppError::service_word(refusal));
}

// Whether `folder` resolves to the companies folder itself.
bool in_companies_root(const fs::path& folder) {
  auto root = managed_companies_root();
  if (!root) return false;
  std::error_code error;
  const fs::path resolved = fs::canonical(folder, error);
  if (error) return false;
  const fs::path resolved_root = fs::canonical(*root, error);
  return !error && resolved == resolved_root;
}

// The record of config.json that names `repo_path` as a company's managed folder, by the
// recorded path (the folder itself may be gone, or moved aside by an interrupted wipe).
std::optional<ManagedFolder> record_naming(const AppConfig& config, const fs::path& repo_path) {
  std::error_code error;
  const fs::path wanted = fs::absolute(repo_path, error).lexically_normal();
  for (const ManagedFolder& record : config.managed_folders) {
    const fs::path recorded = fs::path(record.path).lexically_normal();
    if (recorded == wanted || fs::equivalent(recorded, repo_path, error)) return record;
  }
  return std::nullopt;
}

// Whether the folder is the repository a join made for the company: a repository whose working
// folder is exactly this one, bound to that company.
bool holds_company_repository(const fs::path& folder, std::string_view company_id) {
  std::error_code error;
  core::RepoSession session(folder);
  auto root = session.root();
  if (!root || !fs::equivalent(*root, folder, error)) return false;
  auto settings = core::load_company_settings(session);
  return settings && settings->accounts && settings->accounts->company_id == company_id;
}

AccountResult<WipeReport> list_what_goes(const AppContext& app, const fs::path& folder) {
  return run_step_blocking(app, [&]() -> AccountResult<WipeReport> {
    auto listed = core::unpushed_commits(folder);
    if (!listed) return app_fail(listed.error());
    auto changes = core::local_only_changes(folder);
    if (!changes) return app_fail(changes.error());
    WipeReport report;
    for (core::UnpushedCommit& commit : *listed) {
      report.unpushed_commits.push_back(LostCommit{commit.branch, std::move(commit.commit), std::move(commit.subject)});
    }
    for (const LostCommit& commit : report.unpushed_commits) {
      if (!commit.branch.starts_with(kDraftPrefix)) continue;
      std::string id = commit.branch.substr(kDraftPrefix.size());
      if (report.unpushed_drafts.empty() || report.unpushed_drafts.back() != id) report.unpushed_drafts.push_back(std::move(id));
    }
    report.uncommitted_files = std::move(changes->uncommitted_files);
    report.unpushed_tags = std::move(changes->unpushed_tags);
    return report;
  });
}

// Everything after the folder was moved aside; each step may run again after an interruption.
// Only a wipe the service confirmed moves a folder aside, so finding one is that confirmation.
AccountResult<void> finish_wipe(const AppContext& app, DeviceServices& services, const ManagedFolder& record) {
  const fs::path aside = wipe_aside_folder(record.path);
  (void)run_step_blocking(app, [&]() -> AccountResult<void> {
    std::error_code error;
    core::RemoteCredentials* credentials = services.credentials();
    if (credentials == nullptr) return {};
    if (fs::is_directory(aside, error)) {
      core::RepoSession session(aside);
      (void)core::delete_origin_remote(session, *credentials);
    } else {
      (void)credentials->forget();
    }
    return {};
  });
  core::AccountRecords* records = services.records();
  if (records == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
  if (auto deleted = records->delete_account_session(); !deleted) return app_fail(deleted.error());
  // config.json forgets the folder before it goes: from here on a leftover is only a hidden
  // folder, which the next attempt or the next start removes.
  if (auto saved = update_config(app.config_folder, [&](AppConfig& config) {
        config.repo_path.reset();
        config.remote_credential_set = false;
        config.remote_username.reset();
        forget_managed_folder(config, record.company_id);
        return true;
      });
      !saved) {
    return std::unexpected(std::move(saved).error());
  }
  std::error_code error;
  fs::remove_all(aside, error);
  if (error) return file_failure(fmt::format("delete {}: {}", aside.string(), error.message()));
  return {};
}

AccountResult<WipeReport> wipe(const AppContext& app, const fs::path& repo_path) {
  DeviceServices services(app);
  const AppConfig config = load_config(app.config_folder);
  const std::optional<ManagedFolder> record = record_naming(config, repo_path);
  if (!record) {
    // An attempt that got as far as forgetting the folder left at most its hidden aside.
    const fs::path aside = wipe_aside_folder(fs::absolute(repo_path).lexically_normal());
    std::error_code error;
    if (in_companies_root(aside.parent_path()) && fs::symlink_status(aside, error).type() == fs::file_type::directory) {
      // Named as the first attempt would have named it, from what can still be read there.
      auto report = list_what_goes(app, aside);
      fs::remove_all(aside, error);
      if (error) return file_failure(fmt::format("delete {}: {}", aside.string(), error.message()));
      return report ? std::move(*report) : WipeReport{};
    }
    return app_fail(codes::kWipeNotManaged);
  }
  // Only a folder the join made: recorded for the company, directly in the companies folder.
  const fs::path folder = fs::path(record->path).lexically_normal();
  if (folder.filename().empty() || folder.filename().string().starts_with('.') || !in_companies_root(folder.parent_path())) {
    return app_fail(codes::kWipeNotManaged);
  }
  const fs::path aside = wipe_aside_folder(folder);
  std::error_code error;
  const bool present = fs::symlink_status(folder, error).type() != fs::file_type::not_found;
  if (!present) {
    if (fs::symlink_status(aside, error).type() != fs::file_type::directory) {
      return file_failure(fmt::format("delete {}: the folder does not exist", folder.string()));
    }
    // An interrupted wipe: finished, with what can still be read of the folder.
    auto report = list_what_goes(app, aside);
    if (auto finished = finish_wipe(app, services, *record); !finished) return std::unexpected(std::move(finished).error());
    return report ? std::move(*report) : WipeReport{};
  }
  if (!is_managed_company_folder(folder) || !holds_company_repository(folder, record->company_id)) {
    return app_fail(codes::kWipeNotManaged);
  }
  core::AccountRecords* records = services.records();
  if (records == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
  if (auto confirmed = confirm_deactivated(folder, *records); !confirmed) {
    return std::unexpected(std::move(confirmed).error());
  }

  // Listed before anything goes; a folder whose history cannot be read is not deleted blind.
  auto report = list_what_goes(app, folder);
  if (!report) return std::unexpected(std::move(report).error());

  // Moved aside first (the same parent, so the same file system): an interrupted deletion
  // leaves no half-deleted repository where the program would open it.
  if (fs::symlink_status(aside, error).type() != fs::file_type::not_found) fs::remove_all(aside, error);
  fs::rename(folder, aside, error);
  if (error) return file_failure(fmt::format("move {} aside: {}", folder.string(), error.message()));
  if (auto finished = finish_wipe(app, services, *record); !finished) return std::unexpected(std::move(finished).error());
  return std::move(*report);
}

CommandOutcome offboard_wipe(const AppContext& app, const RepoArgs& args) {
  auto report = wipe(app, fs::path(args.repo_path));
  if (!report) return app_fail(std::move(report).error());
  return to_json(*report);
}

}  // namespace

void finish_interrupted_wipes(const AppContext& app) {
  auto root = managed_companies_root();
  std::error_code error;
  if (!root || !fs::is_directory(*root, error)) return;
  DeviceServices services(app);
  for (const ManagedFolder& record : load_config(app.config_folder).managed_folders) {
    const fs::path folder = fs::path(record.path).lexically_normal();
    if (folder.filename().empty() || !in_companies_root(folder.parent_path())) continue;
    if (fs::symlink_status(folder, error).type() != fs::file_type::not_found) continue;
    if (fs::symlink_status(wipe_aside_folder(folder), error).type() != fs::file_type::directory) continue;
    if (auto finished = finish_wipe(app, services, record); !finished) {
      std::fprintf(stderr, "[tarvo] wipe: an interrupted wipe could not be finished (%s)\n", finished.error().answer_text().c_str());
    }
  }
  for (const auto& entry : fs::directory_iterator(*root, error)) {
    const std::string name = entry.path().filename().string();
    if (!is_leftover_work_folder(name) || fs::symlink_status(entry.path(), error).type() != fs::file_type::directory) continue;
    fs::remove_all(entry.path(), error);
    if (error) std::fprintf(stderr, "[tarvo] wipe: a leftover folder could not be deleted (%s)\n", error.message().c_str());
  }
}

void register_offboard_commands(CommandRegistry& registry) {
  registry.add<OffboardAccountArgs>("offboard_account", offboard_account);
  registry.add<RepoArgs>("offboard_wipe", offboard_wipe);
  // The people page marks whose end or revocation has not reached the company's copy yet.
  registry.add<RepoArgs>("offboardings_on_the_way", [](const AppContext&, const RepoArgs& args) -> CommandOutcome {
    return answer(core::offboardings_on_the_way(args.repo_path));
  });
}

}  // namespace tarvo::app
