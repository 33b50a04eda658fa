// Joining a company on a device that holds nothing of it yet: a code e-mailed to the invited
// address, the session it gives, then the set-up — the account and the company's shared
// repository credential read, the company repository cloned into the folder the program
// manages, the device key registered and entered in the roster with a signed commit, a first
// sync, config.json. No company file exists here yet, so every request goes to the built-in
// production address.

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <system_error>

#include <fmt/format.h>

#include "accounts/account_answers.hpp"
#include "accounts/account_client.hpp"
#include "accounts/device_identity.hpp"
#include "accounts/device_services.hpp"
#include "accounts/join_cleanup.hpp"
#include "accounts/managed_folder.hpp"
#include "base/utf8.hpp"
#include "commands/readmission_code.hpp"
#include "frame/command_args.hpp"
#include "frame/device_config.hpp"
#include "frame/dispatcher.hpp"
#include "features/remote/operations.hpp"
#include "features/remote/origin.hpp"
#include "features/sync/sync.hpp"
#include "git/repository.hpp"
#include "frame/repository_guard.hpp"
#include "base/text.hpp"
#include "trust/chain/trusted_people.hpp"
#include "trust/roster/signer_validity.hpp"
#include "trust/chain/company_anchor.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/roster/roster.hpp"
#include "trust/chain/roster_commits.hpp"
#include "trust/roster/roster_updates.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProductWord = "tarvo";
// A roster entry a device writes for itself may carry any role but this one: an invited
// administrator joins one step lower, and an existing administrator raises the role.
constexpr std::string_view kAdminRole = "admin";
constexpr std::string_view kJoinedAdminRole = "approver";

