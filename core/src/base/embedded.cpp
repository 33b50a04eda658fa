#include "base/embedded.hpp"

#include <algorithm>

namespace tarvo::core::data {

std::optional<std::string_view> embedded_text(std::string_view name) {
  auto files = embedded_files();
  auto it = std::lower_bound(files.begin(), files.end(), name,
                             [](const EmbeddedFile& f, std::string_view n) { return f.name < n; });
  if (it == files.end() || it->name != name) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(it->bytes.data()), it->bytes.size());
}

std::vector<std::string_view> embedded_names(std::string_view prefix) {
  std::vector<std::string_view> names;
  for (const auto& f : embedded_files())
    if (f.name.starts_with(prefix)) names.push_back(f.name);
  return names;
}

}  // namespace tarvo::core::data
