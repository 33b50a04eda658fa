// tarvo-invoke: runs command requests from standard input through the command dispatcher, one
// JSON line per request and one answer line each (see command_driver.hpp).
//
//   tarvo-invoke [--config-dir DIR] [--credential-store secret-service|memory]
//                [--dialog-answers FILE] [--grant PATH]... [--opened-log FILE]
//                [--save-dialog-answer PATH|--save-dialog-cancel] [--help]
//
// There is no window: the file dialog is a stand-in that answers from FILE, one line per
// dialog shown (a JSON array of the chosen entries, or null for a cancelled dialog; cancelled
// once the lines are used up); --grant stands for a file dropped onto the window; the opener
// writes "open <path>", "reveal <path>" or "browse <url>" lines to the opened log instead of starting programs.
//
// The device key lives where the program keeps it, in the Secret Service, unless a throwaway
// in-memory store is asked for (tests and scripted trials): a key that ends with the process
// must never be taken by surprise for the device's own.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <thread>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#ifdef TARVO_INVOKE_TEST_SETTINGS
#include <sodium.h>
#endif

#include "frame/command_driver.hpp"
#include "frame/dispatcher.hpp"
#include "frame/file_services.hpp"
#include "base/credential_store.hpp"
#include "features/accounts/session_store.hpp"
#include "features/remote/credential.hpp"
#include "frame/pools.hpp"
#include "frame/device_config.hpp"
#include "trust/signing/device_key.hpp"
#ifdef TARVO_INVOKE_TEST_SETTINGS
#include "test_settings.hpp"
#endif

extern char** environ;

namespace {

constexpr std::string_view kUsage =
    "usage: tarvo-invoke [--config-dir DIR] [--credential-store secret-service|memory]\n"
    "                    [--dialog-answers FILE] [--grant PATH]... [--opened-log FILE]\n"
    "                    [--save-dialog-answer PATH|--save-dialog-cancel] [--help]\n";

// The file dialog without a window: each dialog takes the next prepared answer.
class AnsweringPicker final : public tarvo::app::FilePicker {
 public:
  AnsweringPicker(std::deque<std::optional<std::vector<std::string>>> answers,
                  std::optional<std::filesystem::path> save_answer)
      : answers_(std::move(answers)), save_answer_(std::move(save_answer)) {}
  std::optional<std::vector<std::string>> pick_files(bool) override {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }
  // Every save dialog answers the one path given, or is cancelled.
  std::optional<std::filesystem::path> choose_save_path(const std::string&, const std::string&,
                                                        const std::string&) override {
    return save_answer_;
  }

 private:
  std::mutex mutex_;
  std::deque<std::optional<std::vector<std::string>>> answers_;
  std::optional<std::filesystem::path> save_answer_;
};

// The opener without a desktop: what would have been opened is written down.
class RecordingOpener final : public tarvo::app::FileOpener {
 public:
  explicit RecordingOpener(std::string log) : log_(std::move(log)) {}
  bool open_file(const std::filesystem::path& path) override { return note("open", path); }
  bool reveal(const std::filesystem::path& path) override { return note("reveal", path); }

 private:
  bool note(std::string_view what, const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (log_.empty()) return false;
    std::ofstream out(log_, std::ios::app);
    out << what << ' ' << path.string() << '\n';
    return static_cast<bool>(out);
  }
  std::mutex mutex_;
  std::string log_;
};

// The system browser without a desktop: the address is written down ("browse <url>") and, when
// the run names a browser program, opened with it; the program is reaped when it ends.
class BrowserStandIn final : public tarvo::app::UrlOpener {
 public:
  BrowserStandIn(std::string log, std::vector<std::string> program) : log_(std::move(log)), program_(std::move(program)) {}
  tarvo::app::AppResult<void> open_url(const std::string& url) override {
    if (log_.empty() && program_.empty()) return tarvo::app::browser_failure("no system browser in this driver");
    if (!log_.empty()) {
      std::lock_guard lock(mutex_);
      std::ofstream out(log_, std::ios::app);
      out << "browse " << url << '\n';
    }
    if (program_.empty()) return {};
    std::vector<std::string> args = program_;
    args.push_back(url);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); rc != 0) {
      return tarvo::app::browser_failure(std::strerror(rc));
    }
    std::thread([pid] {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }).detach();
    return {};
  }

 private:
  std::mutex mutex_;
  std::string log_;
  std::vector<std::string> program_;
};

// One answer per line: a JSON array of texts, or null.
std::optional<std::deque<std::optional<std::vector<std::string>>>> read_dialog_answers(const std::string& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::deque<std::optional<std::vector<std::string>>> answers;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_null()) {
      answers.emplace_back(std::nullopt);
    } else if (value.is_array()) {
      std::vector<std::string> entries;
      for (const auto& entry : value) {
        if (!entry.is_string()) return std::nullopt;
        entries.push_back(entry.get<std::string>());
      }
      answers.emplace_back(std::move(entries));
    } else {
      return std::nullopt;
    }
  }
  return answers;
}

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

