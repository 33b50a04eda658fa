#include "features/search/quick_pass.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "content/frontmatter/reader.hpp"

namespace tarvo::core::detail {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(const char* text, std::string_view lower_word) {
  for (std::size_t i = 0; i < lower_word.size(); ++i)
    if (ascii_lower(text[i]) != lower_word[i]) return false;
  return true;
}

// The bytes of a block that equal the lower-case `lower` in either ASCII case, one bit each: a
// letter is compared with its case bit set, anything else exactly.
char case_bit_of(char lower) { return lower >= 'a' && lower <= 'z' ? 0x20 : 0; }

#if defined(__SSE2__)
struct CaseFold {
  __m128i fold;
  __m128i wanted;
  explicit CaseFold(char lower) : fold(_mm_set1_epi8(case_bit_of(lower))), wanted(_mm_set1_epi8(lower)) {}
  __m128i matches(const char* at) const {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return _mm_cmpeq_epi8(_mm_or_si128(bytes, fold), wanted);
  }
};

// The starts in [at, at + 32) where the word's first and last bytes both agree, one bit each.
std::uint32_t candidate_starts(const char* at, std::size_t n, const CaseFold& first, const CaseFold& last) {
  const __m128i low = _mm_and_si128(first.matches(at), last.matches(at + n - 1));
  const __m128i high = _mm_and_si128(first.matches(at + 16), last.matches(at + 16 + n - 1));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(low)) |
         (static_cast<std::uint32_t>(_mm_movemask_epi8(high)) << 16);
}
#endif
constexpr std::size_t kStrideBytes = 32;

#if defined(__x86_64__)
// The same 32 starts in one step of the processor's 256-bit vectors, where it has them; `at`
// is left where the caller goes on.
__attribute__((target("avx2"))) bool find_with_avx2(std::string_view text, std::string_view lower, std::size_t& at) {
  const std::size_t n = lower.size();
  const __m256i first_fold = _mm256_set1_epi8(case_bit_of(lower.front()));
  const __m256i first = _mm256_set1_epi8(lower.front());
  const __m256i last_fold = _mm256_set1_epi8(case_bit_of(lower.back()));
  const __m256i last = _mm256_set1_epi8(lower.back());
  for (; at + n - 1 + kStrideBytes <= text.size(); at += kStrideBytes) {
    const __m256i starts_here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at));
    const __m256i ends_here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at + n - 1));
    const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(starts_here, first_fold), first),
                                          _mm256_cmpeq_epi8(_mm256_or_si256(ends_here, last_fold), last));
    for (auto starts = static_cast<std::uint32_t>(_mm256_movemask_epi8(both)); starts != 0; starts &= starts - 1) {
      const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(starts));
      if (equal_ignoring_case(text.data() + start, lower)) {
        at = start;
        return true;
      }
    }
  }
  return false;
}

std::atomic<bool>& use_avx2() {
  static std::atomic<bool> use{__builtin_cpu_supports("avx2") != 0};
  return use;
}
#endif

}  // namespace

void quick_pass_use_wide_vectors(bool use) {
#if defined(__x86_64__)
  use_avx2() = use && __builtin_cpu_supports("avx2") != 0;
#else
  (void)use;
#endif
}

// The word's first and last letters are looked for together across 32 starts at a time; only a
// start where both agree is compared in full. Most strides of a text hold no such start, so the
// text is passed at well under one instruction a byte.
std::size_t find_ascii_ignoring_case(std::string_view text, std::string_view lower, std::size_t at) {
  constexpr std::size_t npos = std::string_view::npos;
  const std::size_t n = lower.size();
  if (n == 0) return at <= text.size() ? at : npos;
  if (at > text.size() || text.size() - at < n) return npos;
#if defined(__x86_64__)
  if (use_avx2().load(std::memory_order_relaxed) && find_with_avx2(text, lower, at)) return at;
#endif
#if defined(__SSE2__)
  const CaseFold first(lower.front());
  const CaseFold last(lower.back());
  for (; at + n - 1 + kStrideBytes <= text.size(); at += kStrideBytes) {
    for (std::uint32_t starts = candidate_starts(text.data() + at, n, first, last); starts != 0; starts &= starts - 1) {
      const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(starts));
      if (equal_ignoring_case(text.data() + start, lower)) return start;
    }
  }
#endif
  for (; at + n <= text.size(); ++at)
    if (equal_ignoring_case(text.data() + at, lower)) return at;
  return npos;
}

bool contains_ascii_ignoring_case(std::string_view text, std::string_view word) {
  std::string lower(word);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return find_ascii_ignoring_case(text, lower, 0) != std::string_view::npos;
}

bool holds_character_lowering_to_ascii(std::string_view text) {
  return text.find("\xE2\x84\xAA") != std::string_view::npos || text.find("\xC4\xB0") != std::string_view::npos;
}

bool is_ascii_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

namespace {

// Whether some query word cannot be in the lower-cased title or body of a document of this text.
// Both are the text's own characters (only an escape, which needs a backslash in the head,
// spells others; folding lines only ever adds white space, which no word holds), and
// lower-casing turns ASCII into ASCII and everything else into non-ASCII, but for the Kelvin sign
// and the capital I with dot above: so an ASCII word absent from the text, in any ASCII case,
// is in neither. The caller rules out the backslash.
bool some_word_absent(std::string_view text, std::span<const std::string> words) {
  const bool absent = std::any_of(words.begin(), words.end(), [&](const std::string& word) {
    return is_ascii_text(word) && !contains_ascii_ignoring_case(text, word);
  });
  return absent && !holds_character_lowering_to_ascii(text);
}

}  // namespace

// Without a head a text has no doc_id, so no row; with one, a hit needs every word (see
// some_word_absent). A row that leaves another document out needs a supersedes key, which such
// a head does not spell.
bool cannot_matter(std::string_view text, std::span<const std::string> words) {
  const auto head = find_front_matter(text);
  if (!head) return true;
  if (head->head.find('\\') != std::string_view::npos ||
      head->head.find("supersedes") != std::string_view::npos) {
    return false;
  }
  return some_word_absent(text, words);
}

// A draft's hit needs every word in its title or body, however its head reads: no backslash
// anywhere rules out an escape wherever the head is taken to be.
bool draft_cannot_match(std::string_view text, std::span<const std::string> words) {
  return text.find('\\') == std::string_view::npos && some_word_absent(text, words);
}

}  // namespace tarvo::core::detail
