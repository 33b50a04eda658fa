#pragma once
// The shell's updater service for the page: "updater.check" answers the offered version (or
// null), "updater.download_and_install" installs the version that the last check offered and
// tells the page its progress as window events "tarvo:update-progress" with the detail
// {event: "Started", data: {contentLength}}, {event: "Progress", data: {chunkLength}} or
// {event: "Finished"}. The network and file work runs on the blocking pool; answers and
// events reach the page on the main thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "frame/dispatcher.hpp"
#include "frame/pools.hpp"
#include "update/updater.hpp"

namespace tarvo::app::shell {

// The shell configuration's updater settings: a setting of the build.
update::UpdaterSettings configured_updater_settings(std::string running_version);

class UpdaterService {
 public:
  UpdaterService(update::UpdaterSettings settings, Pools& pools, std::function<void(std::string script)> tell_page);

  void check(Responder responder);
  void download_and_install(const std::string& version, Responder responder);

  // The version installed during this run, which a restart starts; none before.
  std::optional<std::string> installed_version() const;
  const update::UpdaterSettings& settings() const { return updater_.settings(); }

 private:
  struct Shared {
    std::mutex lock;
    std::optional<update::UpdateManifest> offered;
    std::optional<std::string> installed;
    bool installing = false;
  };

  update::Updater updater_;
  Pools& pools_;
  std::function<void(std::string)> tell_page_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tarvo::app::shell