#ifdef TARVO_INVOKE_TEST_SETTINGS
// The whole key text from `fd` into the store; the copy in memory is wiped.
bool read_device_key(int fd, tarvo::core::CredentialStore& store) {
  std::string key;
  char chunk[1024];
  ssize_t n = 0;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) key.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  const bool stored = n == 0 && !key.empty() &&
                      store.write(tarvo::core::kCredentialService, tarvo::core::kDeviceKeyAccount, key).has_value();
  sodium_memzero(key.data(), key.size());
  sodium_memzero(chunk, sizeof chunk);
  return stored;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvo;
  app::ConfigFolder config_folder = app::default_config_folder();
  std::string_view store = "";
  std::string dialog_answers;
  std::string opened_log;
  std::vector<std::string> grants;
  std::optional<std::filesystem::path> save_answer;
#ifdef TARVO_INVOKE_TEST_SETTINGS
  std::filesystem::path test_settings;
  int device_key_fd = -1;
#endif
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (option == "--help" || option == "-h") {
      help();
      return 0;
    }
#ifdef TARVO_INVOKE_TEST_SETTINGS
    if (option == "--test-settings" && i + 1 < argc) {
      test_settings = argv[++i];
      continue;
    }
    // The throwaway store starts with this device key, read from a pipe the test passes: one
    // device across processes, one of them killed half-way.
    if (option == "--device-key-fd" && i + 1 < argc) {
      device_key_fd = std::atoi(argv[++i]);
      if (device_key_fd < 0) return usage();
      continue;
    }
#endif
    if (option == "--config-dir" && i + 1 < argc) {
      config_folder = std::filesystem::path(argv[++i]);
    } else if (option == "--dialog-answers" && i + 1 < argc) {
      dialog_answers = argv[++i];
    } else if (option == "--save-dialog-answer" && i + 1 < argc) {
      save_answer = std::filesystem::path(argv[++i]);
    } else if (option == "--save-dialog-cancel") {
      save_answer.reset();
    } else if (option == "--grant" && i + 1 < argc) {
      grants.emplace_back(argv[++i]);
    } else if (option == "--opened-log" && i + 1 < argc) {
      opened_log = argv[++i];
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
#ifdef TARVO_INVOKE_TEST_SETTINGS
  if (device_key_fd >= 0) {
    if (store != "memory" || !read_device_key(device_key_fd, *credentials)) {
      std::fputs("tarvo-invoke-testing: --device-key-fd needs --credential-store memory and a key on that pipe\n",
                 stderr);
      return 2;
    }
  }
#endif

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
  std::deque<std::optional<std::vector<std::string>>> answers;
  if (!dialog_answers.empty()) {
    auto read = read_dialog_answers(dialog_answers);
    if (!read) {
      std::fputs("tarvo-invoke: the dialog answers are not one JSON array of texts or null per line\n", stderr);
      return 2;
    }
    answers = std::move(*read);
  }
  AnsweringPicker picker(std::move(answers), save_answer);
  RecordingOpener opener(opened_log);
  app::ImportGrants import_grants;
  for (const std::string& grant : grants) import_grants.grant(grant);
  context.services.provide<app::FilePicker>(&picker);
  context.services.provide<app::FileOpener>(&opener);
  context.services.provide<app::ImportGrants>(&import_grants);
  core::AccountRecords account_records(*credentials);
  context.services.provide<core::AccountRecords>(&account_records);
  std::vector<std::string> browser;
#ifdef TARVO_INVOKE_TEST_SETTINGS
  if (!test_settings.empty() && !app::apply_test_settings(test_settings, remote_credentials, account_records)) return 2;
  if (!test_settings.empty()) browser = app::test_browser_command(test_settings);
#endif
  BrowserStandIn browser_stand_in(opened_log, std::move(browser));
  context.services.provide<app::UrlOpener>(&browser_stand_in);
  app::CommandRegistry registry;
  app::register_all_commands(registry);
  {
    // The test build holds every answer to its command's declared result and stops at the first
    // that is not; the scripted tool answers as the window does, so a script is never cut short.
#ifdef TARVO_INVOKE_TEST_SETTINGS
    constexpr auto check = app::Dispatcher::AnswerCheck::checked;
#else
    constexpr auto check = app::Dispatcher::AnswerCheck::off;
#endif
    app::Dispatcher dispatcher(context, std::move(registry), {}, check);
    app::run_command_driver(dispatcher, std::cin, std::cout, &std::cerr);
  }
  return 0;
}
