#pragma once
// A fake account service on 127.0.0.1 over HTTPS with the test CA
// (fixtures/accounts/fake_account_service.py): every request gets the answer set last, and is
// recorded with whether it carried the expected bearer token.

#include <filesystem>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/https_remote.hpp"
#include "support/test_env.hpp"

namespace tarvo::test {

class FakeAccountService {
 public:
  FakeAccountService();
  std::string url() const;  // https://127.0.0.1:<port>, no trailing "/"

  // The answer to every later request; `bearer` is the session token the requests should carry.
  void answer(int status, const std::string& body, const std::string& bearer = "session-token");
  // The answer to every later request of `method`, the others keeping theirs.
  void answer_method(const std::string& method, int status, const std::string& body);
  // Every later request: the connection is closed without an answer.
  void drop_connections(const std::string& bearer = "session-token");
  // "GET /v1/companies/repo-credential auth=ok", one per request so far.
  std::vector<std::string> requests() const;
  // "<METHOD> <path> <body>", one per request so far.
  std::vector<std::string> bodies() const;

 private:
  TempDir dir_;
  BackgroundProcess server_;
  int port_ = 0;
  nlohmann::json current_;
};

}  // namespace tarvo::test
