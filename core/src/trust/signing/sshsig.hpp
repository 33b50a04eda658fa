#pragma once
// SSH signatures in the format of OpenSSH's PROTOCOL.sshsig: making the armoured text,
// reading it, verifying it over a message for a namespace. OpenSSH's `ssh-keygen -Y verify`
// accepts what we make, and git accepts signed commits as SSH-signed commits.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "trust/signing/ssh_key.hpp"

namespace tarvo::core {

inline constexpr std::string_view kApprovalNamespace = "tarvo.approval.v1";
inline constexpr std::string_view kReleaseNamespace = "tarvo.release.v1";
inline constexpr std::string_view kGitNamespace = "git";

// A signature blob as read from its armour.
struct SshSignature {
  std::uint32_t version = 1;
  PublicKey public_key;  // the signer's key, empty comment
  std::string signature_namespace;
  std::string reserved;
  std::string hash_algorithm;  // "sha256" or "sha512"
  std::array<unsigned char, 64> signature{};
};

// The armoured SSH signature of the message bytes (unchanged, nothing normalised) in the
// namespace, hash algorithm sha512: lines of 70 characters, LF line ends, a LF after the end
// line. An empty namespace: `signing_failed`.
Result<std::string> sign_message(const DeviceKey& key, std::string_view signature_namespace, std::string_view message);

// `sign_message` in the namespace "git" over the exact commit text.
Result<std::string> sign_commit_buffer(const DeviceKey& key, std::string_view commit_text);

// The signature inside an armoured text; none when the text is not exactly one readable
// SSH signature (label, line widths, magic, version 1 or lower, an Ed25519 key and signature,
// hash sha256 or sha512, nothing trailing).
std::optional<SshSignature> read_signature(std::string_view armoured);

// The key stored in the signature, with an empty comment.
PublicKey signature_public_key(const SshSignature& signature);

// Valid exactly when the key is the signature's key, the namespace equals the signature's
// byte for byte and the Ed25519 signature verifies (strictly) over the signed-data blob made
// from the signature's namespace, reserved field, hash algorithm and the message's hash.
bool verify_signature(const PublicKey& key, std::string_view signature_namespace, std::string_view message,
                      const SshSignature& signature);

}  // namespace tarvo::core
