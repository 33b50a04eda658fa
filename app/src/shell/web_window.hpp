#pragma once
// The one window and its web view, behind an interface of our own, so that another platform
// is another implementation.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "frame/device_config.hpp"

namespace tarvo::app::shell {

struct WindowOptions {
  std::string label;  // "main"
  std::string page;   // the page of the embedded front end, "index.html"
  std::string title;
  WindowSize inner_size;
  WindowSize minimum_inner_size;
};

struct WindowEvent {
  enum class Kind { resized, close_requested, other };
  Kind kind = Kind::other;
  std::uint32_t physical_width = 0;  // resized: the new size in physical pixels
  std::uint32_t physical_height = 0;
};

class WebWindow {
 public:
  virtual ~WebWindow() = default;
  virtual const std::string& label() const = 0;
  // Queries that may fail: none when the platform cannot tell.
  virtual std::optional<bool> is_fullscreen() const = 0;
  virtual std::optional<bool> is_maximized() const = 0;
  virtual std::optional<double> scale_factor() const = 0;
  virtual std::optional<WindowSize> inner_size() const = 0;
  virtual void toggle_maximize() = 0;
  // Starts moving the window with the pointer (a press on the page's drag region).
  virtual void start_dragging() = 0;
};

using WindowEventHandler = std::function<void(WebWindow& window, const WindowEvent& event)>;

}  // namespace tarvo::app::shell
