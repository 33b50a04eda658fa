/*
 * Computes SHA-1 over input that may arrive in pieces. update() passes whole 64-byte blocks to
 * blocks() and keeps the remainder in buffer_; finish() pads through the same update() and writes
 * the five state words out big-endian. blocks() picks the portable rounds or the x86-64 SHA
 * instructions by one process-wide flag; both advance the same state, so the flag may change
 * between calls. The padding stays in the object, so a finished hash takes no more input.
 */
#include "base/sha1.hpp"

#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace tarvo::core {

Sha1::Sha1() : state_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

namespace {

using State = std::array<std::uint32_t, 5>;

// The plain rounds, unrolled: the five working words change roles from round to round instead of
// being moved, and the schedule is kept as sixteen words. Without the SHA extensions this hashes
// the index and the root tree of thousands of documents about twice as fast as the rolled loop.
template <int I>
std::uint32_t schedule(std::uint32_t (&w)[16], const unsigned char* p) {
  if constexpr (I < 16) {
    w[I] = (std::uint32_t{p[4 * I]} << 24) | (std::uint32_t{p[4 * I + 1]} << 16) |
           (std::uint32_t{p[4 * I + 2]} << 8) | std::uint32_t{p[4 * I + 3]};
  } else {
    // Slot I % 16 still holds the word of sixteen rounds ago, so rounds must run in order. For I =
    // 16: w[0] = rotl(w[13] ^ w[8] ^ w[2] ^ w[0], 1).
    w[I % 16] = std::rotl(w[(I - 3) % 16] ^ w[(I - 8) % 16] ^ w[(I - 14) % 16] ^ w[I % 16], 1);
  }
  return w[I % 16];
}

template <int I>
void plain_round(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d, std::uint32_t& e,
                 std::uint32_t (&w)[16], const unsigned char* p) {
  std::uint32_t f = 0, k = 0;
  if constexpr (I < 20) f = d ^ (b & (c ^ d)), k = 0x5A827999u;
  else if constexpr (I < 40) f = b ^ c ^ d, k = 0x6ED9EBA1u;
  else if constexpr (I < 60) f = (b & c) | (d & (b | c)), k = 0x8F1BBCDCu;
  else f = b ^ c ^ d, k = 0xCA62C1D6u;
  // The new leading word is built in e, so the next round is called with e in the place of a and
  // nothing is moved.
  e += std::rotl(a, 5) + f + k + schedule<I>(w, p);
  b = std::rotl(b, 30);
}

template <int I>
void plain_rounds(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, std::uint32_t& e,
                  std::uint32_t (&w)[16], const unsigned char* p) {
  if constexpr (I < 80) {
    // Each call shifts the roles by one; after five the names fit again, so the recursion takes
    // steps of five and ends at 80.
    plain_round<I>(a, b, c, d, e, w, p);
    plain_round<I + 1>(e, a, b, c, d, w, p);
    plain_round<I + 2>(d, e, a, b, c, w, p);
    plain_round<I + 3>(c, d, e, a, b, w, p);
    plain_round<I + 4>(b, c, d, e, a, w, p);
    plain_rounds<I + 5>(a, b, c, d, e, w, p);
  }
}

void plain_blocks(State& state, const unsigned char* p, std::size_t count) {
  for (; count > 0; --count, p += 64) {
    std::uint32_t w[16];
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    plain_rounds<0>(a, b, c, d, e, w, p);
    state[0] += a, state[1] += b, state[2] += c, state[3] += d, state[4] += e;
  }
}

#if defined(__x86_64__)
// The index of thousands of entries is hashed twice per command: with the SHA extensions that
// is several times faster than the plain rounds.
__attribute__((target("sha,sse4.1,ssse3"))) void processor_blocks(State& state, const unsigned char* p,
                                                                    std::size_t count) {
  // Reverses all sixteen bytes: the words become big-endian values with the first in the highest
  // lane, where the SHA instructions expect it. The 0x1B shuffles do the same for the order of the
  // state words.
  const __m128i byte_order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data())), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; count > 0; --count, p += 64) {
    const __m128i abcd_before = abcd, e_before = e;
    __m128i m[4];
    for (int i = 0; i < 4; ++i) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), byte_order);
    }
    // The first group adds e directly; later groups derive it from the a of four rounds earlier,
    // which sha1nexte rotates by 30.
    __m128i e_in = _mm_add_epi32(e, m[0]);
    __m128i previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e_in, 0);
    for (int g = 1; g < 20; ++g) {
      // Four words of the schedule for each group of four rounds, from the four before.
      if (g >= 4) {
        m[g % 4] = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(m[g % 4], m[(g + 1) % 4]), m[(g + 2) % 4]), m[(g + 3) % 4]);
      }
      e_in = _mm_sha1nexte_epu32(previous, m[g % 4]);
      previous = abcd;
      // Five groups of four rounds share one function and constant: g = 4 is rounds 16 to 19 (case
      // 0), g = 5 starts round 20 (case 1).
      switch (g / 5) {
        case 0: abcd = _mm_sha1rnds4_epu32(abcd, e_in, 0); break;
        case 1: abcd = _mm_sha1rnds4_epu32(abcd, e_in, 1); break;
        case 2: abcd = _mm_sha1rnds4_epu32(abcd, e_in, 2); break;
        default: abcd = _mm_sha1rnds4_epu32(abcd, e_in, 3); break;
      }
    }
    e = _mm_sha1nexte_epu32(previous, e_before);
    abcd = _mm_add_epi32(abcd, abcd_before);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

