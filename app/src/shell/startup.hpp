#pragma once
// The program's start: the application context built on a thread of its own, then the one
// window "main" and the event loop.

#include <filesystem>
#include <functional>
#include <string>

#include "update/updater.hpp"

namespace tarvo::app::shell {

// What a test build of the program sets in place of the build's own values; the program
// itself passes none.
struct StartOverrides {
  std::string program_version;                                // the version it reports and updates from
  std::function<void(update::UpdaterSettings&)> updater;      // adjusts the updater's settings
  std::filesystem::path start_log;                            // each start appends "<version> <args>"
};

// The entry of the executable. Options: --automation (a WebDriver session drives the window),
// --version, --exit-after-first-paint (for timing the start: "first paint" on standard error
// once the page's first view is painted, then the program quits). Returns the process exit
// code once the event loop has ended.
int run(int argc, char** argv, const StartOverrides* overrides = nullptr);

}  // namespace tarvo::app::shell
