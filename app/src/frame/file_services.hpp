#pragma once
// The platform's file dialog and opener as the commands see them, and the paths that the
// dialog or a drop handed out in this run. The shell provides its implementations through
// AppContext::services; the headless driver and the tests provide stand-ins. Without a
// provided picker a dialog command behaves as cancelled; without grants no import path is
// accepted.

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "error/error_codes.hpp"

namespace tarvo::app {

class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // Shows the open-file dialog (no title, filters or start folder) and waits until it is closed:
  // the chosen entries (paths or file URLs), none when cancelled. Called on the blocking pool.
  virtual std::optional<std::vector<std::string>> pick_files(bool multiple) = 0;
  // Shows the save dialog for one kind of file (`kind` "PDF", extension "pdf") with a suggested
  // name and waits until it is closed: the chosen path, none when cancelled.
  virtual std::optional<std::filesystem::path> choose_save_path(const std::string& suggested_name,
                                                                const std::string& kind,
                                                                const std::string& extension) = 0;
};

class FileOpener {
 public:
  virtual ~FileOpener() = default;
  // Opens the file with its default application; false when that failed.
  virtual bool open_file(const std::filesystem::path& path) = 0;
  // Shows the file in its folder instead of running anything; false when that failed.
  virtual bool reveal(const std::filesystem::path& path) = 0;
};

// The desktop's handler for web addresses (the system browser). Returns without waiting for the
// page; the error answers the opener's own message (made with `browser_failure`).
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual AppResult<void> open_url(const std::string& url) = 0;
};

// A browser that could not be opened: the browser step of a sign-in failed, and the answer is
// the opener's message.
inline std::unexpected<AppError> browser_failure(std::string message) {
  return app_fail(AppError::described(codes::kBrowserTimeout, std::move(message)));
}

// Paths the user handed to the front end in this run, by the dialog or a drop: the only paths
// that the import commands read. Thread-safe; nothing is ever removed.
class ImportGrants {
 public:
  void grant(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    paths_.insert(path.string());
  }
  bool granted(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return paths_.contains(std::string(path));
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

}  // namespace tarvo::app
