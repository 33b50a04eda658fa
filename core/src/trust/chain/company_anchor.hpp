#pragma once
// What a new device checks before it takes a company's history as its own: the git token that
// let it clone proves nothing about the history, since anyone holding it can push another one.

#include <git2.h>

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "trust/roster/attestation.hpp"

namespace tarvo::core {

// Whether the main branch's history is the company's: its first commit is this repository's
// anchor, the trusted settings are bound to `company_id`, and a commit the chain accepted was
// signed by a key whose trusted roster entry is an admin with an attestation of the account
// service for that company. A copied entry carries the attestation but not the key: no commit
// of a history made elsewhere carries that admin's signature. `git_failed`.
Result<bool> history_vouched_for_company(git_repository* repo, std::string_view company_id,
                                         const TrustedIssuers& issuers = built_in_trusted_issuers());
Result<bool> history_vouched_for_company(const std::filesystem::path& folder, std::string_view company_id,
                                         const TrustedIssuers& issuers = built_in_trusted_issuers());

}  // namespace tarvo::core
