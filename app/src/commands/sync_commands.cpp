// The sync command: one sync with the company remote on the blocking pool; when the remote
// refuses the stored credential, at most one renewal of the company's shared credential from the
// account service, then one more sync. config.json is left as it is.

#include <cstdio>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "accounts/role_confirmation.hpp"
#include "accounts/shared_credential.hpp"
#include "frame/command_args.hpp"
#include "commands/sync_answers.hpp"
#include "frame/dispatcher.hpp"
#include "error/error_codes.hpp"
#include "features/accounts/account_records.hpp"
#include "features/accounts/account_service.hpp"
#include "features/accounts/session_store.hpp"
#include "features/remote/credential.hpp"
#include "features/remote/origin.hpp"
#include "features/sync/sync.hpp"
#include "net/http_client.hpp"
#include "frame/repository_guard.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/signing/secret.hpp"

namespace tarvo::app {
namespace {

// Both the trigger for a renewal and the answer when the renewal brings no usable credential.
constexpr auto kRemoteAuth = core::CoreErrorCode::remote_auth;
constexpr auto kRemoteUnreachable = core::CoreErrorCode::remote_unreachable;

// The process's service of type T (through app.services), else one over the context's store
// for this call, kept in `own`.
template <typename T>
T* service_or_own(const AppContext& app, std::optional<T>& own) {
  // The shared service comes first, so that its cache is used. The result is null only when there
  // is neither a shared service nor a credential store, and callers must check for that.
  if (T* shared = app.services.find<T>()) return shared;
  if (app.credentials == nullptr) return nullptr;
  own.emplace(*app.credentials);
  // Points into the caller's optional, which must therefore outlive every use of the pointer.
  return &*own;
}

using SyncResult = AppResult<core::SyncOutcome>;

// The step captures app by reference, which holds because run_blocking hands back the step's
// result before this function returns. Core errors pass through with their own code; an exception
// becomes remote_unreachable, which does not start a renewal.
SyncResult sync_once(const AppContext& app, const std::string& repo) {
  try {
    return app.pools->run_blocking([&app, repo]() -> SyncResult {
      std::optional<core::RemoteCredentials> own_credentials;
      std::optional<core::DeviceKeyring> own_keyring;
      auto* credentials = service_or_own(app, own_credentials);
      auto* keyring = service_or_own(app, own_keyring);
      if (credentials == nullptr || keyring == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
      auto outcome = core::sync_with_company_remote(repo, *credentials, *keyring);
      if (!outcome) return app_fail(outcome.error());
      return std::move(*outcome);
    });
  } catch (const std::exception&) {
    // The step never came back: nothing is known of the remote.
    return app_fail(kRemoteUnreachable);
  }
}

// nothing_to_renew means there was no renewal to be had (no binding, no account session, or a 404
// from the service), while failed means an attempt broke off and carries a text.
enum class Renewal { renewed, nothing_to_renew, failed };
struct RenewalResult {
  Renewal kind;
  std::string error;  // for `failed`; never shown to the front end except "account_deactivated"
};

RenewalResult failed(std::string text) { return RenewalResult{Renewal::failed, std::move(text)}; }
RenewalResult failed(codes::Code code) { return failed(std::string(codes::code_text(code))); }

// Reads the account binding and session, fetches the company's credential over HTTP, checks its
// remote and only then stores it. The request runs on the calling thread; just the storing step
// goes to the blocking pool. Each early return comes before that step, so the stored credential is
// then still the refused one.
RenewalResult refresh_shared_credential(const AppContext& app, const std::string& repo) {
  auto base = account_base(repo);
  if (!base) return failed(base.error().answer_text());
  if (!base->binding) return RenewalResult{Renewal::nothing_to_renew, {}};

  std::optional<core::AccountRecords> own_records;
  auto* records = service_or_own(app, own_records);
  if (records == nullptr) return failed(std::string(core::error_code_text(core::CoreErrorCode::key_storage_failed)));
  auto session = records->load_account_session();
  if (!session) return failed(core::error_code(session.error()));
  // Two layers: the outer result says whether the store could be read, the inner optional whether
  // anyone is signed in.
  if (!*session) return RenewalResult{Renewal::nothing_to_renew, {}};

  HttpRequest request;
  request.url = base->base + "/v1/companies/repo-credential";
  core::SecretString authorization("Authorization: Bearer " + (*session)->token);
  request.headers.push_back(std::string(authorization.view()));
  auto answer = account_http_client().send(request);
  // Wipes the header's plain copy of the token before the answer is looked at, so the returns
  // below need no wiping of their own. It relies on the authorization header being the last one
  // added.
  core::wipe_string(request.headers.back());
  if (!answer) return failed(codes::kBackendUnreachable);
  // Must stand before the range check, which would make it a failure: 404 gives nothing_to_renew,
  // 403 gives failed with the service's error, 200 goes on to the body.
  if (answer->status == 404) return RenewalResult{Renewal::nothing_to_renew, {}};
  if (answer->status < 200 || answer->status > 299) return failed(core::account_service_error(answer->status, answer->body));
  auto delivered = core::read_delivered(answer->body);
  // The body carries the secret, so it is wiped once parsed, whether or not parsing succeeded.
  core::wipe_string(answer->body);
  if (!delivered) return failed(std::string(kUndecodableBody));
  // A renewal replaces the secret, never the remote: main, drafts and release tags go nowhere else.
  if (auto refused = check_renewal_remote(repo, delivered->url)) return failed(std::move(*refused));

  try {
    // The delivered credential is moved into the step. The repository is held from before the
    // session is opened until the step ends, so the hold is gone when the caller syncs again.
    auto connected = app.pools->run_blocking([&app, repo, d = std::move(*delivered)]() -> AppResult<void> {
      auto hold = hold_repository(repo);
      if (!hold) return app_fail(std::move(hold).error());
      std::optional<core::RemoteCredentials> own_credentials;
      auto* credentials = service_or_own(app, own_credentials);
      if (credentials == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
      core::RepoSession repo_session(repo);
      auto done = core::connect_company_remote(repo_session, d.url, d.username, d.secret, *credentials);
      if (!done) return app_fail(done.error());
      return {};
    });
    if (!connected) return failed(connected.error().answer_text());
  } catch (const std::exception& e) {
    // This text reaches only the log: the command answers remote_auth for it.
    return failed(e.what());
  }
  return RenewalResult{Renewal::renewed, {}};
}

CommandOutcome answer_sync(SyncResult result) {
  if (!result) return app_fail(std::move(result).error());
  return to_json(*result);
}

}  // namespace

void register_sync_commands(CommandRegistry& registry) {
  registry.add<RepoArgs>("sync_now", [](const AppContext& app, const RepoArgs& args) -> CommandOutcome {
    const std::string& repo = args.repo_path;
    SyncResult first = sync_once(app, repo);
    if (first) confirm_invited_roles(app, repo);
    // Only remote_auth goes on to a renewal. A first sync ending in remote_unreachable, for
    // example, is answered as it is, without asking the account service.
    if (first || first.error() != kRemoteAuth) return answer_sync(std::move(first));

    std::fputs("[tarvo] sync: the company remote refused the stored credential; asking the account service for the "
               "company's current one\n",
               stderr);
    const RenewalResult renewal = refresh_shared_credential(app, repo);
    switch (renewal.kind) {
      case Renewal::renewed:
        // The second result is final: if the remote refuses the new credential too, that
        // remote_auth goes to the front end instead of starting another round.
        return answer_sync(sync_once(app, repo));
      case Renewal::nothing_to_renew:
        return app_fail(kRemoteAuth);
      case Renewal::failed:
        // Failures travel as text, so the codes the front end must tell apart are recognised by
        // comparing with their code text.
        if (renewal.error == codes::code_text(codes::kAccountDeactivated)) return app_fail(codes::kAccountDeactivated);
        if (renewal.error == codes::code_text(codes::kRenewalOtherRemote)) {
          std::fputs("[tarvo] sync: the account service offered a credential for another remote than this "
                     "repository's origin; it was not taken\n",
                     stderr);
          return app_fail(codes::kRenewalOtherRemote);
        }
        std::fprintf(stderr, "[tarvo] sync: the credential could not be renewed (%s)\n", renewal.error.c_str());
        // Other failures end as the first sync's error. With the account service unreachable, the
        // log names that cause and the front end still gets remote_auth.
        return app_fail(kRemoteAuth);
    }
    // The cases above all return; this covers an enum value outside the three, so that the lambda
    // has a result on every path.
    return app_fail(kRemoteAuth);
  });
}

}  // namespace tarvo::app
