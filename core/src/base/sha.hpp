#pragma once
// SHA-256 and SHA-512 through libsodium.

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

}  // namespace tarvo::core
