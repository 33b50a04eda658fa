/*
 * Decides by prefix, ignoring letter case, whether an address may be opened outside the program.
 */
#include "shell/opener.hpp"

#include <array>
#include <cctype>

namespace tarvo::app::shell {

bool is_external_url(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kPrefixes{"http://", "https://", "mailto:", "tel:"};
  for (std::string_view prefix : kPrefixes) {
    // Something must follow the prefix: "mailto:" alone is refused, "MAILTO:x" passes.
    if (url.size() <= prefix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < prefix.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(url[i])) == prefix[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace tarvo::app::shell
