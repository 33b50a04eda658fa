#pragma once
// The company's shared repository credential at the account service: stored (and this device
// connected with it), its status read, removed. put_shared_credential and
// fetch_shared_credential_status check no rights: the callers do (the commands here, the
// hosting provider's team-token commands).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/account_client.hpp"
#include "frame/dispatcher.hpp"

namespace tarvo::app {

// The hosting provider's facts of a team token, sent whole or not at all.
struct ProviderTokenInfo {
  std::string provider;
  std::int64_t token_id = 0;
  std::string expires_at;
};

// PUT /v1/companies/repo-credential with the url and user name trimmed and the secret as given.
// Nothing local changes.
AccountResult<void> send_shared_credential(const std::filesystem::path& repo, const core::AccountSession& session,
                                           std::string_view url, std::string_view username, std::string_view secret,
                                           const std::optional<ProviderTokenInfo>& provider);

// This device connected with a credential: `origin` and the stored credential with the url and
// user name trimmed (the core's code when that fails), then config.json (remote_credential_set,
// remote_username; a failed write is ignored).
AccountResult<void> connect_this_device(const AppContext& app, const std::filesystem::path& repo, std::string_view url,
                                        std::string_view username, std::string_view secret);

// send_shared_credential with the stored session, then connect_this_device. When the second
// step fails the service keeps the new record.
AccountResult<void> put_shared_credential(const AppContext& app, const std::filesystem::path& repo, std::string_view url,
                                          std::string_view username, std::string_view secret,
                                          const std::optional<ProviderTokenInfo>& provider);

// Whether two remote addresses name the same repository: both https, the same host and port
// (the host's letter case aside) and the same path (a trailing "/" and one ".git" aside). The
// user name of either address plays no part; an address that does not read is the same as none.
bool names_same_remote(std::string_view a, std::string_view b);

// A credential the account service hands out to replace the stored one is taken only for the
// remote this repository already works with: none when it is, else the code to answer
// (`renewal_other_remote`, or the core's code when `origin` cannot be read). Nothing changes.
std::optional<std::string> check_renewal_remote(const std::filesystem::path& repo, std::string_view delivered_url);

// GET /v1/companies/repo-credential/status.
AccountResult<core::SharedCredentialStatus> fetch_shared_credential_status(const AppContext& app,
                                                                         const std::filesystem::path& repo);

}  // namespace tarvo::app
