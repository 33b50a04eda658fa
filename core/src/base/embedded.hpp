#pragma once
// Files compiled into the program at build time (core/data/, the built front end).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarvo {

struct EmbeddedFile {
  std::string_view name;  // path relative to the data folder, with "/" separators
  std::span<const unsigned char> bytes;
};

}  // namespace tarvo

namespace tarvo::core::data {

// Every file under core/data/, sorted by name.
std::span<const EmbeddedFile> embedded_files();

// The bytes of one embedded data file, or none.
std::optional<std::string_view> embedded_text(std::string_view name);

// Names of the embedded files under a folder prefix ("templates/en/"), sorted.
std::vector<std::string_view> embedded_names(std::string_view prefix);

}  // namespace tarvo::core::data
