#pragma once
// One device of the account and team tests: the testing driver (tarvo-invoke-testing) with its
// own config folder and in-memory store, a repository it created as its first administrator
// ("Ana Admin"), and test settings that point it at a stateful account service.

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account_people.hpp"
#include "support/account_service.hpp"
#include "support/https_remote.hpp"
#include "invoke_process.hpp"
#include "support/test_env.hpp"

namespace tarvo::test {

namespace fs = std::filesystem;
using nlohmann::json;

inline fs::path testing_driver() {
#ifdef TARVO_INVOKE_TESTING_PATH
  return TARVO_INVOKE_TESTING_PATH;
#else
  return fs::read_symlink("/proc/self/exe").parent_path() / "tools" / "tarvo-invoke-testing";
#endif
}

// One device: its own config folder, in-memory store and a repository it created as its first
// administrator ("Ana Admin"), talking to the service through the test settings.
class Device {
 public:
  struct Options {
    std::string browser_button;   // pressed by headless Chromium; empty: the browser is only logged
    int browser_wait_ms = 60'000;
    bool trust_issuer = true;
    bool issuer_keys = true;        // false: the program trusts no attestation issuer at all
    bool create_repository = true;  // false: a device that holds nothing yet (it joins)
    std::string dns_servers;      // the loopback DNS responder; empty: the system's servers
    bool secret_service = false;  // the session bus's Secret Service instead of a throwaway store
  };

  Device(AccountService& service, Options options) : service_(service) {
    json settings = {{"ca_file", test_ca_file().string()},
                     {"account_service", service.url()},
                     {"browser_wait_ms", options.browser_wait_ms},
                     {"data_home", data_folder().string()}};
    settings["trusted_issuer_keys"] = json::array({options.trust_issuer ? service.issuer_key() : other_issuer()});
    if (!options.issuer_keys) settings["trusted_issuer_keys"] = json::array();
    if (!options.dns_servers.empty()) settings["dns"] = {{"servers", options.dns_servers}, {"timeout_ms", 2000}};
    if (!options.browser_button.empty()) {
      settings["browser"] = {"python3", std::string(TARVO_SOURCE_DIR) + "/scripts/browser-press", "--trust-cert",
                             test_server_certificate_file().string(), "--button", options.browser_button,
                             "--log", (dir_ / "browser.log").string()};
    }
    write_file(dir_ / "settings.json", settings.dump());
    driver_args_ = {"--test-settings", (dir_ / "settings.json").string(), "--opened-log", (dir_ / "opened.log").string()};
    if (options.secret_service) driver_args_.insert(driver_args_.end(), {"--credential-store", "secret-service"});
    restart();
    if (!options.create_repository) return;
    const json created = call("create_repository", {{"path", repo().string()}, {"companyName", "Northwind Tools"},
                                                    {"yourName", "Ana Admin"}});
    EXPECT_TRUE(created.contains("ok")) << created;
  }
  explicit Device(AccountService& service) : Device(service, Options{}) {}

  static Options pressing(std::string button) {
    Options options;
    options.browser_button = std::move(button);
    return options;
  }
  static Options waiting_ms(int limit) {
    Options options;
    options.browser_wait_ms = limit;
    return options;
  }
  static Options empty() {
    Options options;
    options.create_repository = false;
    return options;
  }
  static Options distrusting() {
    Options options;
    options.trust_issuer = false;
    return options;
  }

  // A new process for the same device: its config folder and store, nothing kept in memory.
  void restart() {
    driver_.reset();
    driver_ = std::make_unique<InvokeProcess>(testing_driver(), dir_ / "config", driver_args_);
  }

  json call(const std::string& command, json args) {
    if (!args.contains("repoPath") && command != "create_repository") args["repoPath"] = repo().string();
    return driver_->call(command, args);
  }
  // The request exactly as given (the commands that take no repository).
  json call_plain(const std::string& command, const json& args) { return driver_->call(command, args); }
  // Sends the request and returns at once; answer() reads its answer.
  void post(const std::string& command, json args) {
    args["repoPath"] = repo().string();
    ASSERT_TRUE(driver_->post(command, args));
  }
  json answer() { return driver_->answer(); }

  // Code sign-in with the last code the service mailed.
  json sign_in(const std::string& email) {
    EXPECT_EQ(call("request_login_code", {{"email", email}, {"locale", "en"}}), (json{{"ok", nullptr}}));
    return call("verify_login_code", {{"email", email}, {"code", service_.last_code(email)}});
  }

  fs::path repo() const { return repo_.empty() ? dir_ / "qms" : repo_; }
  // Later calls act in this repository (the folder a join answered).
  void use_repository(fs::path folder) { repo_ = std::move(folder); }
  // The device's $XDG_DATA_HOME: what the program keeps there (a join's clones).
  fs::path data_folder() const { return dir_ / "data"; }
  json config() const { return json::parse(read_file(dir_ / "config" / "config.json")); }
  fs::path config_folder() const { return dir_ / "config"; }
  // The driver process now running (to be killed by a test).
  pid_t pid() const { return driver_->pid(); }
  // <data folder>/com.kelbrin.tarvo/companies: where joins clone to.
  fs::path companies_folder() const { return data_folder() / "com.kelbrin.tarvo" / "companies"; }
  std::string git(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"git", "-C", repo().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = run(argv).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  std::vector<std::string> subjects() const {
    std::vector<std::string> lines;
    std::istringstream in(git({"log", "--format=%s"}));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  json roster() const { return json::parse(read_file(repo() / ".tarvo-signers.json")); }
  json company() const { return json::parse(read_file(repo() / ".tarvo-company.json")); }
  std::string opened() const { return fs::exists(dir_ / "opened.log") ? read_file(dir_ / "opened.log") : ""; }

 private:
  static std::string other_issuer() {
    AccountService other;  // a key the device trusts that is not this service's
    return other.issuer_key();
  }

  AccountService& service_;
  TempDir dir_;
  fs::path repo_;
  std::vector<std::string> driver_args_;
  std::unique_ptr<InvokeProcess> driver_;
};

inline json ok(const json& value) { return json{{"ok", value}}; }
inline json error(const std::string& code) { return json{{"error", code}}; }

// The requests of the log since `from` whose path is `path`.
inline std::vector<json> requests_to(const AccountService& service, const std::string& path, std::size_t from = 0) {
  std::vector<json> out;
  const auto all = service.requests();
  for (std::size_t i = from; i < all.size(); ++i) {
    if (all[i]["path"] == path) out.push_back(all[i]);
  }
  return out;
}


}  // namespace tarvo::test
