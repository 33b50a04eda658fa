#pragma once
// A UrlOpener (file_services.hpp) that runs a program of its own choosing: the headless driver's
// and the tests' stand-in for the system browser.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "frame/file_services.hpp"

namespace tarvo::app {

// Starts `program` with `arguments` and the address as the last argument (no shell), its
// standard output and error appended to `output` (or discarded), and does not wait for it.
// A started program still running when the opener goes away is ended.
class ProgramUrlOpener final : public UrlOpener {
 public:
  ProgramUrlOpener(std::filesystem::path program, std::vector<std::string> arguments, std::filesystem::path output = {});
  ~ProgramUrlOpener() override;
  ProgramUrlOpener(const ProgramUrlOpener&) = delete;
  ProgramUrlOpener& operator=(const ProgramUrlOpener&) = delete;

  AppResult<void> open_url(const std::string& url) override;

 private:
  std::filesystem::path program_;
  std::vector<std::string> arguments_;
  std::filesystem::path output_;
  std::mutex mutex_;
  std::vector<int> started_;
};

}  // namespace tarvo::app
