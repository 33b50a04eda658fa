#pragma once
// Whether a roster entry's signature counts: the entry that holds a key, its validity dates and
// its revocation, judged on the date a signature names.

#include <cstdint>
#include <string_view>

#include "trust/roster/roster.hpp"
#include "trust/signing/ssh_key.hpp"

namespace tarvo::core {

// Whether a signer's signature made at a time counts, judged on the UTC date of that time
// against the roster's dates (compared as text): on or after revoked_at is after revocation;
// before valid_from or after valid_until is outside validity. First and last day count.
enum class SignerValidity : std::uint8_t { valid, signed_after_revocation, signed_outside_validity };
SignerValidity check_signer_validity(const Signer& signer, std::int64_t signed_at);
// The same rule for a calendar date "YYYY-MM-DD".
SignerValidity check_signer_validity_on(const Signer& signer, std::string_view date);

// The first roster entry whose public-key text parses as the key; null when none does. Only
// this entry is judged, even when a later one holds the same key.
const Signer* first_signer_with_key(const Roster& roster, const PublicKey& key);

// Whether an entry of the roster that holds the key carries a revocation. Signing dates are the
// signer's own claim; the roster a release was made under is an order that a claim cannot
// change, so a key it revokes counts for nothing, whatever date its signature names.
bool key_revoked_in(const Roster& roster, const PublicKey& key);

}  // namespace tarvo::core
