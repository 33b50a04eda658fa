/*
 * Reads, writes, checks and makes release signatures in the minisign format. The parsers split a
 * text into lines, decode the base64 ones and test sizes before copying fixed byte ranges into
 * plain structs; the format functions build the same layout back. Verification has two independent
 * halves: one covers the trusted comment together with the file signature, the other covers the
 * file through a digest that Prehash builds piece by piece. Signing makes the file signature
 * first, because the second signature covers its bytes.
 */
#include "update/release_signature.hpp"

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/sha.hpp"
#include "update/update_failure.hpp"

namespace tarvo::app::update {
namespace {

// The prefixes include the trailing space, so a line without it is refused and the remainder is
// exactly the comment text.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// The two tags differ only in the case of the second letter: "Ed" marks a key, "ED" a signature
// over a prehash, so the comparisons must stay case-sensitive.
constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
// A comment line longer than this is no signature file of ours.
constexpr std::size_t kCommentLimit = 1024;

// The file's lines, each without its line end ("\n", or "\r\n" of an edited file).
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b":
  // a final line end adds no empty line, while an empty line in the middle is kept, so line
  // positions stay true.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A last line without a line end has been pushed whole by now; going on would compute npos +
    // 1, which wraps to 0, and never finish.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The caller must pass at least N bytes, as nothing is checked here; the parsers compare the
// decoded size first. Extra bytes are ignored.
template <std::size_t N>
void copy_into(std::array<unsigned char, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

// Walks from the last byte to the first, so the bytes 01 02 03 04 05 06 07 08 print as
// 0807060504030201. The decrement sits in the condition because an unsigned index cannot go below
// zero.
std::string key_id_text(const KeyId& id) {
  std::string out;
  for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

AppResult<ReleasePublicKey> parse_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return malformed("not a public key file");
  // The decoded line must be exactly 42 bytes: 2 of tag, 8 of key id, 32 of key. With the size
  // settled, the substr offsets 2 and 10 below are in range.
  const auto decoded = core::base64_decode(lines[1]);
  if (!decoded || decoded->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES ||
      std::string_view(*decoded).substr(0, 2) != kKeyAlgorithm) {
    return malformed("not an Ed25519 public key");
  }
  ReleasePublicKey key;
  copy_into(key.key_id, std::string_view(*decoded).substr(2, 8));
  copy_into(key.key, std::string_view(*decoded).substr(10));
  return key;
}

// Two layers of base64 are undone: the outer one gives the key file's text, and
// parse_public_key_file decodes that text's second line. The result holds copies, so the decoded
// text may go when this returns.
AppResult<ReleasePublicKey> parse_configured_public_key(std::string_view base64_text) {
  const auto file = core::base64_decode(base64_text);
  if (!file) return malformed("the configured public key is not base64");
  return parse_public_key_file(*file);
}

// The key id in the comment is for the reader only; parse_public_key_file takes the id from the
// encoded bytes and ignores the comment after its prefix.
std::string format_public_key_file(const ReleasePublicKey& key) {
  std::string raw(kKeyAlgorithm);
  raw += as_text(key.key_id.data(), key.key_id.size());
  raw += as_text(key.key.data(), key.key.size());
  return fmt::format("{}minisign public key {}\n{}\n", kUntrusted, key_id_text(key.key_id), core::base64_encode(raw));
}

AppResult<ReleaseSignature> parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  // The order of the lines is fixed, and lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return malformed("not a signature file");
  }
  const auto signature = core::base64_decode(lines[1]);
  // Exactly 74 bytes: 2 of tag, 8 of key id, 64 of signature.
  if (!signature || signature->size() != 2 + 8 + crypto_sign_BYTES) return malformed("not a signature file");
  // A signature made directly over the file's bytes carries another tag and could never pass
  // verify_prehashed, so it is refused here with its own message.
  if (std::string_view(*signature).substr(0, 2) != kPrehashedAlgorithm) {
    return malformed("the signature is not over the file's prehash");
  }
  const auto global = core::base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return malformed("not a signature file");
  // The prefix is cut off because the global signature covers only the text after it. A comment of
  // 1024 bytes is still accepted, 1025 is not.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  if (comment.size() > kCommentLimit) return malformed("the trusted comment is too long");
  ReleaseSignature out;
  copy_into(out.key_id, std::string_view(*signature).substr(2, 8));
  copy_into(out.signature, std::string_view(*signature).substr(10));
  out.trusted_comment = std::string(comment);
  copy_into(out.global_signature, *global);
  return out;
}

// Neither comment may contain a line break: it would shift the lines that parse_signature_file
// finds by position.
std::string format_signature_file(const ReleaseSignature& signature, std::string_view untrusted_comment) {
  std::string raw(kPrehashedAlgorithm);
  raw += as_text(signature.key_id.data(), signature.key_id.size());
  raw += as_text(signature.signature.data(), signature.signature.size());
  return fmt::format("{}{}\n{}\n{}{}\n{}\n", kUntrusted, untrusted_comment, core::base64_encode(raw), kTrusted,
                     signature.trusted_comment,
                     core::base64_encode(as_text(signature.global_signature.data(), signature.global_signature.size())));
}

// Proves that the key holder signed this comment together with this file signature. It says
// nothing about a file's contents; that takes verify_prehashed.
AppResult<void> verify_trusted_comment(const ReleaseSignature& signature, const ReleasePublicKey& key) {
  if (signature.key_id != key.key_id) return unverified("the signature was made with another key");
  // The order must match sign_prehashed: the 64 raw signature bytes, then the comment without its
  // prefix or line end.
  std::string signed_bytes(as_text(signature.signature.data(), signature.signature.size()));
  signed_bytes += signature.trusted_comment;
  core::ensure_sodium_initialised();
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_bytes.data()), signed_bytes.size(),
                                  key.key.data()) != 0) {
    return unverified("the trusted comment's signature does not verify");
  }
  return {};
}

