// tarvo-invoke: runs command requests from standard input through the command dispatcher, one
// JSON line per request and one answer line each (see command_driver.hpp).
//
//   tarvo-invoke [--config-dir DIR] [--credential-store secret-service|memory]
//                [--save-dialog-answer PATH|--save-dialog-cancel] [--opener-log FILE] [--help]
//
// The device key lives where the program keeps it, in the Secret Service, unless a throwaway
// in-memory store is asked for (tests and scripted trials): a key that ends with the process
// must never be taken by surprise for the device's own.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <iostream>
#include <memory>
#include <string_view>

#include "command_driver.hpp"
#include "dispatcher.hpp"
#include "base/credential_store.hpp"
#include "features/remote/credential.hpp"
#include "base/credential_store.hpp"
#include "pools.hpp"
#include "settings.hpp"
#include "shell/dialogs.hpp"
#include "shell/opener.hpp"
#include "trust/signing/device_key.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: tarvo-invoke [--config-dir DIR] [--credential-store secret-service|memory]\n"
    "                    [--save-dialog-answer PATH|--save-dialog-cancel] [--opener-log FILE] [--help]\n";

// Stand-ins of the window's dialog and opener for scripted runs: the save dialog answers the
// path given (or cancels), the opener notes each file it was asked to open.
class ScriptedDialogs final : public tarvo::app::shell::Dialogs {
 public:
  explicit ScriptedDialogs(std::optional<std::filesystem::path> answer) : answer_(std::move(answer)) {}
  void open(const tarvo::app::shell::OpenDialogOptions&, std::function<void(std::vector<std::filesystem::path>)> done) override {
    done({});
  }
  void save(const tarvo::app::shell::SaveDialogOptions&, std::function<void(std::optional<std::filesystem::path>)> done) override {
    done(answer_);
  }

 private:
  std::optional<std::filesystem::path> answer_;
};

class LoggingOpener final : public tarvo::app::shell::Opener {
 public:
  explicit LoggingOpener(std::filesystem::path log) : log_(std::move(log)) {}
  bool open_url(std::string_view url) override { return note("url", url); }
  bool reveal(const std::filesystem::path& path) override { return note("reveal", path.string()); }
  bool open_file(const std::filesystem::path& path) override { return note("open", path.string()); }

 private:
  bool note(std::string_view what, std::string_view target) {
    std::lock_guard lock(mutex_);
    std::ofstream out(log_, std::ios::app);
    out << what << ' ' << target << '\n';
    return static_cast<bool>(out);
  }
  std::mutex mutex_;
  std::filesystem::path log_;
};

int usage() {
  std::fputs(kUsage.data(), stderr);
  return 2;
}

void help() {
  std::cout << kUsage
            << "\nReads one request per line on standard input, {\"cmd\": NAME, \"args\": {...}}, and answers each\n"
               "with one line, {\"ok\": RESULT} or {\"error\": TEXT}. The device key is kept in the Secret Service;\n"
               "--credential-store memory keeps a throwaway key for this run only.\n\nCommands and their arguments:\n"
            << tarvo::app::describe_command_catalogue();
}

bool has_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvo;
  app::ConfigFolder config_folder = app::default_config_folder();
  std::string_view store = "";
  bool scripted_dialogs = false;
  std::optional<std::filesystem::path> save_answer;
  std::optional<std::filesystem::path> opener_log;
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (option == "--help" || option == "-h") {
      help();
      return 0;
    }
    if (option == "--config-dir" && i + 1 < argc) {
      config_folder = std::filesystem::path(argv[++i]);
    } else if (option == "--save-dialog-answer" && i + 1 < argc) {
      scripted_dialogs = true;
      save_answer = std::filesystem::path(argv[++i]);
    } else if (option == "--save-dialog-cancel") {
      scripted_dialogs = true;
      save_answer.reset();
    } else if (option == "--opener-log" && i + 1 < argc) {
      opener_log = std::filesystem::path(argv[++i]);
    } else if (option == "--credential-store" && i + 1 < argc) {
      store = argv[++i];
      if (store != "secret-service" && store != "memory") return usage();
    } else {
      return usage();
    }
  }
  if (store.empty()) {
    if (!has_session_bus()) {
      std::fputs("tarvo-invoke: no session bus, so the Secret Service that keeps the device key cannot be reached; "
                 "start one, or pass --credential-store memory for a throwaway key\n",
                 stderr);
      return 2;
    }
    store = "secret-service";
  }

  std::unique_ptr<core::CredentialStore> credentials;
  if (store == "secret-service") credentials = core::make_secret_service_store();
  else credentials = std::make_unique<core::MemoryCredentialStore>();

  // One device keyring for the whole process, as in the window: the key is read (or
  // created) once and every command of the scenario signs with the same key.
  core::DeviceKeyring keyring(*credentials);
  app::Pools pools;
  app::AppContext context;
  context.config_folder = config_folder;
  context.credentials = credentials.get();
  context.pools = &pools;
  context.services.provide<core::DeviceKeyring>(&keyring);
  core::RemoteCredentials remote_credentials(*credentials);
  context.services.provide<core::RemoteCredentials>(&remote_credentials);
  ScriptedDialogs dialogs(save_answer);
  if (scripted_dialogs) context.services.provide<app::shell::Dialogs>(&dialogs);
  std::optional<LoggingOpener> opener;
  if (opener_log) context.services.provide<app::shell::Opener>(&opener.emplace(*opener_log));
  app::CommandRegistry registry;
  app::register_all_commands(registry);
  {
    app::Dispatcher dispatcher(context, std::move(registry));
    app::run_command_driver(dispatcher, std::cin, std::cout, &std::cerr);
  }
  return 0;
}
