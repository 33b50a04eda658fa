/*
 * Builds requests to the account service, sends them through the shared client and turns failures
 * into AccountResult errors. account_call sits on send_account_request and adds the status check,
 * so a caller that needs the raw answer uses the lower function. The remaining functions find the
 * stored session and bring names, addresses and codes into one form.
 */
#include "accounts/account_client.hpp"

#include "base/text.hpp"
#include "features/accounts/account_service.hpp"
#include "trust/signing/secret.hpp"

namespace tarvo::app {

AccountResult<core::AccountBase> account_base(const std::filesystem::path& repo_path) {
  auto base = core::account_base_url(repo_path);
  if (base) return std::move(*base);
  // The failure arrives as text, so the code is recovered by comparing it with the text of each
  // known code.
  if (base.error() == codes::code_text(codes::kBackendNotAllowed)) return app_fail(codes::kBackendNotAllowed);
  // Casting the index works only while the CoreErrorCode values run from 0 without gaps up to
  // kCoreErrorCodeCount.
  for (std::size_t index = 0; index < core::kCoreErrorCodeCount; ++index) {
    const auto code = static_cast<core::CoreErrorCode>(index);
    if (base.error() == core::error_code_text(code)) return app_fail(code);
  }
  return app_fail(AppError::described(core::CoreErrorCode::read_failed, std::move(base).error()));
}

AccountResult<HttpResponse> send_account_request(const AccountRequest& request) {
  // Checked before the request is built, so a refused token is never copied into a header.
  if (request.bearer && !core::is_built_in_account_base(request.base)) {
    return app_fail(codes::kBackendNotAllowed);
  }
  HttpRequest http;
  http.method = std::string(request.method);
  http.url = std::string(request.base) + request.path;
  if (request.body) {
    // nlohmann::json keeps object keys in a std::map: ascending byte order.
    http.body = request.body->dump();
    http.headers.emplace_back("Content-Type: application/json");
  }
  if (request.bearer) http.headers.push_back("Authorization: Bearer " + std::string(*request.bearer));
  auto answer = account_http_client().send(http);
  // The Authorization header was pushed last, so back() is the one holding the token; a header
  // added after it would leave the token unwiped. Wiping comes before the answer check so that it
  // also happens when sending failed.
  if (request.bearer) core::wipe_string(http.headers.back());
  // A body may carry a secret (the shared repository credential).
  core::wipe_string(http.body);
  if (!answer) return app_fail(codes::kBackendUnreachable);
  return std::move(*answer);
}

AccountResult<void> account_call(const AccountRequest& request) {
  auto answer = send_account_request(request);
  if (!answer) return std::unexpected(std::move(answer).error());
  if (answer->status < 200 || answer->status > 299) return app_fail(AppError::service_word(core::account_service_error(answer->status, answer->body)));
  return {};
}

core::AccountRecords* account_records(const AppContext& app, std::optional<core::AccountRecords>& own) {
  if (auto* shared = app.services.find<core::AccountRecords>()) return shared;
  if (app.credentials == nullptr) return nullptr;
  // The returned pointer refers into the caller's own, which must therefore outlive every use of
  // it.
  own.emplace(*app.credentials);
  return &*own;
}

AccountResult<core::AccountSession> require_account_session(const AppContext& app) {
  std::optional<core::AccountRecords> own;
  core::AccountRecords* records = account_records(app, own);
  if (records == nullptr) return app_fail(core::CoreErrorCode::key_storage_failed);
  auto session = records->load_account_session();
  if (!session) return app_fail(session.error());
  // The outer result tells whether the store could be read, the inner optional whether a session
  // was there.
  if (!*session) return app_fail(codes::kUnauthorized);
  return std::move(**session);
}

std::string normalize_account_email(std::string_view email) {
  return core::to_lower_unicode(core::trim_unicode_whitespace(email));
}

std::string normalize_login_code(std::string_view code) { return std::string(core::trim_unicode_whitespace(code)); }

std::string device_label(std::string_view name) {
#ifdef _WIN32
  constexpr std::string_view kSystem = "windows";
#else
  constexpr std::string_view kSystem = "linux";
#endif
  return std::string(name) + " (" + std::string(kSystem) + ")";
}

}  // namespace tarvo::app