Prehash::Prehash() {
  core::ensure_sodium_initialised();
  // No key is used, and the output length given here must equal the one passed in finish.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Prehash::update(std::string_view bytes) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Ends the hash: call it once, after the last update, and feed the object nothing afterwards.
std::array<unsigned char, crypto_generichash_BYTES_MAX> Prehash::finish() {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> out{};
  crypto_generichash_final(&state_, out.data(), out.size());
  return out;
}

AppResult<void> verify_prehashed(const ReleaseSignature& signature, const ReleasePublicKey& key,
                                 const std::array<unsigned char, crypto_generichash_BYTES_MAX>& prehash) {
  // The id is only a label that gives a clearer message for a wrong key; the Ed25519 check below
  // decides.
  if (signature.key_id != key.key_id) return unverified("the signature was made with another key");
  core::ensure_sodium_initialised();
  if (crypto_sign_verify_detached(signature.signature.data(), prehash.data(), prehash.size(), key.key.data()) != 0) {
    return unverified("the package's signature does not verify");
  }
  return {};
}

// The secret key must belong to the public key published under key_id; nothing here compares them.
ReleaseSignature sign_prehashed(const KeyId& key_id, const unsigned char* secret_key,
                                const std::array<unsigned char, crypto_generichash_BYTES_MAX>& prehash,
                                std::string_view trusted_comment) {
  core::ensure_sodium_initialised();
  ReleaseSignature out;
  out.key_id = key_id;
  out.trusted_comment = std::string(trusted_comment);
  crypto_sign_detached(out.signature.data(), nullptr, prehash.data(), prehash.size(), secret_key);
  // Must follow the first signing call, since the bytes it wrote are part of what the second one
  // signs.
  std::string signed_bytes(as_text(out.signature.data(), out.signature.size()));
  signed_bytes += out.trusted_comment;
  crypto_sign_detached(out.global_signature.data(), nullptr, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                       signed_bytes.size(), secret_key);
  return out;
}

}  // namespace tarvo::app::update
