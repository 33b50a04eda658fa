#include "test_settings.hpp"

#include <chrono>
#include <cstdio>
#include <optional>

#include "accounts/managed_folder.hpp"
#include "net/dns_txt.hpp"
#include "net/http_client.hpp"
#include "net/loopback.hpp"
#include "trust/roster/attestation.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "features/accounts/account_service.hpp"
#include "features/remote/transport.hpp"
#include "provider/gitlab_settings.hpp"

namespace tarvo::app {

bool apply_test_settings(const std::filesystem::path& file, core::RemoteCredentials& credentials,
                         core::AccountRecords& records) {
  auto refuse = [](const char* what) {
    std::fprintf(stderr, "tarvo-invoke-testing: test settings: %s\n", what);
    return false;
  };
  auto text = core::read_file_bytes(file);
  if (!text) return refuse("cannot read the file");
  auto parsed = core::parse_json_strict(*text);
  if (!parsed || !parsed->is_object()) return refuse("not a JSON object");
  const core::Json& settings = *parsed;
  try {
    if (settings.contains("ca_file")) {
      const std::string ca = settings["ca_file"].get<std::string>();
      if (!core::trust_test_certificate_authority(ca)) return refuse("libgit2 refused the CA file");
      trust_http_test_certificate_authority(ca);
    }
    if (settings.contains("account_service")) {
      core::set_account_service_addresses_for_tests(settings["account_service"].get<std::string>(),
                                                    std::string(core::kStagingAccountBase));
    }
    if (settings.contains("trusted_issuer_keys")) {
      for (const core::Json& key : settings["trusted_issuer_keys"]) core::add_trusted_issuer_for_tests(key.get<std::string>());
    }
    if (settings.contains("browser_wait_ms")) {
      set_browser_wait_limit_for_tests(std::chrono::milliseconds(settings["browser_wait_ms"].get<std::int64_t>()));
    }
    if (settings.contains("network_limits_ms")) {
      const core::Json& limits = settings["network_limits_ms"];
      core::NetworkLimits set;
      set.connect = std::chrono::milliseconds(limits.value("connect", set.connect.count()));
      set.idle = std::chrono::milliseconds(limits.value("idle", set.idle.count()));
      set.operation = std::chrono::milliseconds(limits.value("operation", set.operation.count()));
      core::set_network_limits(set);
    }
    if (settings.contains("data_home")) set_data_home_for_tests(settings["data_home"].get<std::string>());
    if (settings.contains("dns")) {
      const core::Json& dns = settings["dns"];
      std::optional<std::chrono::milliseconds> timeout;
      if (dns.contains("timeout_ms")) timeout = std::chrono::milliseconds(dns["timeout_ms"].get<std::int64_t>());
      set_dns_servers_for_tests(dns.value("servers", std::string()), timeout);
    }
    if (settings.contains("gitlab_host")) set_public_gitlab_host_for_tests(settings["gitlab_host"].get<std::string>());
    if (settings.contains("oauth_wait_ms")) {
      set_oauth_wait_limit_for_tests(std::chrono::milliseconds(settings["oauth_wait_ms"].get<std::int64_t>()));
    }
    if (settings.contains("git_credential")) {
      const core::Json& c = settings["git_credential"];
      if (!credentials.save(core::Credential(c["username"].get<std::string>(), c["token"].get<std::string>()))) {
        return refuse("cannot store the git credential");
      }
    }
    if (settings.contains("account_session")) {
      const core::Json& s = settings["account_session"];
      if (!records.save_account_session(core::AccountSession(s["token"].get<std::string>(), s["email"].get<std::string>(),
                                                             s["name"].get<std::string>()))) {
        return refuse("cannot store the account session");
      }
    }
  } catch (const std::exception&) {
    return refuse("a member has the wrong type");
  }
  return true;
}

std::vector<std::string> test_browser_command(const std::filesystem::path& file) {
  std::vector<std::string> argv;
  auto text = core::read_file_bytes(file);
  if (!text) return argv;
  auto parsed = core::parse_json_strict(*text);
  if (!parsed || !parsed->is_object() || !parsed->contains("browser") || !(*parsed)["browser"].is_array()) return argv;
  for (const core::Json& piece : (*parsed)["browser"]) {
    if (!piece.is_string()) return {};
    argv.push_back(piece.get<std::string>());
  }
  return argv;
}

}  // namespace tarvo::app
