#pragma once
// The refused commits of the main branch as the window names them: when, which files, signed by
// whom or unsigned, and whether this device may put their changes back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "git/session.hpp"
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

  bool operator==(const RefusedCommitView&) const = default;
};

// Oldest first; empty without a main branch or when every commit counts. `git_failed`.
Result<std::vector<RefusedCommitView>> refused_commit_views(RepoSession& session,
                                                            const TrustedIssuers& issuers = built_in_trusted_issuers());

}  // namespace tarvo::core
