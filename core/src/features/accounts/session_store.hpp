#pragma once
// The account session and the provider connection in the OS credential store (service
// com.kelbrin.tarvo), each as one compact JSON text, each kept in memory after its first read or
// write for the life of the process. The program keeps one AccountRecords; tests make their own.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/credential_store.hpp"
#include "base/error.hpp"

namespace tarvo::core {

inline constexpr std::string_view kAccountSessionAccount = "tarvo-account-session";
inline constexpr std::string_view kProviderConnectionAccount = "tarvo-provider-connection";

// The token is a secret: wiped when the record goes away.
struct AccountSession {
  std::string token;
  std::string email;
  std::string name;
  bool operator==(const AccountSession&) const = default;
  AccountSession() = default;
  AccountSession(std::string t, std::string e, std::string n) : token(std::move(t)), email(std::move(e)), name(std::move(n)) {}
  AccountSession(const AccountSession&) = default;
  AccountSession& operator=(const AccountSession&) = default;
  AccountSession(AccountSession&&) = default;
  AccountSession& operator=(AccountSession&&) = default;
  ~AccountSession();
};

struct ProviderConnection {
  std::string host;
  std::string username;
  std::string method;  // "oauth" or "pat"
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_at_s;
  bool operator==(const ProviderConnection&) const = default;
  ProviderConnection() = default;
  ProviderConnection(const ProviderConnection&) = default;
  ProviderConnection& operator=(const ProviderConnection&) = default;
  ProviderConnection(ProviderConnection&&) = default;
  ProviderConnection& operator=(ProviderConnection&&) = default;
  ~ProviderConnection();
};

// {"token":…,"email":…,"name":…}; reading takes the three texts in any order, skips other keys,
// refuses a repeated key and anything but white space after the object (`release_invalid`).
std::string serialize_account_session(const AccountSession& session);
Result<AccountSession> parse_account_session(std::string_view text);
// host, username, method, access_token, then refresh_token and expires_at_s only when present;
// reading counts null for the two optional keys as absent.
std::string serialize_provider_connection(const ProviderConnection& connection);
Result<ProviderConnection> parse_provider_connection(std::string_view text);

class AccountRecords {
 public:
  explicit AccountRecords(CredentialStore& store) : store_(store) {}
  AccountRecords(const AccountRecords&) = delete;
  AccountRecords& operator=(const AccountRecords&) = delete;

  // The cached record, else the stored one (then cached); none when nothing is stored.
  // `key_storage_failed`; `release_invalid` for a stored text that does not read (not cached).
  Result<std::optional<AccountSession>> load_account_session();
  // Writes the entry, then the cache; a refused write keeps the cache as it was.
  Result<void> save_account_session(const AccountSession& session);
  // Empties the cache first, whatever the store answers; a missing entry is no failure.
  Result<void> delete_account_session();

  Result<std::optional<ProviderConnection>> load_provider_connection();
  Result<void> save_provider_connection(const ProviderConnection& connection);
  Result<void> delete_provider_connection();

 private:
  // One cached record. `generation` moves on with every save and delete, so a load that read
  // the store before one of them never puts the older record back.
  template <typename Record>
  struct Slot {
    std::mutex mutex;
    std::optional<Record> record;
    std::uint64_t generation = 0;
  };
  template <typename Record, typename Parse>
  Result<std::optional<Record>> load(Slot<Record>& slot, std::string_view account, Parse parse);
  template <typename Record>
  Result<void> save(Slot<Record>& slot, std::string_view account, const Record& record, std::string text);
  template <typename Record>
  Result<void> remove(Slot<Record>& slot, std::string_view account);

  CredentialStore& store_;
  Slot<AccountSession> session_;
  Slot<ProviderConnection> connection_;
};

}  // namespace tarvo::core
