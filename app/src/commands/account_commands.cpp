// The account commands of one signed-in user: sign-in by e-mailed code and in the browser with
// a passkey, passkey registration, the account status, sign-out, the identity refresh, and the
// overview of passkeys and device keys.

#include <cstdio>
#include <exception>
#include <string>

#include "accounts/account_answers.hpp"
#include "accounts/account_client.hpp"
#include "accounts/browser_round_trip.hpp"
#include "accounts/device_identity.hpp"
#include "dispatcher.hpp"
#include "identity.hpp"
#include "repository_guard.hpp"
#include "trust/chain/company_changes.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::app {
namespace {

constexpr std::string_view kAccountDeactivated = "account_deactivated";
constexpr std::string_view kRegistered = "registered";

std::string key_storage_failed() { return std::string(core::error_code_text(core::CoreErrorCode::key_storage_failed)); }

// Stores the session of a validated answer.
AccountResult<void> store_session(const AppContext& app, const std::string& token, const core::AccountInfo& account) {
  std::optional<core::AccountRecords> own;
  core::AccountRecords* records = account_records(app, own);
  if (records == nullptr) return std::unexpected(key_storage_failed());
  if (auto saved = records->save_account_session(core::AccountSession(token, account.email, account.name)); !saved) {
    return std::unexpected(core::error_code(saved.error()));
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
      if (!settings) return std::unexpected(core::error_code(settings.error()));
      settings->accounts = core::AccountsBinding{company_id, base};
      auto commit = [&](core::DeviceKeyring& keyring) -> AccountResult<void> {
        if (auto done = core::commit_company_settings(session, *settings, "accounts", keyring); !done) {
          return std::unexpected(core::error_code(done.error()));
        }
        return {};
      };
      if (core::DeviceKeyring* shared = app.services.find<core::DeviceKeyring>()) return commit(*shared);
      if (app.credentials == nullptr) return std::unexpected(key_storage_failed());
      core::DeviceKeyring own(*app.credentials);
      return commit(own);
    });
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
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
  return std::unexpected(std::string(codes::kSigninOtherAccount));
}

CommandOutcome request_login_code(const AppContext&, const CommandArgs& args) {
  auto base = core::account_base_url(args.path("repoPath"));
  if (!base) return answer_error(std::move(base).error());
  nlohmann::json body = {{"email", normalize_account_email(args.text("email"))}, {"locale", args.text("locale")}};
  if (auto sent = account_call(AccountRequest{base->base, "POST", "/v1/auth/code/request", std::move(body), {}}); !sent) {
    return answer_error(std::move(sent).error());
  }
  return std::string(kJsonNull);
}

CommandOutcome verify_login_code(const AppContext& app, const CommandArgs& args) {
  const std::string& repo = args.path("repoPath");
  auto signer = require_identity(app, repo);
  if (!signer) return answer_error(std::move(signer).error());
  auto base = core::account_base_url(repo);
  if (!base) return answer_error(std::move(base).error());

  nlohmann::json body = {{"email", normalize_account_email(args.text("email"))},
                         {"code", normalize_login_code(args.text("code"))},
                         {"deviceLabel", device_label(signer->name)}};
  auto verified = account_call(AccountRequest{base->base, "POST", "/v1/auth/code/verify", std::move(body), {}},
                               core::read_verified);
  if (!verified) return answer_error(std::move(verified).error());
  if (auto same = require_entry_account(base->base, *signer, verified->token, verified->account); !same) {
    return answer_error(std::move(same).error());
  }
  if (auto stored = store_session(app, verified->token, verified->account); !stored) {
    return answer_error(std::move(stored).error());
  }
  if (!base->binding && signer->role == "admin") {
    if (auto bound = bind_company(app, repo, base->base, verified->account.company_id); !bound) {
      return answer_error(std::move(bound).error());
    }
  }
  // The sign-in stands whatever the key registration answers; attest_identity repeats it.
  (void)attest_device_identity(app, repo, base->base, verified->token, verified->account.email,
                               verified->account.name);
  return to_json(verified->account);
}

CommandOutcome begin_passkey_signin(const AppContext& app, const CommandArgs& args) {
  const std::string& repo = args.path("repoPath");
  auto signer = require_identity(app, repo);
  if (!signer) return answer_error(std::move(signer).error());
  auto base = core::account_base_url(repo);
  if (!base) return answer_error(std::move(base).error());
  auto back = browser_round_trip(app, base->base, std::nullopt, "signin", args.text("locale"));
  if (!back) return answer_error(std::move(back).error());
  if (!back->code) return answer_error(std::string(codes::kBrowserLoginInvalid));

  nlohmann::json body = {{"id", back->started_id},
                         {"code", *back->code},
                         {"verifier", back->verifier},
                         {"deviceLabel", device_label(signer->name)}};
  auto signed_in = account_call(AccountRequest{base->base, "POST", "/v1/auth/browser/exchange", std::move(body), {}},
                                core::read_signed_in);
  if (!signed_in) return answer_error(std::move(signed_in).error());
  if (auto same = require_entry_account(base->base, *signer, signed_in->token, signed_in->account); !same) {
    return answer_error(std::move(same).error());
  }
  if (auto stored = store_session(app, signed_in->token, signed_in->account); !stored) {
    return answer_error(std::move(stored).error());
  }
  (void)attest_device_identity(app, repo, base->base, signed_in->token, signed_in->account.email,
                               signed_in->account.name);
  return to_json(signed_in->account);
}

