#pragma once
// A new QMS repository in an empty or missing folder: git initialised on `main`, an unsigned
// empty first commit, this device enrolled as the first signer (admin) and the company settings,
// each in a signed commit of its own.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/roster/roster_views.hpp"

namespace tarvo::core {

inline constexpr std::string_view kInitialCommitMessage = "Initialize QMS repository";

// Answers the new signer's view. The device key comes first, so a key failure leaves the disk
// alone; a path that is a file or a folder holding any entry is `folder_not_empty`. The company
// name is trimmed of white space, the signer name is used exactly as given. Nothing is rolled
// back after a later failure. `key_storage_failed`, `signing_failed`, `read_failed`,
// `git_failed`, and the roster and settings writers' errors.
Result<SignerView> init_qms_repository(const std::filesystem::path& folder, std::string_view company_name,
                                       std::string_view signer_name, DeviceKeyring& keyring,
                                       const TrustedIssuers& issuers = built_in_trusted_issuers());

}  // namespace tarvo::core
