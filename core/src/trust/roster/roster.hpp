#pragma once
// The signer roster `.tarvo-signers.json`: the company's trust list of SSH public keys with
// the person's name, role and validity dates.
//
// Trust decisions read it as the signed chain of the main branch holds it (`main_branch_signers`
// in trust/chain/trusted_people.hpp), else the working folder's; updates read and rewrite the
// working folder's file and leave the commit to their callers. Nothing is cached: every read parses the file again.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/session.hpp"
#include "trust/signing/envelope.hpp"
#include "trust/signing/ssh_key.hpp"

namespace tarvo::core {

inline constexpr std::string_view kSignersFileName = ".tarvo-signers.json";

// The account service's statement that an e-mail address of a company holds a key.
using IdentityAttestation = SignedEnvelope;

// One roster entry. Dates are "YYYY-MM-DD" texts, stored as given and compared as text.
struct Signer {
  std::string name;
  std::string role;  // any text; see role_rank
  std::string public_key;  // OpenSSH public-key text, comment included when it has one
  std::optional<std::string> email;
  std::optional<IdentityAttestation> attestation;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_until;  // set by offboarding
  std::optional<std::string> revoked_at;   // set by revocation for cause

  bool operator==(const Signer&) const = default;
};

// In file order; lookups take the first entry whose key matches.
using Roster = std::vector<Signer>;

// --- Reading and writing ----------------------------------------------------------------

// The working folder's roster; empty when the file does not exist.
// `not_in_git_repo`, `read_failed`, `release_invalid` (an empty file included). Read anew on
// every call, in the same session too (updates start from it).
Result<Roster> read_signers_file(RepoSession& session);

// A roster text read elsewhere (e.g. as of a release tag); none when it is not a valid roster.
std::optional<Roster> parse_signers_json(std::string_view text);

// The same, with the reason of a refusal (`release_invalid`).
Result<Roster> parse_roster(std::string_view text);

// The working folder's root joined with the file name; the error of `repository_root`.
Result<std::filesystem::path> signers_file_path(const std::filesystem::path& repo_path);

// The file's bytes: two-space pretty JSON, optional keys left out when unset, "[]" when
// empty, no final line feed.
Result<std::string> write_signers_json(const Roster& roster);

// Serialises the roster and replaces the working folder's file with it (atomically).
// `not_in_git_repo`, `release_invalid`, `read_failed`.
Result<void> write_signers_file(RepoSession& session, const Roster& roster);

// Held by every update across its read and its write, so that two updates in this process (a
// role change on the main thread, an offboarding on the blocking pool) never lose one
// another's change. Re-entrant: one update may call another.
std::unique_lock<std::recursive_mutex> lock_roster_updates();

// --- Roles ------------------------------------------------------------------------------

// admin 4, approver 3, reviewer 2, author 1, anything else (reader included) 0; byte for byte.
std::uint32_t role_rank(std::string_view role);
// Exactly "admin" and "approver".
bool role_may_release(std::string_view role);
// Exactly "admin".
bool role_may_manage(std::string_view role);

// The role of the first entry whose key text parses as the given key.
std::optional<std::string> role_of_key(const Roster& roster, const PublicKey& key);

}  // namespace tarvo::core
