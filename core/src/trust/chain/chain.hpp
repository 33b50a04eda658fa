#pragma once
// The signed chain of the main branch: every commit reachable from a tip, after the
// repository's first commit, is judged by the chain rule (chain_rule.hpp) against the trusted
// state its first parent left. A commit the rule refuses counts for nothing, and only that: the
// trusted roster and company settings keep their value for what it touched, and the paths it
// changed are remembered with their trusted content until a signed commit puts them back (or an
// administrator takes them over by signing them). Everything else keeps counting.
//
// The first commit is the anchor. The device remembers it per repository (`tarvo/anchor` in
// the git folder) at the first check, and a history with another first commit never counts
// afterwards. Verdicts are derived data under `tarvo/chain/` in the git folder, one file per
// tip commit named after its id, carrying the id, the anchor, the trusted issuers' digest and a
// checksum; `tarvo/chain/last` names the latest tip checked. A check starts from that tip, so a
// sync with nothing new and a command on an unchanged main cost one small file read; a clone
// checks its whole history once, writing a few files whatever its length. Deleting the folder
// changes no verdict, only the time (and the anchor is then taken again from the history at hand).

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "trust/chain/tree_changes.hpp"
#include "trust/chain/trusted_records.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/roster/roster.hpp"

namespace tarvo::core {

// A commit and why it does not count.
struct ChainBreak {
  std::string commit;  // 40 lower-case hexadecimal digits
  std::string reason;  // a short English sentence

  bool operator==(const ChainBreak&) const = default;
};

// A path that refused commits changed and no accepted commit set since, with its trusted side
// (none: the path does not exist in the trusted state).
struct DisplacedPath {
  std::string path;
  std::optional<TreeSide> trusted;

  bool operator==(const DisplacedPath& other) const;
};

// An accepted release commit whose tree is not what the trusted state held at it (a refused
// change stood in its tree): the roster the release stood on, and the company settings before it.
struct ReleaseRecords {
  std::string commit;
  TrustedRecords records;

  bool operator==(const ReleaseRecords&) const = default;
};

struct ChainVerdict {
  // The history is none of this repository's (another first commit): nothing in it counts.
  std::optional<ChainBreak> broken;
  // Commits the rule refused, oldest first.
  std::vector<ChainBreak> refused;
  TrustedRecords records;               // at the tip
  std::vector<DisplacedPath> displaced;  // at the tip, in path order
  std::vector<ReleaseRecords> releases;

  // Every commit counts.
  bool holds() const { return !broken && refused.empty(); }
  // The history is this repository's: what it trusts is what its accepted commits made.
  bool usable() const { return !broken; }
  // The foreign history, else the first refused commit.
  std::optional<ChainBreak> first_break() const;
  bool is_refused(std::string_view commit) const;
  const ReleaseRecords* release_records(std::string_view commit) const;
  // "<commit>: <reason>" of first_break, for an error's detail or a report.
  std::string detail() const;
  bool operator==(const ChainVerdict&) const = default;
};

// The chain up to `tip`. `git_failed` when objects cannot be read.
Result<ChainVerdict> check_chain(git_repository* repo, const git_oid& tip,
                                 const TrustedIssuers& issuers = built_in_trusted_issuers());

// The chain of the main branch as it stands; a repository without a main branch (or with an
// unborn one) holds trivially.
Result<ChainVerdict> check_main_chain(git_repository* repo, const TrustedIssuers& issuers = built_in_trusted_issuers());

// The trusted roster and company settings the records name, read from their blobs (the roster
// with the self-joined entries' roles as "reader"). No roster: an empty one; no company file:
// the defaults. `git_failed`, `release_invalid` for a blob that does not read.
Result<Roster> trusted_roster(git_repository* repo, const TrustedRecords& records);
// The same roster as its entries wrote it: a waiting entry keeps the role it wrote for itself.
Result<Roster> written_trusted_roster(git_repository* repo, const TrustedRecords& records);
Result<CompanySettings> trusted_company_settings(git_repository* repo, const TrustedRecords& records);

// How far the main branch can be believed: its tip when its history is this repository's (its
// refused commits count for nothing, see the verdict), else nothing.
struct TrustedMain {
  std::optional<git_oid> commit;
  ChainVerdict verdict;  // of the main branch's tip
};
Result<TrustedMain> trusted_main(git_repository* repo, const TrustedIssuers& issuers = built_in_trusted_issuers());

}  // namespace tarvo::core
