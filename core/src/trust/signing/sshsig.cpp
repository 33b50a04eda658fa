#include "trust/signing/sshsig.hpp"

#include <sodium.h>

#include <cstring>

#include "trust/signing/armour.hpp"
#include "trust/signing/ssh_wire.hpp"
#include "base/sha.hpp"

namespace tarvo::core {

namespace {

constexpr std::string_view kSignatureLabel = "SSH SIGNATURE";
constexpr std::string_view kMagic = "SSHSIG";
constexpr std::uint32_t kVersion = 1;
constexpr std::string_view kSha512 = "sha512";
constexpr std::string_view kSha256 = "sha256";

std::string_view as_text(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The message hash under the named algorithm; none for any other name.
std::optional<std::string> message_hash(std::string_view algorithm, std::string_view message) {
  if (algorithm == kSha512) {
    const auto digest = sha512(message);
    return std::string(as_text(digest));
  }
  if (algorithm == kSha256) {
    const auto digest = sha256(message);
    return std::string(as_text(digest));
  }
  return std::nullopt;
}

// What the key signs: magic, namespace, reserved, hash algorithm, hash of the message.
std::string signed_data(std::string_view signature_namespace, std::string_view reserved, std::string_view algorithm,
                        std::string_view hash) {
  detail::WireWriter out;
  out.raw(kMagic);
  out.string(signature_namespace);
  out.string(reserved);
  out.string(algorithm);
  out.string(hash);
  return out.take();
}

}  // namespace

Result<std::string> sign_message(const DeviceKey& key, std::string_view signature_namespace, std::string_view message) {
  if (signature_namespace.empty()) return fail(CoreErrorCode::signing_failed, "empty signature namespace");
  const std::string hash = *message_hash(kSha512, message);
  const auto raw = key.sign(signed_data(signature_namespace, {}, kSha512, hash));

  detail::WireWriter proper;
  proper.string(kEd25519Algorithm);
  proper.string(std::span<const unsigned char>(raw));

  detail::WireWriter blob;
  blob.raw(kMagic);
  blob.u32(kVersion);
  blob.string(key.public_key().blob());
  blob.string(signature_namespace);
  blob.string(std::string_view());  // reserved
  blob.string(kSha512);
  blob.string(proper.bytes());
  return detail::armour(kSignatureLabel, blob.bytes());
}

Result<std::string> sign_commit_buffer(const DeviceKey& key, std::string_view commit_text) {
  return sign_message(key, kGitNamespace, commit_text);
}

Result<std::string> DeviceKey::sign_commit(std::string_view commit_text) const {
  return sign_commit_buffer(*this, commit_text);
}

std::optional<SshSignature> read_signature(std::string_view armoured) {
  auto blob = detail::dearmour(kSignatureLabel, armoured);
  if (!blob) return std::nullopt;

  detail::WireReader in(blob->view());
  auto magic = in.raw(kMagic.size());
  auto version = in.u32();
  if (!magic || *magic != kMagic || !version || *version > kVersion) return std::nullopt;
  auto key_blob = in.string();
  auto signature_namespace = in.string();
  auto reserved = in.string();
  auto algorithm = in.string();
  auto proper = in.string();
  if (!key_blob || !signature_namespace || !reserved || !algorithm || !proper || !in.empty()) return std::nullopt;
  if (*algorithm != kSha512 && *algorithm != kSha256) return std::nullopt;
  auto key = public_key_from_blob(*key_blob);
  if (!key) return std::nullopt;

  detail::WireReader sig(*proper);
  auto sig_algorithm = sig.string();
  auto sig_bytes = sig.string();
  if (!sig_algorithm || *sig_algorithm != kEd25519Algorithm || !sig_bytes || sig_bytes->size() != 64 || !sig.empty()) {
    return std::nullopt;
  }

  SshSignature out;
  out.version = *version;
  out.public_key = std::move(*key);
  out.signature_namespace = std::string(*signature_namespace);
  out.reserved = std::string(*reserved);
  out.hash_algorithm = std::string(*algorithm);
  std::memcpy(out.signature.data(), sig_bytes->data(), 64);
  return out;
}

PublicKey signature_public_key(const SshSignature& signature) {
  PublicKey key = signature.public_key;
  key.comment.clear();
  return key;
}

bool verify_signature(const PublicKey& key, std::string_view signature_namespace, std::string_view message,
                      const SshSignature& signature) {
  if (!same_public_key(key, signature.public_key)) return false;
  if (signature_namespace != signature.signature_namespace) return false;
  auto hash = message_hash(signature.hash_algorithm, message);
  if (!hash) return false;
  const std::string data =
      signed_data(signature.signature_namespace, signature.reserved, signature.hash_algorithm, *hash);
  ensure_sodium_initialised();
  return crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.ed25519.data()) == 0;
}

}  // namespace tarvo::core
