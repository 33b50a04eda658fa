/*
 * Picks the account service address a repository may use and turns refused answers into error
 * codes. The two permitted addresses sit in one process-wide holder behind a mutex; readers copy
 * the pair out under a single lock, so a replacement is seen whole or not at all. A company
 * binding's address is stripped of trailing slashes and returned only after it matches one of that
 * pair.
 */
#include "features/accounts/account_service.hpp"

#include <mutex>

#include "features/accounts/account_records.hpp"

namespace tarvo::core {
namespace {

struct Addresses {
  std::mutex mutex;
  std::string production{kProductionAccountBase};
  std::string staging{kStagingAccountBase};
};

Addresses& addresses() {
  static Addresses held;
  return held;
}

std::pair<std::string, std::string> built_in_addresses() {
  Addresses& a = addresses();
  std::lock_guard lock(a.mutex);
  return {a.production, a.staging};
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

void set_account_service_addresses_for_tests(std::string production, std::string staging) {
  Addresses& a = addresses();
  std::lock_guard lock(a.mutex);
  a.production = std::move(production);
  a.staging = std::move(staging);
}

std::string default_account_base_url() { return without_trailing_slashes(built_in_addresses().first); }

std::expected<AccountBase, std::string> account_base_url(const std::filesystem::path& repo_path) {
  RepoSession session(repo_path);
  auto settings = load_company_settings(session);
  if (!settings) return std::unexpected(error_code(settings.error()));
  if (!settings->accounts) return AccountBase{default_account_base_url(), std::nullopt};
  std::string base = without_trailing_slashes(settings->accounts->api_base);
  if (!is_built_in_account_base(base)) {
    return std::unexpected(std::string("backend_not_allowed"));
  }
  // The binding travels as it was read, so its `api_base` may still end in "/" while `base` does
  // not.
  return AccountBase{std::move(base), settings->accounts};
}

bool is_built_in_account_base(std::string_view base) {
  const auto [production, staging] = built_in_addresses();
  // Only the built-in side is stripped here, so a `base` ending in "/" does not match. The empty
  // check keeps an empty text from matching a built-in address that was set to "" or "/".
  return !base.empty() && (base == without_trailing_slashes(production) || base == without_trailing_slashes(staging));
}

std::string account_service_error(long status, std::string_view body) {
  if (auto error = read_api_error(body)) return std::move(error->error);
  return "backend_status_" + std::to_string(status);
}

std::string percent_encode(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // A plain char may be signed: without the cast, a byte such as 0xC3 could give a negative
    // index into kHex. As unsigned it splits into 0xC and 0x3 and becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                            byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace tarvo::core
