#pragma once
// The updater: reads the manifest, offers a newer version, and on request downloads the
// package, verifies it against the release key, unpacks it beside the running version, checks
// that the new program starts, and switches `current` to it. Nothing the release key did not
// sign is installed, and an interruption at any point leaves the running version starting.
// Every call blocks: the shell runs them off the window's thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/install_root.hpp"
#include "update/manifest.hpp"

namespace tarvo::app::update {

struct UpdaterSettings {
  std::string manifest_url;     // https only
  std::string public_key;       // the configured base64 public key file
  std::string running_version;  // what the offered version is compared with
  std::optional<InstallRoot> root;  // none: this installation is not updated in place
  // A download that receives nothing for this long is given up.
  std::chrono::seconds stall_limit{30};
  std::chrono::milliseconds connect_limit{15'000};
  // The new program must answer --version within this.
  std::chrono::milliseconds start_check_limit{30'000};
  // Tests only: plain http to 127.0.0.1 is accepted as well.
  bool allow_loopback_http = false;
};

struct DownloadEvent {
  enum class Kind { started, progress, finished };
  Kind kind = Kind::progress;
  std::optional<std::uint64_t> content_length;  // started
  std::uint64_t chunk_length = 0;               // progress
};

// Steps of the installation, told to an observer before each one begins (for tests that
// interrupt an update at a known point): "download" after the first bytes are written,
// "unpack" after the first entry, "switch" just before `current` is replaced.
using StepObserver = std::function<void(std::string_view step)>;

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  // The manifest of a newer, validly signed version; none when there is no newer version.
  // A failure answers its description, for diagnostics.
  AppResult<std::optional<UpdateManifest>> check() const;

  // Downloads, verifies and installs the manifest's package; `current` then names it.
  AppResult<void> install(const UpdateManifest& manifest, const std::function<void(const DownloadEvent&)>& on_event,
                          const StepObserver& observer = {}) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  AppResult<std::filesystem::path> download(
      const UpdateManifest& manifest, const std::function<void(const DownloadEvent&)>& on_event,
      const StepObserver& observer) const;

  UpdaterSettings settings_;
};

}  // namespace tarvo::app::update
