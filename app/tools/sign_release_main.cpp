// tarvo-sign-release: makes the release key and signs update packages.
//
//   tarvo-sign-release keygen --secret-key FILE --public-key FILE
//       a new Ed25519 release key; the secret key file is encrypted with a passphrase read
//       from the first line of standard input; prints the public key's configuration value
//   tarvo-sign-release sign --secret-key FILE --version VERSION PACKAGE [--manifest FILE]
//       signs PACKAGE (passphrase as above); writes PACKAGE.minisig and the update manifest
//       (standard output, or FILE)
//   tarvo-sign-release config-key --public-key FILE
//       prints the public key's configuration value (the base64 text of the file)
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/fs.hpp"
#include "base/sha.hpp"
#include "update/manifest.hpp"
#include "update/release_signature.hpp"
#include "update/semver.hpp"

namespace {

using namespace tarvo;
using namespace tarvo::app::update;

constexpr std::string_view kSecretMagic = "Ts";
constexpr std::size_t kSaltBytes = crypto_pwhash_SALTBYTES;
constexpr std::size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kPlainBytes = 8 + crypto_sign_SECRETKEYBYTES;

int fail(const std::string& text) {
  std::fprintf(stderr, "tarvo-sign-release: %s\n", text.c_str());
  return 1;
}

// Secret bytes that are wiped when they go.
struct Secret {
  std::vector<unsigned char> bytes;
  explicit Secret(std::size_t n) : bytes(n) {}
  ~Secret() { sodium_memzero(bytes.data(), bytes.size()); }
};

std::optional<std::string> read_passphrase() {
  std::string line;
  if (!std::getline(std::cin, line) || line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool derive(const std::string& passphrase, const unsigned char* salt, unsigned long long ops, std::size_t mem,
            unsigned char* key) {
  return crypto_pwhash(key, crypto_secretbox_KEYBYTES, passphrase.data(), passphrase.size(), salt, ops, mem,
                       crypto_pwhash_ALG_ARGON2ID13) == 0;
}

void put_le64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
std::uint64_t get_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::map<std::string, std::string> options(int argc, char** argv, int from, std::vector<std::string>& rest) {
  std::map<std::string, std::string> out;
  for (int i = from; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--") && i + 1 < argc) {
      out[arg.substr(2)] = argv[++i];
    } else {
      rest.push_back(arg);
    }
  }
  return out;
}

int keygen(const std::string& secret_path, const std::string& public_path) {
  const auto passphrase = read_passphrase();
  if (!passphrase) return fail("a passphrase is needed on the first line of standard input");
  ReleasePublicKey key;
  Secret plain(kPlainBytes);
  randombytes_buf(key.key_id.data(), key.key_id.size());
  std::memcpy(plain.bytes.data(), key.key_id.data(), 8);
  crypto_sign_keypair(key.key.data(), plain.bytes.data() + 8);

  unsigned char salt[kSaltBytes], nonce[kNonceBytes];
  randombytes_buf(salt, sizeof salt);
  randombytes_buf(nonce, sizeof nonce);
  const unsigned long long ops = crypto_pwhash_OPSLIMIT_MODERATE;
  const std::size_t mem = crypto_pwhash_MEMLIMIT_MODERATE;
  Secret box_key(crypto_secretbox_KEYBYTES);
  if (!derive(*passphrase, salt, ops, mem, box_key.bytes.data())) return fail("not enough memory for the key derivation");
  std::vector<unsigned char> sealed(kPlainBytes + crypto_secretbox_MACBYTES);
  crypto_secretbox_easy(sealed.data(), plain.bytes.data(), kPlainBytes, nonce, box_key.bytes.data());

  std::string raw(kSecretMagic);
  raw.append(reinterpret_cast<const char*>(salt), sizeof salt);
  put_le64(raw, ops);
  put_le64(raw, mem);
  raw.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
  raw.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
  const std::string secret_file = "untrusted comment: tarvo release secret key " + key_id_text(key.key_id) + "\n" +
                                  core::base64_encode(raw) + "\n";
  if (!core::write_file_atomic(secret_path, secret_file)) return fail("cannot write the secret key file");
  ::chmod(secret_path.c_str(), 0600);
  const std::string public_file = format_public_key_file(key);
  if (!core::write_file_atomic(public_path, public_file)) return fail("cannot write the public key file");
  std::printf("%s\n", core::base64_encode(public_file).c_str());
  return 0;
}

// The key id and the secret key, unsealed with the passphrase.
std::optional<std::string> unseal(const std::string& secret_path, Secret& plain) {
  auto file = core::read_file_bytes(secret_path);
  if (!file) return "cannot read the secret key file";
  const auto line_end = file->find('\n');
  if (line_end == std::string::npos) return "not a secret key file";
  std::string line = file->substr(line_end + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const auto raw = core::base64_decode(line);
  const std::size_t expected = 2 + kSaltBytes + 16 + kNonceBytes + kPlainBytes + crypto_secretbox_MACBYTES;
  if (!raw || raw->size() != expected || raw->substr(0, 2) != kSecretMagic) return "not a secret key file";
  const auto* p = reinterpret_cast<const unsigned char*>(raw->data()) + 2;
  const unsigned char* salt = p;
  const std::uint64_t ops = get_le64(p + kSaltBytes);
  const std::uint64_t mem = get_le64(p + kSaltBytes + 8);
  const unsigned char* nonce = p + kSaltBytes + 16;
  const unsigned char* sealed = nonce + kNonceBytes;
  if (ops > crypto_pwhash_OPSLIMIT_MAX || mem > (std::uint64_t{1} << 32)) return "not a secret key file";
  const auto passphrase = read_passphrase();
  if (!passphrase) return "a passphrase is needed on the first line of standard input";
  Secret box_key(crypto_secretbox_KEYBYTES);
  if (!derive(*passphrase, salt, ops, static_cast<std::size_t>(mem), box_key.bytes.data())) {
    return "not enough memory for the key derivation";
  }
  if (crypto_secretbox_open_easy(plain.bytes.data(), sealed, kPlainBytes + crypto_secretbox_MACBYTES, nonce,
                                 box_key.bytes.data()) != 0) {
    return "wrong passphrase, or a damaged secret key file";
  }
  return std::nullopt;
}

int sign(const std::string& secret_path, const std::string& version, const std::string& package,
         const std::optional<std::string>& manifest_path) {
  if (!parse_semantic_version(version)) return fail("the version is not a semantic version");
  const std::string file = std::filesystem::path(package).filename().string();
  if (!is_package_file_name(file)) return fail("the package's name must be a plain name ending in .tar.gz");
  auto bytes = core::read_file_bytes(package);
  if (!bytes) return fail("cannot read the package");
  Secret plain(kPlainBytes);
  if (auto refused = unseal(secret_path, plain)) return fail(*refused);
  KeyId key_id;
  std::memcpy(key_id.data(), plain.bytes.data(), 8);

  Prehash prehash;
  prehash.update(*bytes);
  const ReleaseSignature signature = sign_prehashed(key_id, plain.bytes.data() + 8, prehash.finish(),
                                                    release_trusted_comment(version, file, std::time(nullptr)));
  const std::string signature_file = format_signature_file(signature, "signature from tarvo release key " + key_id_text(key_id));
  if (!core::write_file_atomic(package + ".minisig", signature_file)) return fail("cannot write the signature file");
  nlohmann::ordered_json manifest = {{"version", version},
                                     {"file", file},
                                     {"size", bytes->size()},
                                     {"sha256", core::sha256_hex(*bytes)},
                                     {"signature", core::base64_encode(signature_file)}};
  const std::string text = manifest.dump(2) + "\n";
  if (manifest_path) {
    if (!core::write_file_atomic(*manifest_path, text)) return fail("cannot write the manifest");
  } else {
    std::fputs(text.c_str(), stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return fail("libsodium cannot start");
  const std::string usage =
      "usage: tarvo-sign-release keygen --secret-key FILE --public-key FILE\n"
      "       tarvo-sign-release sign --secret-key FILE --version VERSION PACKAGE [--manifest FILE]\n"
      "       tarvo-sign-release config-key --public-key FILE";
  if (argc < 2) return fail(usage);
  const std::string command = argv[1];
  std::vector<std::string> rest;
  auto opts = options(argc, argv, 2, rest);
  if (command == "keygen" && opts.contains("secret-key") && opts.contains("public-key") && rest.empty()) {
    return keygen(opts["secret-key"], opts["public-key"]);
  }
  if (command == "sign" && opts.contains("secret-key") && opts.contains("version") && rest.size() == 1) {
    std::optional<std::string> manifest;
    if (opts.contains("manifest")) manifest = opts["manifest"];
    return sign(opts["secret-key"], opts["version"], rest[0], manifest);
  }
  if (command == "config-key" && opts.contains("public-key") && rest.empty()) {
    auto file = core::read_file_bytes(opts["public-key"]);
    if (!file) return fail("cannot read the public key file");
    if (!parse_public_key_file(*file)) return fail("not a public key file");
    std::printf("%s\n", core::base64_encode(*file).c_str());
    return 0;
  }
  return fail(usage);
}
