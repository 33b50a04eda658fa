// The desktop program with test settings, for the tests only. The settings come from the JSON
// file named by TARVO_SHELL_TEST_SETTINGS (every member optional):
//
//   {"manifest_url": URL, "public_key": BASE64, "ca_file": PATH, "allow_loopback_http": true,
//    "stall_limit_s": N, "start_log": PATH}
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "net/http_client.hpp"
#include "shell/startup.hpp"

int main(int argc, char** argv) {
  using namespace tarvo;
  app::shell::StartOverrides overrides;
  overrides.program_version = TARVO_TESTING_VERSION;
  if (const char* file = std::getenv("TARVO_SHELL_TEST_SETTINGS"); file && *file) {
    auto text = core::read_file_bytes(file);
    auto parsed = text ? core::parse_json_strict(*text) : core::Result<core::Json>(core::fail(core::CoreErrorCode::read_failed));
    if (!parsed || !parsed->is_object()) {
      std::fprintf(stderr, "tarvo-testing: the test settings do not read\n");
      return 2;
    }
    const core::Json settings = *parsed;
    try {
      if (settings.contains("ca_file")) app::trust_http_test_certificate_authority(settings["ca_file"].get<std::string>());
      if (settings.contains("start_log")) overrides.start_log = settings["start_log"].get<std::string>();
      overrides.updater = [settings](app::update::UpdaterSettings& updater) {
        updater.manifest_url = settings.value("manifest_url", updater.manifest_url);
        updater.public_key = settings.value("public_key", updater.public_key);
        updater.allow_loopback_http = settings.value("allow_loopback_http", false);
        updater.stall_limit = std::chrono::seconds(settings.value("stall_limit_s", updater.stall_limit.count()));
      };
    } catch (const std::exception&) {
      std::fprintf(stderr, "tarvo-testing: a test setting has the wrong type\n");
      return 2;
    }
  }
  return app::shell::run(argc, argv, &overrides);
}
