#pragma once
// Ed25519 keys in OpenSSH's text forms: the one-line public key (RFC 8709 blob), the
// unencrypted private key of OpenSSH's PROTOCOL.key, fingerprints and key comparison.
//
// Only Ed25519 is read: the program creates and enrols nothing else, and a key of another
// algorithm simply does not parse.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/commit_signer.hpp"
#include "trust/signing/secret.hpp"

namespace tarvo::core {

inline constexpr std::string_view kEd25519Algorithm = "ssh-ed25519";

// A public key with the comment its text carried. Two keys are the same key when their
// blobs are equal; the comment never counts (see same_public_key).
struct PublicKey {
  std::array<unsigned char, 32> ed25519{};
  std::string comment;

  // The SSH wire encoding: string "ssh-ed25519", string <32 key bytes>.
  std::string blob() const;
};

// Reads one OpenSSH public-key line "ssh-ed25519 <base64 blob> [comment]". White space
// around the line is ignored; the line must not break. Answers none for any other text.
std::optional<PublicKey> parse_public_key(std::string_view text);

// A public key read from its SSH wire encoding; none unless it is exactly an Ed25519 blob.
std::optional<PublicKey> public_key_from_blob(std::string_view blob);

// "ssh-ed25519 <padded base64 blob>", then " <comment>" only when the comment is not empty.
std::string public_key_text(const PublicKey& key);

// OpenSSH's fingerprint form: "SHA256:" and the unpadded base64 of the SHA-256 of the blob.
std::string public_key_fingerprint(const PublicKey& key);

bool same_public_key(const PublicKey& a, const PublicKey& b);
// Both texts must parse (two equal texts that do not parse are not the same key).
bool same_public_key(std::string_view a, std::string_view b);

// Whether a roster entry's public-key text parses and is the given key.
bool key_text_has_key(std::string_view public_key_text, const PublicKey& key);
template <typename SignerT>
bool signer_has_key(const SignerT& signer, const PublicKey& key) {
  return key_text_has_key(signer.public_key, key);
}

// The device's Ed25519 key pair with its comment and the check integer of the OpenSSH
// format. Every copy owns its private bytes and wipes them when it goes away.
class DeviceKey : public CommitSigner {
 public:
  // Derives the key pair from a 32-byte seed (RFC 8032).
  DeviceKey(std::span<const unsigned char, 32> seed, std::string comment, std::uint32_t check);
  DeviceKey(const DeviceKey& other);
  DeviceKey& operator=(const DeviceKey& other);
  ~DeviceKey();

  // The public half, carrying the key's comment.
  const PublicKey& public_key() const { return public_; }
  const std::string& comment() const { return public_.comment; }
  std::uint32_t check() const { return check_; }

  // The 64-byte Ed25519 signature of `data`.
  std::array<unsigned char, 64> sign(std::string_view data) const;

  // The armoured SSH signature of a commit text in the namespace "git" (sign_commit_buffer).
  Result<std::string> sign_commit(std::string_view commit_text) const override;

  // Whether two copies hold the same private key (constant time).
  bool same_private_key(const DeviceKey& other) const;

 private:
  friend SecretString openssh_private_key_text(const DeviceKey& key);

  std::array<unsigned char, 64> secret_{};  // libsodium's form: seed, then the public key
  PublicKey public_;
  std::uint32_t check_ = 0;
};

// A new key from the OS random source: random seed and check integer, empty comment.
DeviceKey generate_device_key();

// The unencrypted OpenSSH private-key text of the key: cipher and KDF "none", one key, the
// base64 in lines of 70 characters, every line (the last included) ending with one LF.
SecretString openssh_private_key_text(const DeviceKey& key);

// Reads unencrypted OpenSSH private-key text holding exactly one Ed25519 key; nothing may
// follow the end line but one line end. Every failure is `signing_failed`; the detail never
// carries key material.
Result<DeviceKey> read_openssh_private_key(std::string_view text);

}  // namespace tarvo::core
