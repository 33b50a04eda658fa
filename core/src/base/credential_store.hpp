#pragma once
// The operating system's credential store, behind an interface of our own so that each
// platform is one implementation. There is no clear-text fallback, ever.

#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace tarvo::core {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret stored under (service, account). A missing entry is an empty optional;
  // every other failure is `key_storage_failed`. Only "missing" may lead a caller to
  // create a new secret.
  virtual Result<std::optional<std::string>> read(std::string_view service, std::string_view account) = 0;
  virtual Result<void> write(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // Deleting a missing entry succeeds.
  virtual Result<void> remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service (GNOME Keyring, KWallet) through libsecret.
std::unique_ptr<CredentialStore> make_secret_service_store();

// A store that lives in memory only, for tests. `fail_next` makes the next calls fail
// with `key_storage_failed`, to exercise callers' error paths.
class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override;
  Result<void> write(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<void> remove(std::string_view service, std::string_view account) override;
  void set_failing(bool failing);
  ~MemoryCredentialStore() override;

 private:
  std::mutex mutex_;
  bool failing_ = false;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace tarvo::core
