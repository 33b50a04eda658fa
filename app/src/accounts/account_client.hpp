#pragma once
// Requests to the account service as every account and team command sends them: the base
// address from account_base_url (or the production address where no repository binds one), a
// compact JSON body with its keys in ascending byte order, the session's bearer token only
// where the request acts for the signed-in user, one attempt through the shared client, and one
// mapping of every failure to the code the command answers.
//
// The bearer goes only to one of the two built-in addresses (or the test service that replaces
// them in the testing driver), never into an address, a log line or an error text; the shared
// client follows no redirect.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "frame/dispatcher.hpp"
#include "error/error_codes.hpp"
#include "features/accounts/account_service.hpp"
#include "features/accounts/account_records.hpp"
#include "features/accounts/session_store.hpp"
#include "net/http_client.hpp"

namespace tarvo::app {


using AccountFailure = AppError;
template <typename T>
using AccountResult = std::expected<T, AccountFailure>;

// The repository's account base (core::account_base_url); its failure is a core code or
// backend_not_allowed.
AccountResult<core::AccountBase> account_base(const std::filesystem::path& repo_path);

struct AccountRequest {
  std::string_view base;    // from account_base_url or default_account_base_url
  std::string_view method;  // "GET", "POST", "PUT", "DELETE"
  std::string path;         // "/v1/…", id segments already percent-encoded
  std::optional<nlohmann::json> body;  // an object; sent compact, keys ascending
  std::optional<std::string_view> bearer;
};

// The answer whatever its status; `backend_unreachable` when none arrived, `backend_not_allowed`
// for a bearer request to any address but the built-in ones.
AccountResult<HttpResponse> send_account_request(const AccountRequest& request);

// A request that answers no record: null on 200..299 (body unread), else account_service_error.
AccountResult<void> account_call(const AccountRequest& request);

// A request that answers a record: the reader's record on 200..299, kUndecodableBody when it
// does not read, else account_service_error.
template <typename Reader>
auto account_call(const AccountRequest& request, Reader read)
    -> AccountResult<typename std::invoke_result_t<Reader, std::string_view>::value_type> {
  auto answer = send_account_request(request);
  if (!answer) return std::unexpected(std::move(answer).error());
  if (answer->status < 200 || answer->status > 299) return app_fail(AppError::service_word(core::account_service_error(answer->status, answer->body)));
  auto record = read(answer->body);
  if (!record) return undecodable_body();
  return std::move(*record);
}

// The process's account records (the session entry): the program's own through app.services,
// else one over the context's store for this call, kept in `own`. Nullptr without either.
core::AccountRecords* account_records(const AppContext& app, std::optional<core::AccountRecords>& own);

// The stored session, else `unauthorized`; the store's code when it cannot be read.
AccountResult<core::AccountSession> require_account_session(const AppContext& app);

// The address typed by the user: white space trimmed at both ends, then lower-cased by the
// full Unicode mapping. A code is only trimmed.
std::string normalize_account_email(std::string_view email);
std::string normalize_login_code(std::string_view code);

// "<name> (<system>)": the device's name at the account service, the system being the one the
// program was built for ("windows", "linux").
std::string device_label(std::string_view name);

}  // namespace tarvo::app
