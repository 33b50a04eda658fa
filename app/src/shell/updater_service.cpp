/*
 * Runs update checks and installations on the blocking pool and brings their results back to the
 * main thread. A check stores the offer it finds in the shared state; a later install request has
 * to name that same version, and the stored manifest is what gets installed. The lock guards the
 * shared state and is held for short reads and writes, not during network or file work. The posted
 * tasks reach the updater and the page callback through this, so the service has to outlive them.
 */
#include "shell/updater_service.hpp"

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "shell/main_thread.hpp"

namespace tarvo::app::shell {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
// Progress is told at most this often; the chunks in between are added up.
constexpr auto kProgressSpacing = std::chrono::milliseconds(100);

// JSON text is also a JavaScript expression, so the dumped detail goes into the script without
// further quoting.
std::string progress_script(const json& detail) {
  return "window.dispatchEvent(new CustomEvent('tarvo:update-progress',{detail:" + detail.dump() + "}))";
}

}  // namespace

update::UpdaterSettings configured_updater_settings(std::string running_version) {
  update::UpdaterSettings settings;
  settings.manifest_url = TARVO_UPDATE_MANIFEST_URL;
  settings.public_key = TARVO_UPDATE_PUBLIC_KEY;
  settings.running_version = std::move(running_version);
  return settings;
}

UpdaterService::UpdaterService(update::UpdaterSettings settings, Pools& pools,
                               std::function<void(std::string)> tell_page)
    : updater_(std::move(settings)), pools_(pools), tell_page_(std::move(tell_page)) {}

void UpdaterService::check(Responder responder) {
  pools_.post_blocking([this, shared = shared_, responder = std::move(responder)]() mutable {
    auto checked = updater_.check();
    Reply reply{true, "null", false};
    if (!checked) {
      std::fprintf(stderr, "[tarvo] update check: %s\n", checked.error().answer_text().c_str());
      reply = Reply{false, "the update check failed", false};
    } else if (*checked) {
      // The version is copied into the answer before the manifest is moved into the shared state.
      // A check that fails or finds nothing leaves an earlier offer in place.
      reply = Reply{true, json{{"version", (*checked)->version}}.dump(), false};
      std::lock_guard hold(shared->lock);
      shared->offered = std::move(**checked);
    }
    on_main_thread([responder = std::move(responder), reply = std::move(reply)] { responder(reply); });
  });
}

void UpdaterService::download_and_install(const std::string& version, Responder responder) {
  std::optional<update::UpdateManifest> manifest;
  {
    std::lock_guard hold(shared_->lock);
    // Testing and setting the flag under one lock lets a single caller through: a second request
    // is refused while an installation runs, and also after one has succeeded in this run.
    if (shared_->offered && shared_->offered->version == version && !shared_->installing && !shared_->installed) {
      manifest = shared_->offered;
      shared_->installing = true;
    }
  }
  if (!manifest) return responder(Reply{false, "no such update was offered", false});
  pools_.post_blocking([this, shared = shared_, manifest = std::move(*manifest), responder = std::move(responder)]() mutable {
    auto tell = [this](json detail) {
      on_main_thread([this, script = progress_script(detail)] { tell_page_(script); });
    };
    std::uint64_t pending = 0;
    // Starting one spacing in the past lets the first chunk be told at once.
    auto last = Clock::now() - kProgressSpacing;
    auto installed = updater_.install(manifest, [&](const update::DownloadEvent& event) {
      switch (event.kind) {
        case update::DownloadEvent::Kind::started: {
          json data = json::object();
          if (event.content_length) data["contentLength"] = *event.content_length;
          tell(json{{"event", "Started"}, {"data", data}});
          break;
        }
        case update::DownloadEvent::Kind::progress:
          pending += event.chunk_length;
          // With chunks of 10000 bytes at 0, 40, 80 and 120 ms, the page hears 10000 at 0 ms and
          // 30000 at 120 ms.
          if (Clock::now() - last >= kProgressSpacing) {
            tell(json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
            pending = 0;
            last = Clock::now();
          }
          break;
        case update::DownloadEvent::Kind::finished:
          // The bytes held back by the spacing go out before "Finished", so the told lengths add
          // up to the whole download.
          if (pending > 0) tell(json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
          pending = 0;
          tell(json{{"event", "Finished"}});
          break;
      }
    });
    Reply reply{true, "null", false};
    {
      std::lock_guard hold(shared->lock);
      // Cleared on failure too, so that the same offer can be tried again.
      shared->installing = false;
      if (installed) shared->installed = manifest.version;
    }
    if (!installed) {
      std::fprintf(stderr, "[tarvo] update to %s: %s\n", manifest.version.c_str(), installed.error().answer_text().c_str());
      reply = Reply{false, "the update failed", false};
    }
    on_main_thread([responder = std::move(responder), reply = std::move(reply)] { responder(reply); });
  });
}

std::optional<std::string> UpdaterService::installed_version() const {
  std::lock_guard hold(shared_->lock);
  return shared_->installed;
}

}  // namespace tarvo::app::shell
