/*
 * Turns physical resize events into a remembered logical size and stores it in the settings. The
 * memory's lock covers the copy of the size alone, so no file work happens under it.
 */
#include "shell/window_size.hpp"

namespace tarvo::app::shell {

WindowSize initial_window_size(const AppConfig& config) { return config.window_size.value_or(kDefaultWindowSize); }

void WindowSizeMemory::on_resized(std::uint32_t physical_width, std::uint32_t physical_height,
                                  std::optional<bool> fullscreen, std::optional<double> scale_factor) {
  const double scale = scale_factor.value_or(1.0);
  // 2560 by 1600 physical pixels at scale 2.0 are remembered as 1280 by 800.
  const WindowSize logical{static_cast<double>(physical_width) / scale, static_cast<double>(physical_height) / scale};
  // The negated test also refuses NaN, which 0 divided by a scale of 0 would give.
  if (!(logical.width > 0 && logical.height > 0) || fullscreen.value_or(false)) return;
  std::lock_guard guard(lock_);
  size_ = logical;
}

std::optional<WindowSize> WindowSizeMemory::remembered() const {
  std::lock_guard guard(lock_);
  return size_;
}

void save_window_size(const WindowSizeMemory& memory, const ConfigFolder& folder) {
  const std::optional<WindowSize> size = memory.remembered();
  // Without a qualifying resize in this run the stored size stays as it is.
  if (!size) return;
  // update_config re-reads the file under the settings lock and writes nothing when the
  // change function declines.
  (void)update_config(folder, [&](AppConfig& config) {
    if (config.window_size && *config.window_size == *size) return false;
    config.window_size = *size;
    return true;
  });
}

}  // namespace tarvo::app::shell
