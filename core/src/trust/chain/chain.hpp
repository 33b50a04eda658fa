#pragma once
// The signed chain of the main branch: every commit reachable from a tip, after the
// repository's first commit, passes the chain rule (chain_rule.hpp) against its first parent.
// A roster, a company file, a comment or a release counts only as far as such a chain reaches.
//
// The first commit is the anchor. The device remembers it per repository (`tarvo/anchor` in
// the git folder) at the first check, and a history with another first commit never holds
// afterwards. Verdicts are derived data under `tarvo/chain/` in the git folder, one file per
// tip commit named after its id, carrying the id, the anchor, the trusted issuers' digest and a
// checksum; `tarvo/chain/last` names the latest tip that held. A check starts from that tip
// (everything it reaches holds), so a sync with nothing new and a command on an unchanged main
// cost one small file read; a clone checks its whole history once, writing a few files whatever
// its length. Deleting the folder changes no verdict, only the time (and the anchor is then
// taken again from the history at hand).

#include <git2.h>

#include <optional>
#include <string>

#include "base/error.hpp"
#include "trust/roster/attestation.hpp"

namespace tarvo::core {

// The first commit of a history that does not hold, and why.
struct ChainBreak {
  std::string commit;  // 40 lower-case hexadecimal digits
  std::string reason;  // a short English sentence

  bool operator==(const ChainBreak&) const = default;
};

struct ChainVerdict {
  std::optional<ChainBreak> broken;

  bool holds() const { return !broken; }
  // "<commit>: <reason>", for an error's detail or a report.
  std::string detail() const;
  bool operator==(const ChainVerdict&) const = default;
};

// The chain up to `tip`. `git_failed` when objects cannot be read.
Result<ChainVerdict> check_chain(git_repository* repo, const git_oid& tip,
                                 const TrustedIssuers& issuers = built_in_trusted_issuers());

// The chain of the main branch as it stands; a repository without a main branch (or with an
// unborn one) holds trivially.
Result<ChainVerdict> check_main_chain(git_repository* repo, const TrustedIssuers& issuers = built_in_trusted_issuers());

// How far the main branch can be believed: its tip when the chain holds, else the first parent
// of the first commit that breaks it (everything that commit reaches was judged before it and
// held). No commit when there is no main branch, an unborn one, or a break at a first commit.
struct TrustedMain {
  std::optional<git_oid> commit;
  ChainVerdict verdict;  // of the main branch's tip
};
Result<TrustedMain> trusted_main(git_repository* repo, const TrustedIssuers& issuers = built_in_trusted_issuers());

}  // namespace tarvo::core
