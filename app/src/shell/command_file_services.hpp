#pragma once
// The shell's dialog and opener behind the commands' FilePicker, FileOpener and UrlOpener, and the set of
// paths handed out in this run.

#include <gtk/gtk.h>

#include "frame/file_services.hpp"
#include "shell/dialogs.hpp"
#include "shell/opener.hpp"

namespace tarvo::app::shell {

class ShellFilePicker final : public FilePicker {
 public:
  explicit ShellFilePicker(Dialogs& dialogs) : dialogs_(dialogs) {}
  // Waits for the dialog on the calling (blocking-pool) thread while it runs on the main loop.
  std::optional<std::vector<std::string>> pick_files(bool multiple) override;
  std::optional<std::filesystem::path> choose_save_path(const std::string& suggested_name, const std::string& kind,
                                                        const std::string& extension) override;

 private:
  Dialogs& dialogs_;
};

class ShellFileOpener final : public FileOpener {
 public:
  explicit ShellFileOpener(Opener& opener) : opener_(opener) {}
  bool open_file(const std::filesystem::path& path) override { return opener_.open_file(path); }
  bool reveal(const std::filesystem::path& path) override { return opener_.reveal(path); }

 private:
  Opener& opener_;
};

class ShellUrlOpener final : public UrlOpener {
 public:
  explicit ShellUrlOpener(Opener& opener) : opener_(opener) {}
  AppResult<void> open_url(const std::string& url) override {
    if (!opener_.open_url(url)) return browser_failure("the system browser could not be opened");
    return {};
  }

 private:
  Opener& opener_;
};

}  // namespace tarvo::app::shell
