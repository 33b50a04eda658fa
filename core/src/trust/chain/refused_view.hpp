#pragma once
// The refused commits of the main branch as the window names them: when, which files, signed by
// whom or unsigned, and whether this device may put their changes back.

#include <git2.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "git/session.hpp"
#include "trust/chain/chain.hpp"
#include "trust/chain/role_confirmation.hpp"
#include "trust/roster/attestation.hpp"

namespace tarvo::core {

struct RefusedCommitView {
  std::string commit;                  // 40 lower-case hexadecimal digits
  std::string reason;                  // the chain's short English sentence
  std::int64_t committed_at = 0;       // the commit's own date (a claim), Unix seconds
  std::vector<std::string> files;      // the paths it changed, in path order
  bool is_signed = false;              // carries a signature that verifies
  std::optional<std::string> signer;   // the trusted roster's name for that key, when it has one
  std::optional<std::string> email;    // and that entry's e-mail
  bool local = false;                  // the company remote's main does not carry it (made here)
  bool outstanding = false;            // its changes still stand on main (not put back or taken over)
  // The people its roster change gives a role above reader that the trusted roster does not:
  // whom an administrator's accept of it would raise, and to what.
  std::vector<ConfirmedRole> roles;

  bool operator==(const RefusedCommitView&) const = default;
};

// Oldest first; empty without a main branch or when every commit counts. `git_failed`.
Result<std::vector<RefusedCommitView>> refused_commit_views(RepoSession& session,
                                                            const TrustedIssuers& issuers = built_in_trusted_issuers());

// The ids of the commits the verdict refused, oldest first (a release tag on one of them is no release).
std::vector<git_oid> refused_commit_ids(const ChainVerdict& verdict);

// The newest refused commit whose change still stands at one of `paths` (a displaced path it
// changed), named as above; none when no displaced path is among them. Costs nothing when the
// verdict refused nothing. `git_failed`.
Result<std::optional<RefusedCommitView>> refused_commit_changing(git_repository* repo, const ChainVerdict& verdict,
                                                                 std::span<const std::string> paths);
// The view of one refused commit of the verdict; none when the verdict did not refuse it.
Result<std::optional<RefusedCommitView>> refused_commit_view(git_repository* repo, const ChainVerdict& verdict,
                                                             std::string_view commit);

}  // namespace tarvo::core
