/*
 * Hashes byte strings through libsodium and returns raw digests or lower-case hex. Each function
 * that calls a libsodium hash itself first makes sure the library is initialised; the SHA-256 and
 * SHA-512 hex forms get this from the raw functions they wrap.
 */
#include "base/sha.hpp"

#include <cstdio>
#include <cstdlib>

#include <sodium.h>

#include "base/text.hpp"

namespace tarvo::core {

void ensure_sodium_initialised() {
  // The static local makes one thread run the setup while others wait for it; later calls find it
  // done.
  static const bool initialised = [] {
    // sodium_init fails only when the system offers no randomness; going on would risk weak keys.
    if (sodium_init() < 0) {
      std::fputs("[tarvo] libsodium could not be initialised\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)initialised;
}

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  ensure_sodium_initialised();
  std::array<unsigned char, 32> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

std::array<unsigned char, 64> sha512(std::string_view bytes) {
  ensure_sodium_initialised();
  std::array<unsigned char, 64> digest{};
  crypto_hash_sha512(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest;
}

std::string sha512_hex(std::string_view bytes) { return hex_lower(sha512(bytes)); }

std::string blake2b_256_hex(std::string_view bytes) {
  ensure_sodium_initialised();
  std::array<unsigned char, 32> digest{};
  // The null key of length 0 selects plain, unkeyed hashing.
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  return hex_lower(digest);
}

}  // namespace tarvo::core
