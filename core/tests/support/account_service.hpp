#pragma once
// The stateful account service (scripts/account-service) on 127.0.0.1 for one test: its own
// folder with state, mailbox and request log, the test CA's server certificate, and its own
// attestation issuer key, whose public half the test hands to the program as a test setting.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/https_remote.hpp"
#include "support/test_env.hpp"

namespace tarvo::test {

class AccountService {
 public:
  // `extra` are further options of the script (--code-requests-per-minute N).
  explicit AccountService(const std::vector<std::string>& extra = {});
  std::string url() const { return url_; }                  // https://127.0.0.1:<port>
  const std::string& issuer_key() const { return issuer_; }  // unpadded base64url
  const std::filesystem::path& folder() const { return dir_.path(); }

  // POST /_control/<action> with the JSON body: "account" {email, name, role, companyName,
  // companyId, passkeys}, "expire-codes", "expire-sessions", "deactivate", "device-keys" {email}.
  nlohmann::json control(const std::string& action, const nlohmann::json& body);
  // The last one-time code mailed to the address ("" when none).
  std::string last_code(const std::string& email) const;
  std::vector<nlohmann::json> mailbox() const;
  // The request log: {method, path, headers, body, bearer}, one per request so far.
  std::vector<nlohmann::json> requests() const;
  std::size_t request_count() const { return requests().size(); }
  // The service stops answering (the port closes).
  void stop() { server_.stop(); }

 private:
  TempDir dir_;
  BackgroundProcess server_;
  std::string url_;
  std::string issuer_;
};

}  // namespace tarvo::test
