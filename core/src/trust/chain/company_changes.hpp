#pragma once
// Changes of the company settings: each one rewrites `.tarvo-company.json` in the working folder
// and commits that one file, signed, on the main branch. The whole-record save writes what
// it is given; the part edits (exclusions, domain tokens, domain verification) start from the
// working folder's file. Rights (identity, administrator role) are the commands' business.
// Each change works in the command's repository (the roster it read there names the author).
//
// In this process the changes run one at a time (`lock_company_updates`): a domain check on a
// worker thread and a save on the main thread must not lose each other's edit.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "base/error.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

inline constexpr std::string_view kDomainVerificationPrefix = "tarvo-domain-verification=";

// Held across every change's read, write and commit. Re-entrant: a part edit calls the save.
std::unique_lock<std::recursive_mutex> lock_company_updates();

// The commit message of a section word, compared byte for byte: "policy", "domains",
// "identity", "processes", "exclusions"; any other word or none "Update company settings".
std::string company_commit_message(std::optional<std::string_view> section);

// Writes the record in place of the file and commits it, authored by this device's signer name
// (else "tarvo"). HEAD must be on main or master before anything is written
// (`not_on_released_branch`). An unchanged file makes no commit and succeeds. Nothing is rolled
// back: a failed commit leaves the new file written.
Result<void> commit_company_settings(RepoSession& session, const CompanySettings& settings,
                                     std::optional<std::string_view> section, DeviceKeyring& keyring);

// Removes every exclusion of exactly this clause; the others keep their order. Answers how many
// were removed.
std::size_t drop_exclusions_for_clause(std::vector<Exclusion>& exclusions, std::string_view clause);

// Replaces every exclusion of the clause by one new entry at the end, decided by this device's
// signer (none without a roster entry) on the given date. Texts are stored as given.
Result<void> add_clause_exclusion(RepoSession& session, std::string_view clause, std::string_view justification,
                                  std::string_view decided_on, DeviceKeyring& keyring);

// Removes every exclusion of the clause; a clause without one succeeds at once, writing and
// committing nothing and checking no branch.
Result<void> remove_clause_exclusion(RepoSession& session, std::string_view clause, DeviceKeyring& keyring);

// Fills the buffer from a random source; a source that cannot deliver fails.
using RandomSource = std::function<Result<void>(std::span<unsigned char>)>;

// The operating system's random source (getrandom). `read_failed` when it cannot deliver.
Result<void> os_random_bytes(std::span<unsigned char> out);

// 16 random bytes as 32 lower-case hexadecimal digits. A failing source fails the token: there
// is never a fixed or partial one.
Result<std::string> new_domain_token(const RandomSource& random = os_random_bytes);

// The TXT record text to publish: the prefix followed directly by the token.
std::string domain_verification_text(std::string_view token);

// Sets the pending token of the first domain named exactly so (the verification date stays) and
// commits; a domain that is not listed changes nothing and succeeds.
Result<void> store_domain_token(RepoSession& session, std::string_view domain, std::string_view token,
                                DeviceKeyring& keyring);

// Sets the verification date of the first domain named exactly so, clears its token and
// commits; a domain that is not listed changes nothing and succeeds.
Result<void> mark_domain_verified(RepoSession& session, std::string_view domain, std::string_view verified_on,
                                  DeviceKeyring& keyring);

// Whether a TXT text is the expected text once white space and surrounding double quotes (a run
// as a whole, white space inside them too) are taken off. The prefix is case-sensitive.
bool txt_records_match_token(std::span<const std::string> texts, std::string_view token);

}  // namespace tarvo::core
