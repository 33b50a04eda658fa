// tarvo-invoke: runs command requests from standard input through the command dispatcher, one
// JSON line per request and one answer line each (see command_driver.hpp).
//
//   tarvo-invoke [--config-dir DIR] [--credential-store memory|secret-service]
//
// The in-memory credential store is the default, so a whole scenario in one process shares one
// device key and nothing reaches the user's keyring.

#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>

#include "command_driver.hpp"
#include "dispatcher.hpp"
#include "features/remote/credential.hpp"
#include "platform/credential_store.hpp"
#include "pools.hpp"
#include "settings.hpp"
#include "signing/device_key.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: tarvo-invoke [--config-dir DIR] [--credential-store memory|secret-service]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvo;
  app::ConfigFolder config_folder = app::default_config_folder();
  bool secret_service = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (option == "--config-dir" && i + 1 < argc) {
      config_folder = std::filesystem::path(argv[++i]);
    } else if (option == "--credential-store" && i + 1 < argc) {
      std::string_view store = argv[++i];
      if (store == "secret-service") secret_service = true;
      else if (store != "memory") return usage();
    } else {
      return usage();
    }
  }

  std::unique_ptr<core::CredentialStore> credentials;
  if (secret_service) credentials = core::make_secret_service_store();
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
    app::run_command_driver(dispatcher, std::cin, std::cout);
  }
  return 0;
}
