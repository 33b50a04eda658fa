#pragma once
// The testing driver's settings (tarvo-invoke-testing only; the program and tarvo-invoke have
// none of this): a CA to trust, the address of a fake account service on the loopback interface,
// and records to put into the throwaway credential store before the first request. One JSON file:
//
//   {"ca_file": PATH, "account_service": URL, "git_credential": {"username": …, "token": …},
//    "account_session": {"token": …, "email": …, "name": …},
//    "network_limits_ms": {"connect": N, "idle": N, "operation": N},
//    "gitlab_host": HOST, "oauth_wait_ms": N,
//    "browser": {"program": PATH, "args": [...], "output": PATH}}
//
// "gitlab_host" stands for the public GitLab instance (a fake one on the loopback interface);
// "browser" is the program that opens web addresses (a headless browser), the address last.
//
// Every member is optional.

#include <filesystem>
#include <memory>

#include "features/accounts/session_store.hpp"
#include "features/remote/credential.hpp"
#include "url_opener.hpp"

namespace tarvo::app {

// False, with a line on standard error, when the file does not read or a record cannot be stored.
// `browser` receives the opener that "browser" names.
bool apply_test_settings(const std::filesystem::path& file, core::RemoteCredentials& credentials,
                         core::AccountRecords& records, std::unique_ptr<UrlOpener>& browser);

}  // namespace tarvo::app
