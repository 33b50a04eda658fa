#include "support/fake_gitlab.hpp"

#include <sstream>

namespace tarvo::test {
namespace {

std::vector<std::string> server_argv(const TempDir& dir, const std::vector<std::string>& projects) {
  std::vector<std::string> argv{"python3", std::string(TARVO_FIXTURES_DIR) + "/gitlab/fake_gitlab.py", "--dir",
                                dir.path().string(), "--cert", test_server_certificate_file().string(), "--key",
                                test_server_key_file().string()};
  for (const std::string& project : projects) {
    argv.push_back("--project");
    argv.push_back(project);
  }
  return argv;
}

}  // namespace

FakeGitLab::FakeGitLab(const std::vector<std::string>& projects) : server_(server_argv(dir_, projects)) {
  port_ = std::stoi(server_.first_line());
}

std::string FakeGitLab::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::filesystem::path FakeGitLab::bare(const std::string& project) const { return dir_ / ("repos/" + project + ".git"); }

void FakeGitLab::configure(const nlohmann::json& config) {
  write_file(dir_ / "config.next", config.dump());
  std::filesystem::rename(dir_ / "config.next", dir_ / "config.json");
}

std::vector<nlohmann::json> FakeGitLab::requests() const {
  std::vector<nlohmann::json> out;
  if (!std::filesystem::exists(dir_ / "requests.log")) return out;
  std::istringstream in(read_file(dir_ / "requests.log"));
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

nlohmann::json FakeGitLab::state() const { return nlohmann::json::parse(read_file(dir_ / "state.json")); }

}  // namespace tarvo::test
