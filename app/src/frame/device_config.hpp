#pragma once
// config.json: the device's own small settings file, outside any repository. Nothing is kept in
// memory: every reader reads the file again, every writer rewrites the whole record.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace tarvo::app {

inline constexpr std::string_view kAppIdentifier = "com.kelbrin.tarvo";
inline constexpr std::string_view kConfigFileName = "config.json";

// Width then height, in logical pixels.
struct WindowSize {
  double width = 0;
  double height = 0;
  bool operator==(const WindowSize&) const = default;
};

// A company folder that join_company cloned: the only folder offboard_wipe deletes for that
// company.
struct ManagedFolder {
  std::string company_id;
  std::string path;
  bool operator==(const ManagedFolder&) const = default;
};

struct AppConfig {
  std::optional<std::string> repo_path{};
  std::optional<std::string> device_public_key{};
  bool remote_credential_set = false;
  std::optional<std::string> remote_username{};
  std::optional<std::string> locale{};
  std::optional<WindowSize> window_size{};
  std::vector<ManagedFolder> managed_folders{};  // written only when there is one
  bool operator==(const AppConfig&) const = default;
};

// The folder that holds config.json, or the failure that answers why it cannot be determined.
using ConfigFolder = AppResult<std::filesystem::path>;

// $XDG_CONFIG_HOME/com.kelbrin.tarvo, else ~/.config/com.kelbrin.tarvo.
ConfigFolder default_config_folder();

AppResult<std::filesystem::path> config_path(const ConfigFolder& folder);

// Never fails: a missing, unreadable or malformed file gives the default record.
AppConfig load_config(const ConfigFolder& folder);

// Writes the whole record atomically (temporary file and rename), creating the folder first.
// The failure answers the system's error text.
AppResult<void> save_config(const ConfigFolder& folder, const AppConfig& config);

// Load, change, save, under the one process-wide lock that every writer of the file takes, so
// two writers in this process never lose each other's change. `change` returns false to leave
// the file as it is.
AppResult<void> update_config(const ConfigFolder& folder, const std::function<bool(AppConfig&)>& change);

// The file form, without the file: exposed for the tests and the start-up code.
AppConfig parse_config(std::string_view bytes);
std::string serialize_config(const AppConfig& config);

// The interface languages; the only values `set_app_locale` stores.
bool is_supported_locale(std::string_view locale);

}  // namespace tarvo::app
