#include "base/credential_store.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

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

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "secret service error";
  if (error) g_error_free(error);
  return text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                                a.c_str(), nullptr);
    if (error) {
      if (secret) secret_password_free(secret);
      return fail(CoreErrorCode::key_storage_failed, take_error(error));
    }
    // libsecret answers NULL without an error for a missing entry.
    if (!secret) return std::optional<std::string>{};
    std::optional<std::string> value{std::string(secret)};
    secret_password_free(secret);  // wipes the buffer before freeing it
    return value;
  }

  Result<void> write(std::string_view service, std::string_view account, std::string_view secret) override {
    const std::string s(service), a(account), label = "tarvo " + a;
    std::string value(secret);
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                             nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    sodium_memzero(value.data(), value.size());
    if (!ok || error) return fail(CoreErrorCode::key_storage_failed, take_error(error));
    return {};
  }

  Result<void> remove(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* error = nullptr;
    // FALSE without an error means nothing matched, which is fine for a delete.
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return fail(CoreErrorCode::key_storage_failed, take_error(error));
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace tarvo::core
