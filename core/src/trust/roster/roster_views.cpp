// The row of one roster entry.

#include "trust/roster/roster_views.hpp"

namespace tarvo::core {

// Builds the front end's row from one entry: a key that does not parse leaves the fingerprint
// empty, the assurance is worked out anew on each call, and waiting_role stays unset here.
SignerView make_signer_view(const Signer& signer, const CompanySettings& settings, const TrustedIssuers& issuers) {
  SignerView view;
  view.name = signer.name;
  view.role = signer.role;
  if (auto key = parse_public_key(signer.public_key)) view.fingerprint = public_key_fingerprint(*key);
  view.public_key = signer.public_key;
  view.email = signer.email;
  view.assurance = assess_identity_assurance(signer, settings, issuers);
  view.valid_from = signer.valid_from;
  view.valid_until = signer.valid_until;
  view.revoked_at = signer.revoked_at;
  return view;
}

}  // namespace tarvo::core
