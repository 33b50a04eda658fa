#pragma once
// SHA-1, streaming: the checksum git puts at the end of its index file. Not for anything that
// must resist forgery; libsodium has no SHA-1, and libgit2 keeps its own private.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvo::core {

class Sha1 {
 public:
  Sha1();
  void update(std::string_view bytes);
  std::array<unsigned char, 20> finish() &&;

 private:
  void blocks(const unsigned char* p, std::size_t count);
  std::array<std::uint32_t, 5> state_;
  std::array<unsigned char, 64> buffer_{};
  std::uint64_t length_ = 0;  // bytes taken so far
};

std::array<unsigned char, 20> sha1(std::string_view bytes);

namespace detail {
// Whether the processor's SHA instructions are used; tests turn them off to check the plain code.
void sha1_use_processor_instructions(bool use);
}  // namespace detail

}  // namespace tarvo::core
