#include "trust/signing/device_key.hpp"

#include "trust/signing/digest.hpp"
#include "trust/signing/secret.hpp"
#include "base/text.hpp"

namespace tarvo::core {

Result<bool> DeviceKeyring::load_stored_key_locked() {
  if (cache_) return true;
  auto stored = store_.read(kCredentialService, kDeviceKeyAccount);
  if (!stored) return fail(std::move(stored.error()));
  if (!stored->has_value()) return false;
  SecretString text(std::move(**stored));
  if (!is_valid_utf8(text.view())) {
    return fail(CoreErrorCode::key_storage_failed, "device key entry is not text");
  }
  cache_ = TRY(read_openssh_private_key(text.view()));
  return true;
}

Result<std::optional<DeviceKey>> DeviceKeyring::stored_device_key() {
  std::lock_guard lock(mutex_);
  if (!TRY(load_stored_key_locked())) return std::optional<DeviceKey>();
  return std::optional<DeviceKey>(*cache_);
}

Result<DeviceKey> DeviceKeyring::device_signing_key() {
  // Held across the store exchange, so that concurrent first uses create one key.
  std::lock_guard lock(mutex_);
  if (TRY(load_stored_key_locked())) return *cache_;

  DeviceKey key = generate_device_key();
  const SecretString text = openssh_private_key_text(key);
  TRY(store_.write(kCredentialService, kDeviceKeyAccount, text.view()));
  cache_ = key;
  return key;
}

Result<std::string> DeviceKeyring::replace_device_key() {
  // Held across the write as well: a first use running at the same moment could otherwise
  // store its own new key after ours, and the store and the process would disagree.
  std::lock_guard lock(mutex_);
  DeviceKey key = generate_device_key();
  {
    const SecretString text = openssh_private_key_text(key);
    TRY(store_.write(kCredentialService, kDeviceKeyAccount, text.view()));
  }
  std::string public_text = public_key_text(key.public_key());
  cache_ = std::move(key);
  return public_text;
}

Result<std::string> DeviceKeyring::load_device_public_key() {
  const DeviceKey key = TRY(device_signing_key());
  return public_key_text(key.public_key());
}

Result<std::string> DeviceKeyring::device_key_digest() {
  return public_key_digest(TRY(load_device_public_key()));
}

}  // namespace tarvo::core
