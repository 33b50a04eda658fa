#pragma once
// Native file dialogs. They may be asked for from any thread; the dialog runs on the main
// thread without blocking it, and `done` is called once there: the chosen paths, or none
// when the dialog was cancelled.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::app::shell {

struct FileFilter {
  std::string name;                     // "PDF"
  std::vector<std::string> extensions;  // {"pdf"}
};

struct OpenDialogOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> start_folder;
};

struct SaveDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::string suggested_name;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // An empty list when cancelled.
  virtual void open(const OpenDialogOptions& options, std::function<void(std::vector<std::filesystem::path>)> done) = 0;
  virtual void save(const SaveDialogOptions& options, std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

}  // namespace tarvo::app::shell
