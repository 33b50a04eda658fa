#pragma once
// Every change of the signer roster becomes one signed commit of `.tarvo-signers.json`. The
// roster rules themselves live with the roster updates; this module orders the steps, applies
// the branch rule and picks the message and author. Rights are the commands' business.
//
// Each operation holds the roster update lock across its change and its commit, so two roster
// commits of this process never interleave. Each works in the command's repository (the roster
// it read for the identity check names the author).

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/roster/roster.hpp"
#include "trust/roster/roster_views.hpp"
#include "trust/signing/ssh_key.hpp"

namespace tarvo::core {

// Enrols the device key under the name (admin in an empty roster, else reader; an existing
// entry is answered unchanged) and commits the roster as "Set up signer <name>", authored by
// the name, on whatever branch HEAD names. An unchanged roster makes no commit.
Result<SignerView> commit_new_signer(RepoSession& session, std::string_view name, const DeviceKey& key,
                                     const TrustedIssuers& issuers = built_in_trusted_issuers());

// commit_new_signer with this device's key.
Result<SignerView> setup_signer_identity(RepoSession& session, std::string_view name, DeviceKeyring& keyring,
                                         const TrustedIssuers& issuers = built_in_trusted_issuers());

// The operations below require HEAD on main or master (`not_on_released_branch`, the roster
// untouched) and are authored by this device's signer name as released, else "tarvo" (the
// trusted member: the member's name).

// Ends (not for cause: `valid_until`) or revokes (`revoked_at`) the keys of every entry with
// the e-mail from the date; "Offboard <name>" or "Revoke <name>'s keys from <date>". False, with
// no commit, when no entry changed.
Result<bool> commit_offboarding(RepoSession& session, std::string_view email, std::string_view name,
                                std::string_view effective_date, bool for_cause, DeviceKeyring& keyring);

// Gives the person of the key the role text as given: every entry of the key and every current
// entry under its e-mail (one person's devices share one role); "Set a signer's role to <role>".
// False, with no commit, for a key that no entry holds or a text that does not parse; the same
// role again makes no commit either.
Result<bool> commit_signer_role(RepoSession& session, std::string_view public_key_text, std::string_view role,
                                DeviceKeyring& keyring);

// An administrator re-admits a returning person under a new key: one entry for the key with the
// name, e-mail and role; the person's ended or revoked entries stay as they are. "Re-admit
// <name>" (an ended entry of the key itself is renewed in that role). `key_revoked` when the
// roster already holds the key revoked, `signing_failed` for a key text that does not parse.
// False, with no commit, when the key's entry already stands as given. The name's check is the
// command's.
Result<bool> commit_readmitted_signer(RepoSession& session, std::string_view public_key_text, std::string_view name,
                                      std::string_view email, std::string_view role, DeviceKeyring& keyring);

// Puts the account's e-mail and attestation on this device's entry; "Attach account identity".
Result<bool> commit_account_attestation(RepoSession& session, std::string_view email,
                                        const IdentityAttestation& attestation, DeviceKeyring& keyring,
                                        const TrustedIssuers& issuers = built_in_trusted_issuers());

// Adds this device's key as an attested signer, or renews its entry; "Add <name> to the trust
// list", authored by the member name.
Result<bool> commit_trusted_member(RepoSession& session, std::string_view name, std::string_view role,
                                   std::string_view email, const IdentityAttestation& attestation,
                                   std::string_view valid_from, DeviceKeyring& keyring,
                                   const TrustedIssuers& issuers = built_in_trusted_issuers());

// commit_trusted_member, kept only when the chain of main counts it: a commit the chain would
// refuse is taken back (main and the working folder back where they were, HEAD on main) and
// answered `refused`. `unchanged` when nothing needed committing.
enum class MemberEntry : std::uint8_t { unchanged, counted, refused };
Result<MemberEntry> commit_counted_member(RepoSession& session, std::string_view name, std::string_view role,
                                          std::string_view email, const IdentityAttestation& attestation,
                                          std::string_view valid_from, DeviceKeyring& keyring,
                                          const TrustedIssuers& issuers = built_in_trusted_issuers());

}  // namespace tarvo::core
