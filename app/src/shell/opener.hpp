#pragma once
// Opening addresses and files with the system's default programs.

#include <filesystem>
#include <string_view>

namespace tarvo::app::shell {

// Only http, https, mailto and tel addresses leave the program.
bool is_external_url(std::string_view url);

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens an external address (is_external_url) in its default program; false when refused
  // or when the system could not open it.
  virtual bool open_url(std::string_view url) = 0;
  // Shows a file in its folder.
  virtual bool reveal(const std::filesystem::path& path) = 0;
  // Opens a file with its default application.
  virtual bool open_file(const std::filesystem::path& path) = 0;
};

}  // namespace tarvo::app::shell
