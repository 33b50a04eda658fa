#pragma once
// The RFC 7468-style armour that OpenSSH writes around private keys and SSH signatures:
// "-----BEGIN <label>-----", padded base64 in lines of 70 characters, "-----END <label>-----",
// every line ending with one LF.

#include <optional>
#include <string>
#include <string_view>

#include "trust/signing/secret.hpp"

namespace tarvo::core::detail {

inline constexpr std::size_t kArmourLineWidth = 70;

// The armoured text of `blob`. The result and every buffer on the way are sized once, so a
// secret blob leaves no stray copy behind; the caller wipes the result when it is secret.
std::string armour(std::string_view label, std::string_view blob);

// The blob inside an armour of `label`: the begin line first, base64 lines of exactly 70
// characters (the last 1 to 70), the end line, then at most one line end. Lines may end with
// LF or CR LF. None for anything else, padding and alphabet checked strictly.
std::optional<SecretString> dearmour(std::string_view label, std::string_view text);

}  // namespace tarvo::core::detail
