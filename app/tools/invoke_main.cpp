// tarvo-invoke: runs command requests from standard input through the command dispatcher, one
// JSON line per request and one answer line each (see command_driver.hpp).
//
//   tarvo-invoke [--config-dir DIR] [--credential-store secret-service|memory] [--help]
//
// The device key lives where the program keeps it, in the Secret Service, unless a throwaway
// in-memory store is asked for (tests and scripted trials): a key that ends with the process
// must never be taken by surprise for the device's own.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string_view>

#include "command_driver.hpp"
#include "dispatcher.hpp"
#include "base/credential_store.hpp"
#include "features/remote/credential.hpp"
#include "base/credential_store.hpp"
#include "pools.hpp"
#include "device_config.hpp"
#include "trust/signing/device_key.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: tarvo-invoke [--config-dir DIR] [--credential-store secret-service|memory] [--help]\n";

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
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (option == "--help" || option == "-h") {
      help();
      return 0;
    }
    if (option == "--config-dir" && i + 1 < argc) {
      config_folder = std::filesystem::path(argv[++i]);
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
  app::CommandRegistry registry;
  app::register_all_commands(registry);
  {
    app::Dispatcher dispatcher(context, std::move(registry));
    app::run_command_driver(dispatcher, std::cin, std::cout, &std::cerr);
  }
  return 0;
}
