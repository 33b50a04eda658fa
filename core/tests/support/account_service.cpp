#include "support/account_service.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace tarvo::test {
namespace {

std::vector<std::string> server_argv(const TempDir& dir, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"python3", std::string(TARVO_SOURCE_DIR) + "/scripts/account-service", "--dir", dir.path().string(),
          "--cert", test_server_certificate_file().string(), "--key", test_server_key_file().string(),
          "--ca", test_ca_file().string(), "--control"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

std::vector<nlohmann::json> json_lines(const std::filesystem::path& file) {
  std::vector<nlohmann::json> lines;
  if (!std::filesystem::exists(file)) return lines;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

}  // namespace

AccountService::AccountService(const std::vector<std::string>& extra)
    : server_(server_argv(dir_, extra)), url_(server_.first_line()) {
  issuer_ = read_file(dir_ / "issuer.pub");
  while (!issuer_.empty() && (issuer_.back() == '\n' || issuer_.back() == '\r')) issuer_.pop_back();
}

nlohmann::json AccountService::control(const std::string& action, const nlohmann::json& body) {
  auto result = run({"curl", "-sS", "--cacert", test_ca_file().string(), "-X", "POST", "--data-binary", body.dump(),
                     url_ + "/_control/" + action});
  if (result.exit_code != 0) ADD_FAILURE() << "control " << action << ": " << result.err;
  return nlohmann::json::parse(result.out, nullptr, false);
}

std::string AccountService::last_code(const std::string& email) const {
  std::string code;
  for (const nlohmann::json& mail : mailbox()) {
    if (mail.value("to", "") == email && mail.value("kind", "") == "code") code = mail.value("code", "");
  }
  return code;
}

std::vector<nlohmann::json> AccountService::mailbox() const { return json_lines(dir_ / "mailbox.jsonl"); }

std::vector<nlohmann::json> AccountService::requests() const { return json_lines(dir_ / "requests.log"); }

}  // namespace tarvo::test
