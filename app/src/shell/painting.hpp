#pragma once
// How the web view paints. WebKit paints through GL by default; where the machine has no
// graphics device (a virtual machine, a remote desktop) GL is a software rasteriser, and WebKit's
// own CPU painting is much cheaper: it starts the window noticeably sooner and draws with less work.

#include <filesystem>

namespace tarvo::app::shell {

// Whether `devices` (normally /dev) holds a graphics device GL could render with.
bool has_graphics_device(const std::filesystem::path& devices = "/dev");

// Chooses CPU painting for the web view when GL could only be software, unless the user has
// chosen either way. Sets the process environment, which the web view's processes inherit:
// call it before any thread or web view exists.
void choose_web_painting();

}  // namespace tarvo::app::shell
