#pragma once
// The way back from a refused commit: one signed commit that puts every path refused commits
// changed back to its trusted content. The chain rule accepts it from any valid signer, so any
// device of the team can make it, and the team's main converges instead of staying apart.

#include <git2.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "trust/chain/chain.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/signing/ssh_key.hpp"

namespace tarvo::core {

inline constexpr std::string_view kRestoreMessage = "Put back refused changes\n";

// The commit on `tip` whose tree is `tip`'s with each displaced path of `verdict` (the verdict
// of `tip`) at its trusted side and the roster and company settings at their trusted blobs,
// signed by `key` under `author`; moves no reference. None when the tree already holds the
// trusted state or the history is none of this repository's. `git_failed`, signing failures.
Result<std::optional<git_oid>> write_restoring_commit(git_repository* repo, const git_oid& tip,
                                                      const ChainVerdict& verdict, std::string_view author,
                                                      const DeviceKey& key);

// The same for the main branch's tip, signed by this device's key under its trusted roster
// name, and answered only when the chain counts it (the device's entry may sign). None
// otherwise, or when nothing needs putting back. Moves no reference. The keyring's errors,
// `git_failed`.
Result<std::optional<git_oid>> restoring_commit_for_device(git_repository* repo, DeviceKeyring& keyring,
                                                           const TrustedIssuers& issuers = built_in_trusted_issuers());

// An admin's empty commit "Accept refused changes" on the main branch's tip naming `commits`
// (refused commits of main), signed by this device's key under its trusted roster name: what
// those commits changed in the roster, the company settings and the other admin-only files
// becomes trusted where main still holds it; the roles their roster changes write count. None
// when this device is no admin there, nothing is named, or the commit would take nothing over
// (only a release makes a changed document valid again). Moves no reference. The keyring's
// errors, `git_failed`.
Result<std::optional<git_oid>> accepting_commit_for_device(git_repository* repo, DeviceKeyring& keyring,
                                                           std::span<const std::string> commits,
                                                           const TrustedIssuers& issuers = built_in_trusted_issuers());

}  // namespace tarvo::core
