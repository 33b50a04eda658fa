#pragma once
// The roster side of offboarding as the team sees it: judged on the company's `main` (a member
// who joined since this device's last sync has an entry only there), committed on this
// device, and sent to the company remote at once (made again on top of the remote's `main`
// when that moved meanwhile). A run cut short anywhere completes when it is run again.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "features/remote/credential.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

// Takes the company remote's `main` (a sync; a repository without a remote is judged as it
// stands) and answers whether the roster then holds an entry whose e-mail equals `email`,
// ASCII letters folded. The sync's errors, but not `no_remote`; the roster's read errors.
Result<bool> roster_knows_after_sync(const std::filesystem::path& repo_path, std::string_view email,
                                     RemoteCredentials& credentials, DeviceKeyring& keyring);

// Ends or revokes the entries of `email` with one signed commit on `main` (see
// commit_offboarding), or commits the roster file that a run cut short left written and
// uncommitted. Answers whether a commit was made. The caller holds the repository's lock.
Result<bool> commit_offboarding_to_the_end(const std::filesystem::path& repo_path, std::string_view email,
                                          std::string_view name, std::string_view effective, bool for_cause,
                                          DeviceKeyring& keyring);

// Sends the commit to the company remote with a sync (taking the repository's lock itself). A
// failed sync is only logged: the next one sends the commit.
void send_offboarding(const std::filesystem::path& repo_path, RemoteCredentials& credentials, DeviceKeyring& keyring);

// Whether the offboarding of `email` is on the company remote: the trusted roster of the
// remote's `main`, as the last sync saw it, gives every entry of that e-mail the date. A
// repository without a remote answers true (there is no company copy to reach). The chain's and
// the roster's read errors.
Result<bool> offboarding_on_remote(const std::filesystem::path& repo_path, std::string_view email,
                                   std::string_view effective, bool for_cause);

// The keys (as the roster writes them) whose end or revocation this device's `main` holds and
// the company remote's `main`, as the last sync saw it, does not yet: offboardings on their way,
// which the next sync sends. Empty without a remote.
Result<std::vector<std::string>> offboardings_on_the_way(const std::filesystem::path& repo_path);

}  // namespace tarvo::core
