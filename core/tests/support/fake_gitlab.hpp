#pragma once
// A fake GitLab on 127.0.0.1 over HTTPS with the test CA (fixtures/gitlab/fake_gitlab.py): OAuth
// with PKCE, the REST calls the program makes, git over HTTP for its projects, scripted
// failures, and a log of every request with the secrets it must carry shown by kind only.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/https_remote.hpp"
#include "support/test_env.hpp"

namespace tarvo::test {

class FakeGitLab {
 public:
  explicit FakeGitLab(const std::vector<std::string>& projects = {"quality/handbook"});

  std::string host() const;                                // 127.0.0.1:<port>
  std::string url() const { return "https://" + host(); }  // no trailing "/"
  std::string remote_url(const std::string& project) const { return url() + "/" + project + ".git"; }
  std::filesystem::path bare(const std::string& project) const;

  // Replaces the script (config.json) for every later request.
  void configure(const nlohmann::json& config);
  // One object per request so far: method, path, headers, body.
  std::vector<nlohmann::json> requests() const;
  // Protections and project access tokens as the fake holds them now.
  nlohmann::json state() const;

 private:
  TempDir dir_;
  BackgroundProcess server_;
  int port_ = 0;
};

}  // namespace tarvo::test
