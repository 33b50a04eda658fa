#pragma once
// Release signatures in the minisign file format: Ed25519 over the BLAKE2b-512 prehash of the
// file ("ED"), and a global signature over that signature and the trusted comment, so that
// the comment (which names the version and the file) cannot be changed either.
//
// Public key file:  "untrusted comment: ...\n" base64("Ed" | key id (8) | public key (32)) "\n"
// Signature file:   "untrusted comment: ...\n" base64("ED" | key id (8) | signature (64)) "\n"
//                   "trusted comment: <text>\n" base64(global signature (64)) "\n"
// The shell configuration holds the public key file as one base64 text.

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace tarvo::app::update {

using KeyId = std::array<unsigned char, 8>;

struct ReleasePublicKey {
  KeyId key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct ReleaseSignature {
  KeyId key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};         // over the file's prehash
  std::string trusted_comment;                                       // without "trusted comment: "
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};  // over signature | comment
};

// The key id as minisign prints it: the 8 bytes read as a little-endian number, 16 upper-case
// hex digits.
std::string key_id_text(const KeyId& id);

// The public key file's text, and the configuration's base64 form of it.
AppResult<ReleasePublicKey> parse_public_key_file(std::string_view text);
AppResult<ReleasePublicKey> parse_configured_public_key(std::string_view base64_text);
std::string format_public_key_file(const ReleasePublicKey& key);

AppResult<ReleaseSignature> parse_signature_file(std::string_view text);
std::string format_signature_file(const ReleaseSignature& signature, std::string_view untrusted_comment);

// Checks the key id and the global signature: the trusted comment is the key holder's.
AppResult<void> verify_trusted_comment(const ReleaseSignature& signature, const ReleasePublicKey& key);

// BLAKE2b-512 over a file fed in pieces.
class Prehash {
 public:
  Prehash();
  void update(std::string_view bytes);
  std::array<unsigned char, crypto_generichash_BYTES_MAX> finish();

 private:
  crypto_generichash_state state_;
};

// Checks the signature over a file's prehash (key id, then Ed25519).
AppResult<void> verify_prehashed(const ReleaseSignature& signature, const ReleasePublicKey& key,
                                 const std::array<unsigned char, crypto_generichash_BYTES_MAX>& prehash);

// Signs a prehash and a trusted comment with a secret key (64 bytes, libsodium's form).
ReleaseSignature sign_prehashed(const KeyId& key_id, const unsigned char* secret_key,
                                const std::array<unsigned char, crypto_generichash_BYTES_MAX>& prehash,
                                std::string_view trusted_comment);

}  // namespace tarvo::app::update
