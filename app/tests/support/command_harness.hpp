#pragma once
// One installation for the command tests: a temporary config folder, an in-memory credential
// store, small pools and a dispatcher with every command area, reached through the same request
// driver as tarvo-invoke.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "frame/command_driver.hpp"
#include "frame/dispatcher.hpp"
#include "base/credential_store.hpp"
#include "frame/pools.hpp"
#include "frame/json_writer.hpp"
#include "support/test_env.hpp"

namespace tarvo::test {

// `text` as a JSON string literal, quotes and escapes included. (Taking std::string keeps it
// ahead of std::quoted, which argument-dependent lookup also finds.)
inline std::string quoted(const std::string& text) {
  std::string out;
  app::append_json_string(out, text);
  return out;
}

class CommandHarness {
 public:
  // The config folder is the temporary folder itself, or `subfolder` inside it (not created).
  explicit CommandHarness(const std::string& subfolder = {}) {
    context.config_folder = subfolder.empty() ? config_dir.path() : config_dir / subfolder;
    context.credentials = &credentials;
    context.pools = &pools;
    app::CommandRegistry registry;
    app::register_all_commands(registry);
    // Every answer a test gets is held to its command's declared result.
    dispatcher = std::make_unique<app::Dispatcher>(context, std::move(registry), app::Dispatcher::PostToMain{},
                                                   app::Dispatcher::AnswerCheck::checked);
  }
  CommandHarness(const CommandHarness&) = delete;  // the dispatcher holds `context` by reference
  CommandHarness& operator=(const CommandHarness&) = delete;

  // The driver's answer line to {"cmd": command, "args": args}, `args` being JSON text.
  std::string request(const std::string& command, const std::string& args) {
    return app::drive_request(*dispatcher, "{\"cmd\":\"" + command + "\",\"args\":" + args + "}");
  }
  // The driver's answer as JSON: {"ok": …} or {"error": …}.
  nlohmann::json call(const std::string& command, const nlohmann::json& args) {
    return nlohmann::json::parse(
        app::drive_request(*dispatcher, nlohmann::json{{"cmd", command}, {"args", args}}.dump()));
  }

  // Destroyed in reverse: the dispatcher, then the pools (waiting for their tasks) before the
  // context the tasks read.
  TempDir config_dir;
  core::MemoryCredentialStore credentials;
  app::AppContext context;
  app::Pools pools{1, 1};
  std::unique_ptr<app::Dispatcher> dispatcher;
};

// The built headless driver, and one run of it over a list of requests: one answer a line.
inline std::filesystem::path invoke_program() {
#ifdef TARVO_INVOKE_PATH
  return TARVO_INVOKE_PATH;
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools" / "tarvo-invoke";
#endif
}

inline std::vector<nlohmann::json> invoke(const std::filesystem::path& config_dir,
                                          const std::vector<nlohmann::json>& requests) {
  std::string input;
  for (const nlohmann::json& request : requests) input += request.dump() + "\n";
  auto result = run({invoke_program().string(), "--config-dir", config_dir.string(), "--credential-store", "memory"},
                    {}, input);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<nlohmann::json> answers;
  std::size_t start = 0;
  while (start < result.out.size()) {
    const std::size_t end = result.out.find('\n', start);
    answers.push_back(nlohmann::json::parse(result.out.substr(start, end - start)));
    start = end == std::string::npos ? result.out.size() : end + 1;
  }
  return answers;
}

}  // namespace tarvo::test