bool processor_has_sha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // processor_blocks is compiled for all three extensions, so each must be present before it may
  // be called.
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSSE3) == 0 || (c & bit_SSE4_1) == 0) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_SHA) != 0;
}
#endif

std::atomic<bool>& use_processor() {
#if defined(__x86_64__)
  static std::atomic<bool> use{processor_has_sha()};
#else
  static std::atomic<bool> use{false};
#endif
  return use;
}

}  // namespace

void detail::sha1_use_processor_instructions(bool use) {
#if defined(__x86_64__)
  // Asking for the instructions on a processor without them leaves the plain rounds in use.
  use_processor() = use && processor_has_sha();
#else
  (void)use;
#endif
}

void Sha1::blocks(const unsigned char* p, std::size_t count) {
#if defined(__x86_64__)
  if (use_processor().load(std::memory_order_relaxed)) return processor_blocks(state_, p, count);
#endif
  plain_blocks(state_, p, count);
}

void Sha1::update(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t used = length_ % 64;
  length_ += n;
  if (used != 0) {
    const std::size_t take = std::min(n, 64 - used);
    std::memcpy(buffer_.data() + used, p, take);
    p += take, n -= take, used += take;
    // The block is still partial; going on would copy over the start of buffer_.
    if (used < 64) return;
    blocks(buffer_.data(), 1);
  }
  blocks(p, n / 64);
  p += n / 64 * 64, n %= 64;
  std::memcpy(buffer_.data(), p, n);
}

std::array<unsigned char, 20> Sha1::finish() && {
  // Taken before padding, since update() also counts the padding bytes in length_.
  const std::uint64_t bits = length_ * 8;
  const unsigned char pad = 0x80;
  update({reinterpret_cast<const char*>(&pad), 1});
  const unsigned char zero[64] = {};
  // Zeros up to 56 bytes into a block, leaving room for the 8-byte length. A 3-byte message is 4
  // long with the 0x80 and gets 52 zeros; a 60-byte one is 61 long and gets 59, spilling into a
  // second block.
  update({reinterpret_cast<const char*>(zero), (120 - length_ % 64) % 64});
  unsigned char tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  update({reinterpret_cast<const char*>(tail), 8});
  std::array<unsigned char, 20> out;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
  return out;
}

std::array<unsigned char, 20> sha1(std::string_view bytes) {
  Sha1 hash;
  hash.update(bytes);
  return std::move(hash).finish();
}

}  // namespace tarvo::core
