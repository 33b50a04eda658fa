#pragma once
// An invitation's role, applied by an administrator's device. A device that joins writes the
// role its invitation gives into its own entry, and the chain counts that entry as "reader"
// until an admin signs its role. The admin's device does that by itself once the account
// service lists the member with that role: one signed roster commit that gives each waiting
// entry the listed role, and "reader" to every waiting entry the service does not vouch for.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

// A member as the account service lists them.
struct ListedMember {
  std::string email;
  std::string role;
  bool active = false;
};

// A waiting entry and the role the admin's device signed for it.
struct ConfirmedRole {
  std::string name;
  std::string role;

  bool operator==(const ConfirmedRole&) const = default;
};

// Whether this device's key is an admin of the trusted roster of main and an entry there waits
// for an admin to sign its role: only then is the account service asked. The keyring's errors,
// `git_failed`.
Result<bool> roles_wait_for_this_admin(const std::filesystem::path& repo, DeviceKeyring& keyring,
                                       const TrustedIssuers& issuers = built_in_trusted_issuers());

// What an admin's device signed for the waiting entries: whether it made a commit (it goes to
// the company then, whatever it raised), and the entries it raised above reader.
struct RoleDecisions {
  bool committed = false;
  std::vector<ConfirmedRole> raised;
};

// Signs, on main (HEAD must be on it; otherwise nothing is done), the roles of the waiting
// entries, naming each key and the role it gets: the role the service lists for the entry's
// attested e-mail while that member is active, never above "approver" (an admin is made by an
// admin's own hand), else "reader". A waiting further device of a person whose entry counts
// (the same attested e-mail and name) gets that person's role instead, while the member is
// active. A waiting entry without an attestation that checks out is written down to reader. Nothing is committed when this device is no admin or nothing waits.
// The keyring's errors, `git_failed`, the roster file's errors.
Result<RoleDecisions> confirm_listed_roles(const std::filesystem::path& repo, const std::vector<ListedMember>& members,
                                           DeviceKeyring& keyring,
                                           const TrustedIssuers& issuers = built_in_trusted_issuers());

// The administrator's own confirmation from the people page: the one waiting entry of the key
// (its fingerprint), in the role it wrote, named in an empty signed commit on main. Nothing is
// committed when no entry of that key waits in that role (the page's listing was out of date)
// or this device is no admin. `not_on_released_branch`, the keyring's errors, `git_failed`.
Result<RoleDecisions> confirm_waiting_role(const std::filesystem::path& repo, std::string_view fingerprint,
                                           std::string_view role, DeviceKeyring& keyring,
                                           const TrustedIssuers& issuers = built_in_trusted_issuers());

}  // namespace tarvo::core
