#pragma once
// The people in force: the roster the signed chain of the main branch holds, and the look-ups of
// one key's entry in it with the company settings it is judged by.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/session.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/roster/roster.hpp"
#include "trust/roster/roster_views.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

// The roster in force: the one the signed chain of the main branch holds (a refused commit's
// changes do not count); the working folder's when that branch does not carry a roster file. `git_failed`, `release_invalid`, or the errors of
// `read_signers_file` when it falls back to it. Read once per command session.
Result<Roster> main_branch_signers(RepoSession& session);

// The view of the first released entry that holds the key; none for an unlisted key or a text
// that does not parse. The errors of `load_company_settings` and `main_branch_signers`.
Result<std::optional<SignerView>> signer_view_for_key(RepoSession& session, std::string_view public_key_text,
                                                      const TrustedIssuers& issuers = built_in_trusted_issuers());

// One view per entry of the released roster, in roster order.
Result<std::vector<SignerView>> list_signer_views(RepoSession& session,
                                                  const TrustedIssuers& issuers = built_in_trusted_issuers());

// This device's key and the name its released roster entry carries.
struct DeviceSigner {
  DeviceKey key;
  std::string name;
};

// None on any failure on the way (no key, settings, roster) and for an unlisted key.
std::optional<DeviceSigner> device_signer_view(RepoSession& session, DeviceKeyring& keyring,
                                               const TrustedIssuers& issuers = built_in_trusted_issuers());

// The name of the released roster entry that holds this device's public key, else the product
// word "tarvo". The errors of the keyring and of the roster look-up pass through. The roster
// the session read for the identity check serves.
Result<std::string> comment_author_name(RepoSession& session, DeviceKeyring& keyring);

}  // namespace tarvo::core
