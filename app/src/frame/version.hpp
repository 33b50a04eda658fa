#pragma once
#include <string_view>

namespace tarvo::app {
// The program's version, as the build gives it.
constexpr std::string_view version() { return TARVO_VERSION; }
}  // namespace tarvo::app
