#pragma once
// The testing driver's settings (tarvo-invoke-testing only; the program and tarvo-invoke have
// none of this): a CA to trust, the address of a fake account service on the loopback interface,
// and records to put into the throwaway credential store before the first request. One JSON file:
//
//   {"ca_file": PATH, "account_service": URL, "git_credential": {"username": …, "token": …},
//    "account_session": {"token": …, "email": …, "name": …},
//    "network_limits_ms": {"connect": N, "idle": N, "operation": N},
//    "trusted_issuer_keys": [KEY, …], "browser_wait_ms": N, "browser": [PROGRAM, ARG, …],
//    "gitlab_host": HOST, "oauth_wait_ms": N, "dns": {"servers": "127.0.0.1:PORT", "timeout_ms": N}}
//
// "browser" is the system browser of this run: the address to open is appended to its
// arguments (scripts/browser-press launches headless Chromium and presses the page's button);
// "gitlab_host" stands for the public GitLab instance (a fake one on the loopback interface);
// "dns" replaces the system's DNS servers (a responder on the loopback interface) and the
// time-out of each attempt.
//
// Every member is optional.

#include <filesystem>
#include <string>
#include <vector>

#include "features/accounts/session_store.hpp"
#include "features/remote/credential.hpp"

namespace tarvo::app {

// False, with a line on standard error, when the file does not read or a record cannot be stored.
bool apply_test_settings(const std::filesystem::path& file, core::RemoteCredentials& credentials,
                         core::AccountRecords& records);

// The "browser" member's program and arguments; empty when there is none.
std::vector<std::string> test_browser_command(const std::filesystem::path& file);

}  // namespace tarvo::app
