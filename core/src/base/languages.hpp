#pragma once
// The one list of the program's languages: the front end's message tables, the device's locale
// setting, the starter templates and the knowledge pages come in these five. English first: it is
// the default and the fallback. ui/src/generated/languages.ts is generated from this list.

#include <algorithm>
#include <array>
#include <string_view>

namespace tarvo::core {

inline constexpr std::array<std::string_view, 5> kLanguages = {"en", "de", "fr", "it", "es"};
inline constexpr std::string_view kDefaultLanguage = kLanguages[0];

constexpr bool is_language(std::string_view code) {
  return std::ranges::find(kLanguages, code) != kLanguages.end();
}

// The language of a locale: exactly one of the list, else the default.
constexpr std::string_view language_of(std::string_view locale) {
  for (std::string_view language : kLanguages) {
    if (locale == language) return language;
  }
  return kDefaultLanguage;
}

}  // namespace tarvo::core
