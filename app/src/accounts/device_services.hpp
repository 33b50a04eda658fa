#pragma once
// The device's own stores as one command uses them: the process's shared instances (through
// app.services), else instances over the context's credential store for this one call; and a
// step on the blocking pool whose failure to finish becomes an error text.

#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include "frame/dispatcher.hpp"
#include "features/accounts/session_store.hpp"
#include "features/remote/credential.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::app {

class DeviceServices {
 public:
  explicit DeviceServices(const AppContext& app) : app_(app) {}
  DeviceServices(const DeviceServices&) = delete;
  DeviceServices& operator=(const DeviceServices&) = delete;

  // Nullptr when the process provides none and the context has no store.
  core::RemoteCredentials* credentials() { return pick(credentials_); }
  core::DeviceKeyring* keyring() { return pick(keyring_); }
  core::AccountRecords* records() { return pick(records_); }

 private:
  template <typename T>
  T* pick(std::optional<T>& own) {
    if (T* shared = app_.services.find<T>()) return shared;
    if (own) return &*own;
    if (app_.credentials == nullptr) return nullptr;
    return &own.emplace(*app_.credentials);
  }

  const AppContext& app_;
  std::optional<core::RemoteCredentials> credentials_;
  std::optional<core::DeviceKeyring> keyring_;
  std::optional<core::AccountRecords> records_;
};

// Runs `step` on the blocking pool and waits; a step that never came back (it threw, or the
// pool shut down) answers the pool's description as text.
template <typename Step>
auto run_step_blocking(const AppContext& app, Step step) -> std::invoke_result_t<Step&> {
  try {
    return app.pools->run_blocking(std::move(step));
  } catch (const std::exception& e) {
    return app_fail(AppError::described(core::CoreErrorCode::read_failed, std::string("the blocking task did not finish: ") + e.what()));
  }
}

}  // namespace tarvo::app
