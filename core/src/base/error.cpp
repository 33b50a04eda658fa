#include "base/error.hpp"

#include <array>

namespace tarvo::core {

namespace {
#define TARVO_ERROR_TEXT(name) #name,
constexpr std::array<std::string_view, kCoreErrorCodeCount> kCodeTexts = {TARVO_CORE_ERROR_CODES(TARVO_ERROR_TEXT)};
#undef TARVO_ERROR_TEXT
}  // namespace

std::string_view error_code_text(CoreErrorCode code) {
  return kCodeTexts[static_cast<std::size_t>(code)];
}

}  // namespace tarvo::core
