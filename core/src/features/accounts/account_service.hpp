#pragma once
// The account service as every command reaches it: which base address a repository may use,
// how a refused answer becomes an error code, and the escaping of path segments and query
// values. The HTTP client itself belongs to the program (app/src/accounts/), not to the core.
//
// Only the two built-in addresses are ever used. A company file may bind a repository to the
// staging address; any other address it names is refused, so that no session token is ever sent
// to an address taken from repository content.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "trust/company/company_settings.hpp"

namespace tarvo::core {

// Built-in addresses of the account service: scheme and host, no trailing "/".
inline constexpr std::string_view kProductionAccountBase = "https://accounts.tarvo.kelbrin.com";
inline constexpr std::string_view kStagingAccountBase = "https://accounts-staging.tarvo.kelbrin.com";

// An account-service failure: the code text the command answers ("backend_not_allowed",
// "backend_unreachable", the service's own `error` text, a core error's code …).
using AccountResult = std::expected<std::string, std::string>;

struct AccountBase {
  std::string base;  // one of the two built-in addresses, no trailing "/"
  std::optional<AccountsBinding> binding;
};

// The production address.
std::string default_account_base_url();

// Whether `base` is, byte for byte, one of the two built-in addresses (less trailing "/"): the
// only addresses a session token is ever sent to.
bool is_built_in_account_base(std::string_view base);

// From the company settings as released: without a binding the production address; with one,
// its `api_base` less trailing "/" must be byte for byte the production or the staging address,
// else "backend_not_allowed". A failed settings read answers that core error's code.
std::expected<AccountBase, std::string> account_base_url(const std::filesystem::path& repo_path);

// The error code of an answer whose status lies outside 200..299: the `error` text of an
// `ApiError` body, else "backend_status_" and the status. Never fails.
std::string account_service_error(long status, std::string_view body);

// Every byte but A-Z, a-z, 0-9, "-", ".", "_", "~" as "%XX" (upper-case hexadecimal).
std::string percent_encode(std::string_view text);

// ---- test setting ---------------------------------------------------------------------------
// Replaces the two built-in addresses for this process (a fake service on the loopback
// interface). Called only by tests and the testing driver; nothing the shipped program reads
// can set it.
void set_account_service_addresses_for_tests(std::string production, std::string staging);

}  // namespace tarvo::core
