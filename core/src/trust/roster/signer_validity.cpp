// The entry that holds a key, and whether its signature counts on a date.

#include "trust/roster/signer_validity.hpp"

#include <algorithm>

#include "base/dates.hpp"

namespace tarvo::core {

const Signer* first_signer_with_key(const Roster& roster, const PublicKey& key) {
  auto it = std::find_if(roster.begin(), roster.end(), [&](const Signer& s) { return signer_has_key(s, key); });
  return it == roster.end() ? nullptr : &*it;
}

bool key_revoked_in(const Roster& roster, const PublicKey& key) {
  return std::any_of(roster.begin(), roster.end(),
                     [&](const Signer& s) { return s.revoked_at.has_value() && signer_has_key(s, key); });
}

SignerValidity check_signer_validity(const Signer& signer, std::int64_t signed_at) {
  return check_signer_validity_on(signer, date_from_unix_seconds(signed_at));
}

SignerValidity check_signer_validity_on(const Signer& signer, std::string_view date) {
  // Byte-wise text comparison of the stored dates, as the roster keeps them unparsed.
  if (signer.revoked_at && date >= *signer.revoked_at) return SignerValidity::signed_after_revocation;
  if (signer.valid_from && date < *signer.valid_from) return SignerValidity::signed_outside_validity;
  if (signer.valid_until && date > *signer.valid_until) return SignerValidity::signed_outside_validity;
  return SignerValidity::valid;
}

}  // namespace tarvo::core
