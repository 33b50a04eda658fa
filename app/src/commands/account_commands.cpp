// The account commands of one signed-in user: sign-in by e-mailed code and in the browser with
// a passkey, passkey registration, the account status, sign-out, the identity refresh, and the
// overview of passkeys and device keys.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <tuple>

#include "accounts/account_answers.hpp"
#include "accounts/account_client.hpp"
#include "accounts/browser_round_trip.hpp"
#include "accounts/device_identity.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "frame/identity.hpp"
#include "frame/repository_guard.hpp"
#include "trust/chain/company_changes.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::app {
namespace {

constexpr std::string_view kAccountDeactivated = codes::code_text(codes::kAccountDeactivated);
constexpr std::string_view kRegistered = "registered";


// Stores the session of a validated answer.
AccountResult<void> store_session(const AppContext& app, const std::string& token, const core::AccountInfo& account) {
  std::optional<core::AccountRecords> own;
  core::AccountRecords* records = account_records(app, own);
  if (records == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
  if (auto saved = records->save_account_session(core::AccountSession(token, account.email, account.name)); !saved) {
    return app_fail(saved.error());
  }
  return {};
}

// The binding commit of a code sign-in: the account's company and the address used, in the
// working tree's company settings, committed on main as "Update company settings".
AccountResult<void> bind_company(const AppContext& app, const std::string& repo, const std::string& base,
                                 const std::string& company_id) {
  try {
    return app.pools->run_blocking([&app, repo, base, company_id]() -> AccountResult<void> {
      auto hold = hold_repository(repo);
      if (!hold) return std::unexpected(std::move(hold).error());
      core::RepoSession session(repo);
      auto settings = core::read_company_file(session);
      if (!settings) return app_fail(settings.error());
      settings->accounts = core::AccountsBinding{company_id, base};
      auto commit = [&](core::DeviceKeyring& keyring) -> AccountResult<void> {
        if (auto done = core::commit_company_settings(session, *settings, "accounts", keyring); !done) {
          return app_fail(done.error());
        }
        return {};
      };
      if (core::DeviceKeyring* shared = app.services.find<core::DeviceKeyring>()) return commit(*shared);
      if (app.credentials == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
      core::DeviceKeyring own(*app.credentials);
      return commit(own);
    });
  } catch (const std::exception& e) {
    return app_fail(AppError::described(core::CoreErrorCode::read_failed, e.what()));
  }
}

// A device entry that already names an account may sign in as that account only: the session
// another account's sign-in yields is ended at the service and nothing is stored.
AccountResult<void> require_entry_account(const std::string& base, const core::SignerView& signer,
                                          const std::string& token, const core::AccountInfo& account) {
  if (!signer.email || signer.email->empty()) return {};
  if (normalize_account_email(*signer.email) == normalize_account_email(account.email)) return {};
  (void)send_account_request(AccountRequest{base, "POST", "/v1/auth/signout", std::nullopt, std::string_view(token)});
  std::fputs("[tarvo] sign-in: the account that signed in is not the one this device's roster entry names; "
             "the sign-in was not kept\n",
             stderr);
  return app_fail(codes::kSigninOtherAccount);
}

// A sign-in acts at the account service (and in the browser): its identity step takes no lock;
// the binding commit that may follow takes it for itself.
template <typename Work>
CommandOutcome as_signing_in(const AppContext& app, const std::string& repo, Work&& work) {
  return as_signer(app, std::filesystem::path(repo), RepoLock::none, any_signer,
                   [&](const core::SignerView& signer, core::DeviceKeyring&, core::RepoSession&) -> CommandOutcome {
                     return work(signer);
                   });
}

CommandOutcome request_login_code(const AppContext&, const RepoEmailLocaleArgs& args) {
  auto base = account_base(args.repo_path);
  if (!base) return app_fail(std::move(base).error());
  nlohmann::json body = {{"email", normalize_account_email(args.email)}, {"locale", args.locale}};
  if (auto sent = account_call(AccountRequest{base->base, "POST", "/v1/auth/code/request", std::move(body), {}}); !sent) {
    return app_fail(std::move(sent).error());
  }
  return std::string(kJsonNull);
}

CommandOutcome verify_login_code(const AppContext& app, const VerifyLoginCodeArgs& args,
                                 const core::SignerView& signer) {
  const std::string& repo = args.repo_path;
  auto base = account_base(repo);
  if (!base) return app_fail(std::move(base).error());

  nlohmann::json body = {{"email", normalize_account_email(args.email)},
                         {"code", normalize_login_code(args.code)},
                         {"deviceLabel", device_label(signer.name)}};
  auto verified = account_call(AccountRequest{base->base, "POST", "/v1/auth/code/verify", std::move(body), {}},
                               core::read_verified);
  if (!verified) return app_fail(std::move(verified).error());
  if (auto same = require_entry_account(base->base, signer, verified->token, verified->account); !same) {
    return app_fail(std::move(same).error());
  }
  if (auto stored = store_session(app, verified->token, verified->account); !stored) {
    return app_fail(std::move(stored).error());
  }
  if (!base->binding && signer.role == "admin") {
    if (auto bound = bind_company(app, repo, base->base, verified->account.company_id); !bound) {
      return app_fail(std::move(bound).error());
    }
  }
  // The sign-in stands whatever the key registration answers; attest_identity repeats it.
  (void)attest_device_identity(app, repo, base->base, verified->token, verified->account.email,
                               verified->account.name);
  return to_json(verified->account);
}

CommandOutcome begin_passkey_signin(const AppContext& app, const RepoLocaleArgs& args, const core::SignerView& signer) {
  const std::string& repo = args.repo_path;
  auto base = account_base(repo);
  if (!base) return app_fail(std::move(base).error());
  auto back = browser_round_trip(app, base->base, std::nullopt, "signin", args.locale);
  if (!back) return app_fail(std::move(back).error());
  if (!back->code) return app_fail(codes::kBrowserLoginInvalid);

  nlohmann::json body = {{"id", back->started_id},
                         {"code", *back->code},
                         {"verifier", back->verifier},
                         {"deviceLabel", device_label(signer.name)}};
  auto signed_in = account_call(AccountRequest{base->base, "POST", "/v1/auth/browser/exchange", std::move(body), {}},
                                core::read_signed_in);
  if (!signed_in) return app_fail(std::move(signed_in).error());
  if (auto same = require_entry_account(base->base, signer, signed_in->token, signed_in->account); !same) {
    return app_fail(std::move(same).error());
  }
  if (auto stored = store_session(app, signed_in->token, signed_in->account); !stored) {
    return app_fail(std::move(stored).error());
  }
  (void)attest_device_identity(app, repo, base->base, signed_in->token, signed_in->account.email,
                               signed_in->account.name);
  return to_json(signed_in->account);
}

CommandOutcome begin_passkey_registration(const AppContext& app, const RepoLocaleArgs& args) {
  auto base = account_base(args.repo_path);
  if (!base) return app_fail(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return app_fail(std::move(session).error());
  auto back = browser_round_trip(app, base->base, std::string_view(session->token), "register", args.locale);
  if (!back) return app_fail(std::move(back).error());
  if (back->outcome != kRegistered) return app_fail(codes::kPasskeyFailed);
  return std::string(kJsonNull);
}

CommandOutcome accounts_status(const AppContext& app, const RepoArgs& args) {
  auto base = account_base(args.repo_path);
  if (!base) return app_fail(std::move(base).error());
  std::optional<core::AccountRecords> own;
  core::AccountRecords* records = account_records(app, own);
  if (records == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
  auto session = records->load_account_session();
  if (!session) return app_fail(session.error());

  AccountsStatus status;
  status.binding = base->binding;
  if (!*session) return to_json(status);
  auto answer = send_account_request(AccountRequest{base->base, "GET", "/v1/me", std::nullopt, std::string_view((*session)->token)});
  const auto offline = [&] {
    status.signed_in = true;
    status.offline = true;
    status.cached_name = (*session)->name;
    status.cached_email = (*session)->email;
    return to_json(status);
  };
  if (!answer) return offline();
  if (answer->status >= 200 && answer->status <= 299) {
    auto account = core::read_account_info(answer->body);
    if (!account) return undecodable_body();
    status.signed_in = true;
    status.account = std::move(*account);
    status.cached_name = (*session)->name;
    status.cached_email = (*session)->email;
    return to_json(status);
  }
  if (answer->status != 401) return offline();
  if (core::account_service_error(answer->status, answer->body) == kAccountDeactivated) {
    status.deactivated = true;
    return to_json(status);
  }
  // The service refused the token: the session has expired.
  if (auto deleted = records->delete_account_session(); !deleted) return app_fail(deleted.error());
  return to_json(status);
}

CommandOutcome account_sign_out(const AppContext& app, const RepoArgs& args) {
  auto base = account_base(args.repo_path);
  if (!base) return app_fail(std::move(base).error());
  std::optional<core::AccountRecords> own;
  core::AccountRecords* records = account_records(app, own);
  if (records == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
  auto session = records->load_account_session();
  if (!session) return app_fail(session.error());
  if (*session) {
    // The local session ends whatever the service answers.
    (void)send_account_request(AccountRequest{base->base, "POST", "/v1/auth/signout", std::nullopt,
                                              std::string_view((*session)->token)});
  }
  if (auto deleted = records->delete_account_session(); !deleted) return app_fail(deleted.error());
  return std::string(kJsonNull);
}

CommandOutcome attest_identity(const AppContext& app, const RepoArgs& args) {
  const std::string& repo = args.repo_path;
  auto base = account_base(repo);
  if (!base) return app_fail(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return app_fail(std::move(session).error());
  auto changed = attest_device_identity(app, repo, base->base, session->token, session->email, session->name);
  if (!changed) return app_fail(std::move(changed).error());
  return to_json(*changed);
}

CommandOutcome account_credentials(const AppContext& app, const RepoArgs& args) {
  auto base = account_base(args.repo_path);
  if (!base) return app_fail(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return app_fail(std::move(session).error());
  auto listed = account_call(AccountRequest{base->base, "GET", "/v1/me/credentials", std::nullopt,
                                            std::string_view(session->token)},
                             core::read_credentials);
  if (!listed) return app_fail(std::move(listed).error());

  AccountCredentials answer{std::move(listed->passkeys), std::move(listed->device_keys), std::nullopt};
  try {
    answer.this_device_fingerprint = app.pools->run_blocking([&app]() -> std::optional<std::string> {
      auto digest = [](core::DeviceKeyring& keyring) -> std::optional<std::string> {
        auto text = keyring.device_key_digest();
        if (!text) return std::nullopt;
        return std::move(*text);
      };
      if (core::DeviceKeyring* shared = app.services.find<core::DeviceKeyring>()) return digest(*shared);
      if (app.credentials == nullptr) return std::nullopt;
      core::DeviceKeyring own(*app.credentials);
      return digest(own);
    });
  } catch (const std::exception&) {
    answer.this_device_fingerprint.reset();
  }
  return to_json(answer);
}

CommandOutcome remove_passkey(const AppContext& app, const RemovePasskeyArgs& args) {
  auto base = account_base(args.repo_path);
  if (!base) return app_fail(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return app_fail(std::move(session).error());
  const std::string& id = args.credential_id;
  // Such an id would address another resource once the path is normalised.
  if (id.empty() || id == "." || id == "..") return app_fail(codes::kCredentialIdInvalid);
  if (auto removed = account_call(AccountRequest{base->base, "DELETE", "/v1/me/passkeys/" + core::percent_encode(id),
                                                 std::nullopt, std::string_view(session->token)});
      !removed) {
    return app_fail(std::move(removed).error());
  }
  return std::string(kJsonNull);
}

}  // namespace

void register_account_commands(CommandRegistry& registry) {
  registry.add<RepoEmailLocaleArgs>("request_login_code", request_login_code);
  registry.add<VerifyLoginCodeArgs>("verify_login_code", [](const AppContext& app, const VerifyLoginCodeArgs& args) {
    return as_signing_in(app, args.repo_path,
                         [&](const core::SignerView& signer) { return verify_login_code(app, args, signer); });
  });
  registry.add<RepoLocaleArgs>("begin_passkey_signin", [](const AppContext& app, const RepoLocaleArgs& args) {
    return as_signing_in(app, args.repo_path,
                         [&](const core::SignerView& signer) { return begin_passkey_signin(app, args, signer); });
  });
  registry.add<RepoLocaleArgs>("begin_passkey_registration", begin_passkey_registration);
  registry.add<RepoArgs>("accounts_status", accounts_status);
  registry.add<RepoArgs>("account_sign_out", account_sign_out);
  registry.add<RepoArgs>("attest_identity", attest_identity);
  registry.add<RepoArgs>("account_credentials", account_credentials);
  registry.add<RemovePasskeyArgs>("remove_passkey", remove_passkey);
}

}  // namespace tarvo::app