CommandOutcome begin_passkey_registration(const AppContext& app, const CommandArgs& args) {
  auto base = core::account_base_url(args.path("repoPath"));
  if (!base) return answer_error(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return answer_error(std::move(session).error());
  auto back = browser_round_trip(app, base->base, std::string_view(session->token), "register", args.text("locale"));
  if (!back) return answer_error(std::move(back).error());
  if (back->outcome != kRegistered) return answer_error(std::string(codes::kPasskeyFailed));
  return std::string(kJsonNull);
}

CommandOutcome accounts_status(const AppContext& app, const CommandArgs& args) {
  auto base = core::account_base_url(args.path("repoPath"));
  if (!base) return answer_error(std::move(base).error());
  std::optional<core::AccountRecords> own;
  core::AccountRecords* records = account_records(app, own);
  if (records == nullptr) return answer_error(key_storage_failed());
  auto session = records->load_account_session();
  if (!session) return answer_error(session.error());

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
    if (!account) return answer_error(std::string(kDecodeFailure));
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
  if (auto deleted = records->delete_account_session(); !deleted) return answer_error(deleted.error());
  return to_json(status);
}

CommandOutcome account_sign_out(const AppContext& app, const CommandArgs& args) {
  auto base = core::account_base_url(args.path("repoPath"));
  if (!base) return answer_error(std::move(base).error());
  std::optional<core::AccountRecords> own;
  core::AccountRecords* records = account_records(app, own);
  if (records == nullptr) return answer_error(key_storage_failed());
  auto session = records->load_account_session();
  if (!session) return answer_error(session.error());
  if (*session) {
    // The local session ends whatever the service answers.
    (void)send_account_request(AccountRequest{base->base, "POST", "/v1/auth/signout", std::nullopt,
                                              std::string_view((*session)->token)});
  }
  if (auto deleted = records->delete_account_session(); !deleted) return answer_error(deleted.error());
  return std::string(kJsonNull);
}

CommandOutcome attest_identity(const AppContext& app, const CommandArgs& args) {
  const std::string& repo = args.path("repoPath");
  auto base = core::account_base_url(repo);
  if (!base) return answer_error(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return answer_error(std::move(session).error());
  auto changed = attest_device_identity(app, repo, base->base, session->token, session->email, session->name);
  if (!changed) return answer_error(std::move(changed).error());
  return to_json(*changed);
}

CommandOutcome account_credentials(const AppContext& app, const CommandArgs& args) {
  auto base = core::account_base_url(args.path("repoPath"));
  if (!base) return answer_error(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return answer_error(std::move(session).error());
  auto listed = account_call(AccountRequest{base->base, "GET", "/v1/me/credentials", std::nullopt,
                                            std::string_view(session->token)},
                             core::read_credentials);
  if (!listed) return answer_error(std::move(listed).error());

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

CommandOutcome remove_passkey(const AppContext& app, const CommandArgs& args) {
  auto base = core::account_base_url(args.path("repoPath"));
  if (!base) return answer_error(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return answer_error(std::move(session).error());
  const std::string& id = args.text("credentialId");
  // Such an id would address another resource once the path is normalised.
  if (id.empty() || id == "." || id == "..") return answer_error(std::string("credential_id_invalid"));
  if (auto removed = account_call(AccountRequest{base->base, "DELETE", "/v1/me/passkeys/" + core::percent_encode(id),
                                                 std::nullopt, std::string_view(session->token)});
      !removed) {
    return answer_error(std::move(removed).error());
  }
  return std::string(kJsonNull);
}

}  // namespace

void register_account_commands(CommandRegistry& registry) {
  registry.add("request_login_code", request_login_code);
  registry.add("verify_login_code", verify_login_code);
  registry.add("begin_passkey_signin", begin_passkey_signin);
  registry.add("begin_passkey_registration", begin_passkey_registration);
  registry.add("accounts_status", accounts_status);
  registry.add("account_sign_out", account_sign_out);
  registry.add("attest_identity", attest_identity);
  registry.add("account_credentials", account_credentials);
  registry.add("remove_passkey", remove_passkey);
}

}  // namespace tarvo::app
