#include "support/fake_account_service.hpp"

#include <sstream>

#include <nlohmann/json.hpp>

namespace tarvo::test {
namespace {

std::vector<std::string> server_argv(const TempDir& dir) {
  write_file(dir / "answer.json", R"({"status": 500, "body": ""})");
  return {"python3", std::string(TARVO_FIXTURES_DIR) + "/accounts/fake_account_service.py", "--dir", dir.path().string(),
          "--cert", test_server_certificate_file().string(), "--key", test_server_key_file().string()};
}

void replace_answer(const TempDir& dir, const nlohmann::json& answer) {
  write_file(dir / "answer.next", answer.dump());
  std::filesystem::rename(dir / "answer.next", dir / "answer.json");
}

}  // namespace

FakeAccountService::FakeAccountService() : server_(server_argv(dir_)) { port_ = std::stoi(server_.first_line()); }

std::string FakeAccountService::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void FakeAccountService::answer(int status, const std::string& body, const std::string& bearer) {
  current_ = {{"status", status}, {"body", body}, {"bearer", bearer}};
  replace_answer(dir_, current_);
}

void FakeAccountService::answer_method(const std::string& method, int status, const std::string& body) {
  current_["by_method"][method] = {{"status", status}, {"body", body}, {"bearer", current_.value("bearer", "session-token")}};
  replace_answer(dir_, current_);
}

void FakeAccountService::drop_connections(const std::string& bearer) {
  current_ = {{"drop", true}, {"bearer", bearer}};
  replace_answer(dir_, current_);
}

std::vector<std::string> FakeAccountService::requests() const {
  std::vector<std::string> lines;
  if (!std::filesystem::exists(dir_ / "requests.log")) return lines;
  std::istringstream in(read_file(dir_ / "requests.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> FakeAccountService::bodies() const {
  std::vector<std::string> lines;
  if (!std::filesystem::exists(dir_ / "bodies.log")) return lines;
  std::istringstream in(read_file(dir_ / "bodies.log"));
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    lines.push_back(entry["method"].get<std::string>() + " " + entry["path"].get<std::string>() + " " +
                    entry["body"].get<std::string>());
  }
  return lines;
}

}  // namespace tarvo::test
