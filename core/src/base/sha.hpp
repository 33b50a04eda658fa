#pragma once
// SHA-256, SHA-512 and BLAKE2b through libsodium.

#include <array>
#include <string>
#include <string_view>

namespace tarvo::core {

// Initialises libsodium once for the process; safe to call from any thread, any number of times.
void ensure_sodium_initialised();

std::array<unsigned char, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);  // 64 lower-case hex digits
std::array<unsigned char, 64> sha512(std::string_view bytes);
std::string sha512_hex(std::string_view bytes);  // 128 lower-case hex digits
// BLAKE2b with a 32-byte digest: several times faster than SHA-256 here, for checksums over
// megabytes of derived data.
std::string blake2b_256_hex(std::string_view bytes);  // 64 lower-case hex digits

}  // namespace tarvo::core
