#pragma once
// The main window's size across restarts: the remembered logical size of the last
// qualifying resize, written to config.json when the window closes and at exit.

#include <cstdint>
#include <mutex>
#include <optional>

#include "frame/device_config.hpp"

namespace tarvo::app::shell {

inline constexpr WindowSize kDefaultWindowSize{1280.0, 800.0};
inline constexpr WindowSize kMinimumWindowSize{720.0, 480.0};

// The size the window opens with: the stored one, else the default.
WindowSize initial_window_size(const AppConfig& config);

class WindowSizeMemory {
 public:
  // A resize to a physical size. A failed full-screen query counts as not full-screen, a
  // failed scale query as 1.0; a zero size (minimised) or a full-screen window is ignored.
  void on_resized(std::uint32_t physical_width, std::uint32_t physical_height, std::optional<bool> fullscreen,
                  std::optional<double> scale_factor);

  std::optional<WindowSize> remembered() const;

 private:
  mutable std::mutex lock_;  // the window-size lock: held only to copy the two numbers
  std::optional<WindowSize> size_;
};

// Writes the remembered size into config.json when it differs from the stored one, keeping
// every other setting as it is in the file at that moment. A failed write is ignored.
void save_window_size(const WindowSizeMemory& memory, const ConfigFolder& folder);

}  // namespace tarvo::app::shell
