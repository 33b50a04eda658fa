#include "trust/signing/ssh_key.hpp"

#include <sodium.h>

#include <cstring>
#include <string>

#include "trust/signing/armour.hpp"
#include "trust/signing/ssh_wire.hpp"
#include "base/base64.hpp"
#include "base/sha.hpp"
#include "base/text.hpp"

namespace tarvo::core {

namespace {

constexpr std::string_view kPrivateKeyLabel = "OPENSSH PRIVATE KEY";
// "openssh-key-v1" with its terminating NUL.
constexpr std::string_view kPrivateKeyMagic{"openssh-key-v1\0", 15};
constexpr std::string_view kNone = "none";
// The cipher "none" pads the private section to blocks of 8 bytes.
constexpr std::size_t kPrivateBlockSize = 8;
constexpr std::size_t kBlobSize = 4 + kEd25519Algorithm.size() + 4 + 32;

std::span<const unsigned char> as_bytes(std::string_view bytes) {
  return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

bool is_field_space(char c) { return c == ' ' || c == '\t'; }

std::unexpected<Error> unreadable_key(std::string_view why) {
  return fail(CoreErrorCode::signing_failed, "OpenSSH private key: " + std::string(why));
}

}  // namespace

// ---- public keys ----------------------------------------------------------------------

std::string PublicKey::blob() const {
  detail::WireWriter out(kBlobSize);
  out.string(kEd25519Algorithm);
  out.string(std::span<const unsigned char>(ed25519));
  return out.take();
}

std::optional<PublicKey> public_key_from_blob(std::string_view blob) {
  detail::WireReader in(blob);
  auto algorithm = in.string();
  auto key = in.string();
  if (!algorithm || *algorithm != kEd25519Algorithm || !key || key->size() != 32 || !in.empty()) {
    return std::nullopt;
  }
  PublicKey out;
  std::memcpy(out.ed25519.data(), key->data(), 32);
  return out;
}

std::optional<PublicKey> parse_public_key(std::string_view text) {
  std::string_view line = trim_unicode_whitespace(text);
  if (line.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;

  auto take_field = [&line]() {
    std::size_t end = 0;
    while (end < line.size() && !is_field_space(line[end])) ++end;
    std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    while (!line.empty() && is_field_space(line.front())) line.remove_prefix(1);
    return field;
  };
  const std::string_view algorithm = take_field();
  const std::string_view base64 = take_field();
  if (algorithm != kEd25519Algorithm || base64.empty()) return std::nullopt;

  auto blob = base64_decode(base64, /*require_padding=*/true);
  if (!blob) return std::nullopt;
  auto key = public_key_from_blob(*blob);
  if (!key) return std::nullopt;
  key->comment = std::string(trim_unicode_whitespace(line));
  return key;
}

std::string public_key_text(const PublicKey& key) {
  std::string out(kEd25519Algorithm);
  out.push_back(' ');
  out += base64_encode(key.blob());
  if (!key.comment.empty()) {
    out.push_back(' ');
    out += key.comment;
  }
  return out;
}

std::string public_key_fingerprint(const PublicKey& key) {
  const auto digest = sha256(key.blob());
  return "SHA256:" + base64_encode_unpadded(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool same_public_key(const PublicKey& a, const PublicKey& b) { return a.ed25519 == b.ed25519; }

bool same_public_key(std::string_view a, std::string_view b) {
  auto key_a = parse_public_key(a);
  auto key_b = parse_public_key(b);
  return key_a && key_b && same_public_key(*key_a, *key_b);
}

bool key_text_has_key(std::string_view public_key_text, const PublicKey& key) {
  auto parsed = parse_public_key(public_key_text);
  return parsed && same_public_key(*parsed, key);
}

// ---- the device key pair --------------------------------------------------------------

DeviceKey::DeviceKey(std::span<const unsigned char, 32> seed, std::string comment, std::uint32_t check)
    : check_(check) {
  ensure_sodium_initialised();
  crypto_sign_seed_keypair(public_.ed25519.data(), secret_.data(), seed.data());
  public_.comment = std::move(comment);
}

DeviceKey::DeviceKey(const DeviceKey& other) : CommitSigner(other), secret_(other.secret_), public_(other.public_), check_(other.check_) {}

DeviceKey& DeviceKey::operator=(const DeviceKey& other) {
  if (this != &other) {
    secret_ = other.secret_;
    public_ = other.public_;
    check_ = other.check_;
  }
  return *this;
}

DeviceKey::~DeviceKey() { sodium_memzero(secret_.data(), secret_.size()); }

std::array<unsigned char, 64> DeviceKey::sign(std::string_view data) const {
  ensure_sodium_initialised();
  std::array<unsigned char, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       secret_.data());
  return signature;
}

bool DeviceKey::same_private_key(const DeviceKey& other) const {
  return sodium_memcmp(secret_.data(), other.secret_.data(), secret_.size()) == 0;
}

DeviceKey generate_device_key() {
  ensure_sodium_initialised();
  // libsodium's random source is the OS one (getrandom); it aborts rather than answer
  // predictable bytes, so there is no failure to report here.
  const std::uint32_t check = randombytes_random();
  std::array<unsigned char, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  DeviceKey key(seed, std::string(), check);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

// ---- OpenSSH private-key text ---------------------------------------------------------

SecretString openssh_private_key_text(const DeviceKey& key) {
  const std::string public_blob = key.public_key().blob();
  const std::size_t unpadded = 4 + 4 + (4 + kEd25519Algorithm.size()) + (4 + 32) + (4 + 64) + (4 + key.comment().size());
  const std::size_t padding = (kPrivateBlockSize - unpadded % kPrivateBlockSize) % kPrivateBlockSize;

  detail::WireWriter section(unpadded + padding);
  section.u32(key.check());
  section.u32(key.check());
  section.string(kEd25519Algorithm);
  section.string(std::span<const unsigned char>(key.public_key().ed25519));
  section.string(std::span<const unsigned char>(key.secret_));
  section.string(key.comment());
  for (std::size_t i = 1; i <= padding; ++i) section.bytes().push_back(static_cast<char>(i));
  SecretString private_section(section.take());

  detail::WireWriter blob(kPrivateKeyMagic.size() + 3 * 4 + 2 * kNone.size() + 4 + 4 + public_blob.size() + 4 +
                          private_section.view().size());
  blob.raw(kPrivateKeyMagic);
  blob.string(kNone);  // cipher
  blob.string(kNone);  // key-derivation function
  blob.string(std::string_view());  // KDF options
  blob.u32(1);
  blob.string(public_blob);
  blob.string(private_section.view());
  SecretString blob_bytes(blob.take());

  return SecretString(detail::armour(kPrivateKeyLabel, blob_bytes.view()));
}

Result<DeviceKey> read_openssh_private_key(std::string_view text) {
  auto blob = detail::dearmour(kPrivateKeyLabel, text);
  if (!blob) return unreadable_key("not an unencrypted OpenSSH private-key armour");

  detail::WireReader in(blob->view());
  auto magic = in.raw(kPrivateKeyMagic.size());
  if (!magic || *magic != kPrivateKeyMagic) return unreadable_key("bad magic");
  auto cipher = in.string();
  auto kdf = in.string();
  auto kdf_options = in.string();
  if (!cipher || *cipher != kNone || !kdf || *kdf != kNone || !kdf_options || !kdf_options->empty()) {
    return unreadable_key("encrypted or unknown cipher");
  }
  auto count = in.u32();
  if (!count || *count != 1) return unreadable_key("not exactly one key");
  auto public_blob = in.string();
  if (!public_blob) return unreadable_key("truncated");
  auto header_key = public_key_from_blob(*public_blob);
  if (!header_key) return unreadable_key("not an Ed25519 key");
  auto section = in.string();
  if (!section || !in.empty()) return unreadable_key("truncated or trailing data");
  if (section->size() % kPrivateBlockSize != 0) return unreadable_key("bad padding");

  detail::WireReader priv(*section);
  auto check1 = priv.u32();
  auto check2 = priv.u32();
  if (!check1 || !check2 || *check1 != *check2) return unreadable_key("check integers differ");
  auto algorithm = priv.string();
  auto public_bytes = priv.string();
  auto secret_bytes = priv.string();
  auto comment = priv.string();
  if (!algorithm || *algorithm != kEd25519Algorithm || !public_bytes || public_bytes->size() != 32 || !secret_bytes ||
      secret_bytes->size() != 64 || !comment) {
    return unreadable_key("bad private section");
  }
  // Padding is 1, 2, 3, ... up to the block size.
  const std::string_view padding = priv.rest();
  if (padding.size() >= kPrivateBlockSize) return unreadable_key("bad padding");
  for (std::size_t i = 0; i < padding.size(); ++i) {
    if (static_cast<unsigned char>(padding[i]) != i + 1) return unreadable_key("bad padding");
  }
  if (!is_valid_utf8(*comment)) return unreadable_key("comment is not UTF-8");

  DeviceKey key(as_bytes(secret_bytes->substr(0, 32)).first<32>(), std::string(*comment), *check1);
  // The stored halves must belong together: the public key derived from the seed, the one in
  // the private section and the one in the header.
  const auto& derived = key.public_key().ed25519;
  if (sodium_memcmp(derived.data(), public_bytes->data(), 32) != 0 ||
      sodium_memcmp(derived.data(), secret_bytes->data() + 32, 32) != 0 || !same_public_key(key.public_key(), *header_key)) {
    return unreadable_key("public and private halves do not match");
  }
  return key;
}

}  // namespace tarvo::core
