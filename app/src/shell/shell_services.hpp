#pragma once
// The shell's own services that the page calls besides the core's commands (opener, dialogs,
// paths, window, process), checked against the permission list first.

#include <functional>
#include <string>
#include <string_view>

#include "frame/dispatcher.hpp"
#include "shell/dialogs.hpp"
#include "shell/opener.hpp"
#include "shell/updater_service.hpp"
#include "shell/web_window.hpp"

namespace tarvo::app::shell {

struct ShellServiceHost {
  WebWindow* window = nullptr;  // set once the window exists
  Opener* opener = nullptr;
  Dialogs* dialogs = nullptr;
  std::function<void()> restart;  // ends the event loop and starts the program again
  UpdaterService* updater = nullptr;
  std::string program_version;  // the version the program reports; the build's when empty
  std::function<void()> page_alive;  // told once, at the page's first message
};

// Runs "<service>.<operation>" with its JSON argument object; answers exactly once, on the
// calling (main) thread or later from the main loop. A call outside the permission list is
// refused with "shell operation <name> is not allowed".
void call_shell_service(ShellServiceHost& host, std::string_view name, std::string_view args_json,
                        Responder responder);

}  // namespace tarvo::app::shell