std::string production_base() {
  std::string base = core::default_account_base_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

CommandOutcome join_request_code(const AppContext&, const JoinRequestCodeArgs& args) {
  const std::string base = production_base();
  nlohmann::json body = {{"email", normalize_account_email(args.email)}, {"locale", args.locale}};
  if (auto sent = account_call(AccountRequest{base, "POST", "/v1/auth/code/request", std::move(body), {}}); !sent) {
    return app_fail(std::move(sent).error());
  }
  return std::string(kJsonNull);
}

CommandOutcome join_verify_code(const AppContext& app, const JoinVerifyCodeArgs& args) {
  const std::string base = production_base();
  nlohmann::json body = {{"email", normalize_account_email(args.email)},
                         {"code", normalize_login_code(args.code)},
                         {"deviceLabel", device_label(kProductWord)}};
  auto verified = account_call(AccountRequest{base, "POST", "/v1/auth/code/verify", std::move(body), {}},
                               core::read_verified);
  if (!verified) return app_fail(std::move(verified).error());
  DeviceServices services(app);
  core::AccountRecords* records = services.records();
  if (records == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
  // The service's spelling of the address and name, not the typed one.
  if (auto saved = records->save_account_session(
          core::AccountSession(verified->token, verified->account.email, verified->account.name));
      !saved) {
    return app_fail(saved.error());
  }
  return to_json(verified->account);
}

// The delivered credential; `no_credential` while the company stores none.
AccountResult<core::Delivered> fetch_delivered(std::string_view base, std::string_view token) {
  auto answer = send_account_request(
      AccountRequest{base, "GET", "/v1/companies/repo-credential", std::nullopt, token});
  if (!answer) return std::unexpected(std::move(answer).error());
  if (answer->status == 404) return app_fail(codes::kNoCredential);
  if (answer->status < 200 || answer->status > 299) {
    return app_fail(AppError::service_word(core::account_service_error(answer->status, answer->body)));
  }
  auto delivered = core::read_delivered(answer->body);
  if (!delivered) return undecodable_body();
  return std::move(*delivered);
}

// Whether the folder's company file, as in force, binds the account's company.
bool binds_company(const fs::path& folder, std::string_view company_id) {
  core::RepoSession session(folder);
  auto settings = core::load_company_settings(session);
  return settings && settings->accounts && settings->accounts->company_id == company_id;
}

// The URL of `origin` of the repository whose working folder is exactly `folder`; none for a
// file, a folder that is no repository (or lies inside another one), or a repository without
// `origin`.
std::optional<std::string> own_origin_url(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  core::RepoSession session(folder);
  auto root = session.root();
  if (!root || !fs::equivalent(*root, folder, error)) return std::nullopt;
  auto url = core::read_origin_url(session);
  if (!url) return std::nullopt;
  return std::move(*url);
}

std::string random_suffix() {
  std::random_device random;
  return fmt::format("{:08x}", random());
}

fs::path staging_folder_for(const fs::path& destination) {
  return destination.parent_path() / fmt::format(".{}.joining-{}", destination.filename().string(), random_suffix());
}

// Clones into a hidden folder beside the destination and checks the company there: a clone of
// another company never reaches the managed folder, and nothing of it stays.
AccountResult<void> clone_staging(const AppContext& app, const core::Delivered& delivered, const fs::path& staging,
                                  std::string_view company_id) {
  std::error_code error;
  fs::create_directories(staging.parent_path(), error);
  if (error) return file_failure(fmt::format("create {}: {}", staging.parent_path().string(), error.message()));
  return run_step_blocking(app, [&]() -> AccountResult<void> {
    core::MemoryCredentialStore scratch_store;
    core::RemoteCredentials scratch(scratch_store);
    if (auto cloned = core::clone_company_repository(delivered.url, delivered.username, delivered.secret, staging,
                                                     scratch);
        !cloned) {
      std::error_code ignored;
      fs::remove_all(staging, ignored);
      return app_fail(cloned.error());
    }
    if (!binds_company(staging, company_id)) return app_fail(codes::kJoinCompanyMismatch);
    return {};
  });
}

// Moves the checked clone into place and stores its credential.
AccountResult<void> settle_clone(const AppContext& app, DeviceServices& services, const core::Delivered& delivered,
                                 const fs::path& staging, const fs::path& destination, bool& moved) {
  return run_step_blocking(app, [&]() -> AccountResult<void> {
    std::error_code failed;
    fs::rename(staging, destination, failed);
    if (failed) return file_failure(fmt::format("move the clone into {}: {}", destination.string(), failed.message()));
    moved = true;
    core::RemoteCredentials* credentials = services.credentials();
    if (credentials == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
    if (auto saved = credentials->save(core::Credential(delivered.username, delivered.secret)); !saved) {
      return app_fail(saved.error());
    }
    return {};
  });
}

// Whether the attestation the service issued would stand on this device's new entry in the
// folder's company, checked before the folder becomes the managed one.
bool attestation_stands(const fs::path& folder, const std::string& key_text, const core::AccountInfo& account,
                        const core::IdentityAttestation& attestation) {
  core::RepoSession session(folder);
  auto settings = core::load_company_settings(session);
  if (!settings) return false;
  core::Signer entry;
  entry.public_key = key_text;
  entry.email = normalize_account_email(account.email);
  entry.attestation = attestation;
  return core::attestation_is_valid(entry, *settings);
}

// The device key, replaced first when the folder's roster lists it as revoked; answers its
// public-key text.
AccountResult<std::string> usable_device_key(const AppContext& app, DeviceServices& services,
                                             const fs::path& folder) {
  return run_step_blocking(app, [&]() -> AccountResult<std::string> {
    core::DeviceKeyring* keyring = services.keyring();
    if (keyring == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
    core::RepoSession session(folder);
    auto revoked = core::device_key_revoked(session, *keyring);
    if (!revoked) return app_fail(revoked.error());
    if (*revoked) {
      auto replaced = keyring->replace_device_key();
      if (!replaced) return app_fail(replaced.error());
      return std::move(*replaced);
    }
    auto text = keyring->load_device_public_key();
    if (!text) return app_fail(text.error());
    return std::move(*text);
  });
}

// The name and role this device's entry takes, judged against the folder's trusted roster the
// way the chain will judge the join: a person's further device (a current entry under the
// attested e-mail) joins under that entry's name and with its role; an ended or revoked entry
// of this key or e-mail waits for an administrator to re-admit the person; a name another
// person holds is refused. The invitation's role otherwise.
struct JoinEntry {
  std::string name;
  std::string role;
};
AccountResult<JoinEntry> entry_for_join(const fs::path& folder, const std::string& key_text,
                                        const core::AccountInfo& account, const std::string& invited_role) {
  core::RepoSession session(folder);
  auto roster = core::main_branch_signers(session);
  if (!roster) return app_fail(roster.error());
  const auto key = core::parse_public_key(key_text);
  const std::string email = normalize_account_email(account.email);
  const auto folded = [](std::string_view text) {
    std::string out(core::trim_unicode_whitespace(text));
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
  };
  // This key's own entry: an administrator re-admitted the person under it, or an earlier join.
  for (const core::Signer& held : *roster) {
    if (!key || !core::signer_has_key(held, *key)) continue;
    if (held.revoked_at || held.valid_until) return app_fail(codes::kJoinNeedsReadmission);
    return JoinEntry{held.name, core::role_rank(held.role) == 0 ? invited_role : held.role};
  }
  const core::Signer* person = nullptr;
  for (const core::Signer& held : *roster) {
    const bool same_email = held.email && core::equals_ascii_ci(*held.email, email);
    if (same_email && (held.revoked_at || held.valid_until)) {
      return app_fail(codes::kJoinNeedsReadmission);
    }
    if (same_email) {
      if (person == nullptr) person = &held;
    } else if (folded(held.name) == folded(account.name)) {
      return app_fail(codes::kJoinNameHeld);
    }
  }
  if (person == nullptr) return JoinEntry{account.name, invited_role};
  std::string role = person->role == kAdminRole ? std::string(kJoinedAdminRole) : person->role;
  if (core::role_rank(role) == 0) role = invited_role;  // the person's own entry still waits
  return JoinEntry{person->name, role};
}

AccountResult<std::string> run_company_join(const AppContext& app, const std::string& today) {
  const std::string base = production_base();
  auto session = require_account_session(app);
  if (!session) return std::unexpected(std::move(session).error());
  // Without a trusted issuer no attestation can stand: said before anything is fetched or made.
  if (core::collect_trusted_issuer_keys().empty()) {
    std::fputs("[tarvo] join: this program trusts no attestation issuer, so no identity can be confirmed; "
               "nothing was cloned\n",
               stderr);
    return app_fail(core::CoreErrorCode::attestation_invalid);
  }
  const std::string_view token(session->token);
  auto account = account_call(AccountRequest{base, "GET", "/v1/me", std::nullopt, token}, core::read_account_info);
  if (!account) return std::unexpected(std::move(account).error());
  if (account->company_id.empty()) return app_fail(codes::kJoinCompanyMismatch);
  auto delivered = fetch_delivered(base, token);
  if (!delivered) return std::unexpected(std::move(delivered).error());
  auto destination = managed_company_folder(account->company_name);
  if (!destination) return std::unexpected(std::move(destination).error());

  DeviceServices services(app);
  std::error_code error;
  const bool occupied = fs::symlink_status(*destination, error).type() != fs::file_type::not_found;
  // The folder the checks run in: an earlier join's folder, else a fresh clone beside the
  // destination that is removed again when anything before the roster entry fails.
  fs::path work = *destination;
  std::optional<fs::path> staging;
  if (occupied) {
    // Only an earlier join's folder is used again: its origin is the delivered address, byte
    // for byte. Anything else there is left as it is.
    if (!codes::remote_url_matches(own_origin_url(*destination), delivered->url)) {
      return app_fail(codes::kJoinFolderExists);
    }
    if (!binds_company(*destination, account->company_id)) return app_fail(codes::kJoinCompanyMismatch);
  } else {
    staging = staging_folder_for(*destination);
    work = *staging;
  }
  bool moved = false;  // the clone of this call is in the managed folder
  std::optional<core::Credential> credential_before;  // the stored one, before this call's
  const auto discard = [&](AppError code) -> AccountResult<std::string> {
    std::error_code ignored;
    if (staging) fs::remove_all(*staging, ignored);
    if (moved) {
      fs::remove_all(*destination, ignored);  // only ever the clone this call moved there
      restore_credential_after_failed_join(app, services, credential_before);
    }
    return std::unexpected(std::move(code));
  };
  if (staging) {
    if (auto cloned = clone_staging(app, *delivered, *staging, account->company_id); !cloned) {
      return discard(std::move(cloned).error());
    }
  }

  if (auto bound = account_base(work); !bound) return discard(std::move(bound).error());
  auto key_text = usable_device_key(app, services, work);
  if (!key_text) return discard(std::move(key_text).error());
  if (!company_attestations_can_stand(work)) {
    std::fputs("[tarvo] join: no attestation of this company verifies with the issuers this program trusts; "
               "nothing was registered at the account service\n",
               stderr);
    return discard(core::CoreErrorCode::attestation_invalid);
  }
  // The git token proves nothing about the history: only one an attested admin of the company
  // signed is taken, before the device key is registered for it.
  if (!core::history_vouched_for_company(work, account->company_id).value_or(false)) {
    std::fputs("[tarvo] join: no attested administrator of the company signed this history; nothing was kept\n",
               stderr);
    return discard(codes::kJoinCompanyMismatch);
  }
  auto attestation = register_device_key(app, base, token, account->name);
  if (!attestation) return discard(std::move(attestation).error());
  if (!attestation_stands(work, *key_text, *account, *attestation)) {
    std::fputs("[tarvo] join: the account service's attestation does not verify for this company; the clone was "
               "removed\n",
               stderr);
    return discard(core::CoreErrorCode::attestation_invalid);
  }
  if (staging) {
    credential_before = credential_before_join(app, services);
    if (auto settled = settle_clone(app, services, *delivered, *staging, *destination, moved); !settled) {
      return discard(std::move(settled).error());
    }
  }

  const std::string invited_role = account->role == kAdminRole ? std::string(kJoinedAdminRole) : account->role;
  auto entered = run_step_blocking(app, [&]() -> AccountResult<void> {
    auto hold = hold_repository(*destination);
    if (!hold) return std::unexpected(std::move(hold).error());
    core::DeviceKeyring* keyring = services.keyring();
    if (keyring == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
    auto entry = entry_for_join(*destination, *key_text, *account, invited_role);
    // A returning person gets the attestation of this device's key to hand to an administrator,
    // who re-admits them with it.
    if (!entry && entry.error().code == codes::code_text(codes::kJoinNeedsReadmission)) {
      return std::unexpected(AppError::with_shown_detail(codes::kJoinNeedsReadmission, readmission_code(*attestation)));
    }
    if (!entry) return std::unexpected(std::move(entry).error());
    core::RepoSession session(*destination);
    // The join answers only what the chain will count: a roster commit it would refuse is taken
    // back, and the join fails with nothing of it kept.
    auto committed = core::commit_counted_member(session, entry->name, entry->role, account->email, *attestation,
                                                 today, *keyring);
    if (!committed) return app_fail(committed.error());
    if (*committed == core::MemberEntry::refused) {
      std::fputs("[tarvo] join: the roster would not count this device's entry; nothing was kept\n", stderr);
      return app_fail(codes::kJoinNameHeld);
    }
    return {};
  });
  if (!entered) return discard(std::move(entered).error());
  // From here on the folder is the company's managed folder, whatever a later step answers.
  (void)update_config(app.config_folder, [&](AppConfig& config) {
    record_managed_folder(config, account->company_id, *destination);
    return true;
  });

  // The first sync brings the entry to the company; when it fails, the next one does.
  (void)run_step_blocking(app, [&]() -> AccountResult<void> {
    core::RemoteCredentials* credentials = services.credentials();
    core::DeviceKeyring* keyring = services.keyring();
    if (credentials == nullptr || keyring == nullptr) return {};
    (void)core::sync_with_company_remote(*destination, *credentials, *keyring);
    return {};
  });

  // The device key becomes this device's identity, so that the joined folder opens as the
  // member's own.
  (void)update_config(app.config_folder, [&](AppConfig& config) {
    config.remote_credential_set = true;
    config.remote_username = delivered->username;
    config.device_public_key = *key_text;
    record_managed_folder(config, account->company_id, *destination);
    return true;
  });
  return core::utf8_lossy(destination->string());
}

CommandOutcome join_company(const AppContext& app, const JoinCompanyArgs& args) {
  auto folder = run_company_join(app, args.today);
  if (!folder) return app_fail(std::move(folder).error());
  return to_json(*folder);
}

}  // namespace

void register_join_commands(CommandRegistry& registry) {
  registry.add<JoinRequestCodeArgs>("join_request_code", join_request_code);
  registry.add<JoinVerifyCodeArgs>("join_verify_code", join_verify_code);
  registry.add<JoinCompanyArgs>("join_company", join_company);
}

}  // namespace tarvo::app
