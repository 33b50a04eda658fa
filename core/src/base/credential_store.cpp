#include "base/credential_store.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include "base/shared_library.hpp"

namespace tarvo::core {

// ---- memory store ---------------------------------------------------------------------

Result<std::optional<std::string>> MemoryCredentialStore::read(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failing_) return fail(CoreErrorCode::key_storage_failed, "memory store set to fail");
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Result<void> MemoryCredentialStore::write(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (failing_) return fail(CoreErrorCode::key_storage_failed, "memory store set to fail");
  auto& slot = entries_[{std::string(service), std::string(account)}];
  if (!slot.empty()) sodium_memzero(slot.data(), slot.size());
  slot.assign(secret);
  return {};
}

Result<void> MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failing_) return fail(CoreErrorCode::key_storage_failed, "memory store set to fail");
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it != entries_.end()) {
    sodium_memzero(it->second.data(), it->second.size());
    entries_.erase(it);
  }
  return {};
}

void MemoryCredentialStore::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

MemoryCredentialStore::~MemoryCredentialStore() {
  for (auto& [key, secret] : entries_) sodium_memzero(secret.data(), secret.size());
}

// ---- Secret Service -------------------------------------------------------------------

namespace {

const SecretSchema* schema() {
  // Attribute names mirror the credential-manager fields (target service, user name),
  // so that entries can be found with `secret-tool lookup service ... account ...`.
  static const SecretSchema kSchema = {
      "com.kelbrin.tarvo.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// libsecret (and GLib, GIO and D-Bus below it) is loaded by the first store call: most commands
// never touch the device key.
struct SecretApi {
  decltype(&secret_password_lookup_sync) lookup_sync = nullptr;
  decltype(&secret_password_store_sync) store_sync = nullptr;
  decltype(&secret_password_clear_sync) clear_sync = nullptr;
  decltype(&secret_password_free) password_free = nullptr;
  decltype(&g_error_free) error_free = nullptr;
  std::string error;  // empty when every function was found
};

const SecretApi& secret_api() {
  static const SecretApi api = [] {
    SecretApi found;
    SharedLibrary library("libsecret-1.so.0");
    library.bind(found.lookup_sync, "secret_password_lookup_sync");
    library.bind(found.store_sync, "secret_password_store_sync");
    library.bind(found.clear_sync, "secret_password_clear_sync");
    library.bind(found.password_free, "secret_password_free");
    library.bind(found.error_free, "g_error_free");  // GLib's, found among libsecret's own dependencies
    found.error = library.error();
    return found;
  }();
  return api;
}

Result<const SecretApi*> loaded_secret_api() {
  const SecretApi& api = secret_api();
  if (!api.error.empty()) return fail(CoreErrorCode::key_storage_failed, api.error);
  return &api;
}

std::string take_error(const SecretApi& api, GError* error) {
  std::string text = error && error->message ? error->message : "secret service error";
  if (error) api.error_free(error);
  return text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    auto loaded = loaded_secret_api();
    if (!loaded) return std::unexpected(loaded.error());
    const SecretApi& api = **loaded;
    const std::string s(service), a(account);
    GError* error = nullptr;
    gchar* secret = api.lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) {
      if (secret) api.password_free(secret);
      return fail(CoreErrorCode::key_storage_failed, take_error(api, error));
    }
    // libsecret answers NULL without an error for a missing entry.
    if (!secret) return std::optional<std::string>{};
    std::optional<std::string> value{std::string(secret)};
    api.password_free(secret);  // wipes the buffer before freeing it
    return value;
  }

  Result<void> write(std::string_view service, std::string_view account, std::string_view secret) override {
    auto loaded = loaded_secret_api();
    if (!loaded) return std::unexpected(loaded.error());
    const SecretApi& api = **loaded;
    const std::string s(service), a(account), label = "tarvo " + a;
    std::string value(secret);
    GError* error = nullptr;
    gboolean ok = api.store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                                 "service", s.c_str(), "account", a.c_str(), nullptr);
    sodium_memzero(value.data(), value.size());
    if (!ok || error) return fail(CoreErrorCode::key_storage_failed, take_error(api, error));
    return {};
  }

  Result<void> remove(std::string_view service, std::string_view account) override {
    auto loaded = loaded_secret_api();
    if (!loaded) return std::unexpected(loaded.error());
    const SecretApi& api = **loaded;
    const std::string s(service), a(account);
    GError* error = nullptr;
    // FALSE without an error means nothing matched, which is fine for a delete.
    api.clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return fail(CoreErrorCode::key_storage_failed, take_error(api, error));
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace tarvo::core
