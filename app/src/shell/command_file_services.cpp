/*
 * Turns the callback-style file dialogs into calls that block until the user has answered. Each
 * method waits on a future that the dialog's callback fulfils on the main thread, so calling one
 * from the main thread would wait forever.
 */
#include "shell/command_file_services.hpp"

#include <future>
#include <memory>

namespace tarvo::app::shell {

std::optional<std::vector<std::string>> ShellFilePicker::pick_files(bool multiple) {
  // A std::function must be copyable and a promise can only be moved, hence the shared pointer.
  auto chosen = std::make_shared<std::promise<std::vector<std::filesystem::path>>>();
  std::future<std::vector<std::filesystem::path>> answer = chosen->get_future();
  OpenDialogOptions options;
  options.multiple = multiple;
  dialogs_.open(options, [chosen](std::vector<std::filesystem::path> paths) { chosen->set_value(std::move(paths)); });
  std::vector<std::filesystem::path> paths = answer.get();
  // A cancelled dialog gives an empty list, so a returned list always has at least one entry.
  if (paths.empty()) return std::nullopt;
  std::vector<std::string> entries;
  entries.reserve(paths.size());
  for (const auto& path : paths) entries.push_back(path.string());
  return entries;
}

std::optional<std::filesystem::path> ShellFilePicker::choose_save_path(const std::string& suggested_name,
                                                                       const std::string& kind,
                                                                       const std::string& extension) {
  auto chosen = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  std::future<std::optional<std::filesystem::path>> answer = chosen->get_future();
  SaveDialogOptions options;
  options.filters = {FileFilter{kind, {extension}}};
  options.suggested_name = suggested_name;
  dialogs_.save(options, [chosen](std::optional<std::filesystem::path> path) { chosen->set_value(std::move(path)); });
  // Here a cancelled dialog already arrives as none and is passed on unchanged.
  return answer.get();
}

}  // namespace tarvo::app::shell
