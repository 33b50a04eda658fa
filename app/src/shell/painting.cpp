#include "shell/painting.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tarvo::app::shell {
namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

bool software_gl_asked() {
  const char* value = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

}  // namespace

bool has_graphics_device(const std::filesystem::path& devices) {
  std::error_code ec;
  // The proprietary NVIDIA driver has its own nodes; every other GL driver renders through DRM.
  if (std::filesystem::exists(devices / "nvidia0", ec)) return true;
  for (std::filesystem::directory_iterator it(devices / "dri", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") || name.starts_with("card")) return true;
  }
  return false;
}

void choose_web_painting() {
  if (std::getenv(kCpuPainting) != nullptr) return;  // the user's choice, either way
  if (has_graphics_device() && !software_gl_asked()) return;
  setenv(kCpuPainting, "1", 0);
}

}  // namespace tarvo::app::shell
