#pragma once
// The device key: this installation's own Ed25519 signing key. Its private half lives only
// in the OS credential store (as OpenSSH private-key text) and in this process's memory.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/credential_store.hpp"
#include "trust/signing/ssh_key.hpp"

namespace tarvo::core {

inline constexpr std::string_view kCredentialService = "com.kelbrin.tarvo";
inline constexpr std::string_view kDeviceKeyAccount = "device-signing-key";

// The process's one device key, read from (or first created in) the credential store and
// then cached behind a lock. The program keeps one instance for the life of the process;
// every caller receives a copy of its own.
class DeviceKeyring {
 public:
  explicit DeviceKeyring(CredentialStore& store) : store_(store) {}
  DeviceKeyring(const DeviceKeyring&) = delete;
  DeviceKeyring& operator=(const DeviceKeyring&) = delete;

  // The cached key; else the stored one; else a new key, stored first. Only the store's
  // answer "no such entry" creates a key: a stored text that does not read as a key is
  // `signing_failed` and is never overwritten; any other store failure `key_storage_failed`.
  // Concurrent first uses create exactly one key.
  Result<DeviceKey> device_signing_key();

  // The cached or stored key, never a new one: none when the store holds no key. The same
  // errors as device_signing_key otherwise. Proving who the device is must not mint a key.
  Result<std::optional<DeviceKey>> stored_device_key();

  // Stores a new key in place of the old one and makes it the cached key; answers its
  // public-key text. A refused write (`key_storage_failed`) keeps the old key in use.
  Result<std::string> replace_device_key();

  // The public-key text of the device key ("ssh-ed25519 <base64>[ <comment>]").
  Result<std::string> load_device_public_key();

  // `public_key_digest` of that text: 64 lower-case hexadecimal digits.
  Result<std::string> device_key_digest();

 private:
  // Fills the cache from the store; false when the store holds no key. Needs mutex_ held.
  Result<bool> load_stored_key_locked();

  CredentialStore& store_;
  std::mutex mutex_;
  std::optional<DeviceKey> cache_;
};

}  // namespace tarvo::core
