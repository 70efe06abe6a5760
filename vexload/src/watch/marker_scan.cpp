#include "watch/marker_scan.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>

namespace vexload::watch::summarize {

namespace {

// The bytes a candidate is tested by, relative to its '['.
constexpr std::size_t kW = 1;  // "[WATCH]"
constexpr std::size_t kR = 7;  // "[LORA] RX ", which a "[LORA] TX " shares all but the 'R' of
constexpr std::size_t kX = 8;

bool is_candidate(std::string_view text, std::size_t at) {
  return text[at] == '[' && ((at + kW < text.size() && text[at + kW] == 'W') ||
                             (at + kX < text.size() && text[at + kR] == 'R' && text[at + kX] == 'X'));
}

std::size_t next_bytewise(std::string_view text, std::size_t from, std::size_t high_from) {
  for (std::size_t at = from; at < text.size(); ++at) {
    if (is_candidate(text, at)) return at;
    if (at >= high_from && static_cast<unsigned char>(text[at]) >= 0x80) return at;
  }
  return std::string_view::npos;
}

// The high-byte bits of a block of `width` places from `at` that count:
// those at or after `high_from`.
std::uint64_t high_bits(std::uint64_t high, std::size_t at, std::size_t width, std::size_t high_from) {
  if (at >= high_from) return high;
  if (high_from - at >= width) return 0;
  return high & (~std::uint64_t{0} << (high_from - at));
}

#if defined(__x86_64__)

// Sixteen places at a time: the bytes at each, one on, seven on and eight
// on are compared at once, read unaligned. The last places, whose eighth byte on
// is past the text, are left to the byte loop.
std::size_t next_sse2(std::string_view text, std::size_t from, std::size_t high_from) {
  constexpr std::size_t kBlock = 16;
  const char* bytes = text.data();
  const __m128i open = _mm_set1_epi8('[');
  const __m128i w = _mm_set1_epi8('W');
  const __m128i r = _mm_set1_epi8('R');
  const __m128i x = _mm_set1_epi8('X');
  std::size_t at = from;
  for (; at + kX + kBlock <= text.size(); at += kBlock) {
    __m128i here;
    __m128i one_on;
    __m128i seven_on;
    __m128i eight_on;
    std::memcpy(&here, bytes + at, kBlock);
    std::memcpy(&one_on, bytes + at + kW, kBlock);
    std::memcpy(&seven_on, bytes + at + kR, kBlock);
    std::memcpy(&eight_on, bytes + at + kX, kBlock);
    const __m128i hits =
        _mm_and_si128(_mm_cmpeq_epi8(here, open),
                      _mm_or_si128(_mm_cmpeq_epi8(one_on, w),
                                   _mm_and_si128(_mm_cmpeq_epi8(seven_on, r), _mm_cmpeq_epi8(eight_on, x))));
    std::uint64_t mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (at + kBlock > high_from)
      mask |= high_bits(static_cast<unsigned>(_mm_movemask_epi8(here)), at, kBlock, high_from);
    if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
  }
  return next_bytewise(text, at, high_from);
}

// The candidates among the thirty-two places from `at`, as compares.
__attribute__((target("avx2"))) __m256i hits_avx2(const char* at, __m256i open, __m256i w, __m256i r,
                                                  __m256i x) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i one_on = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + kW));
  const __m256i seven_on = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + kR));
  const __m256i eight_on = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + kX));
  const __m256i hits = _mm256_and_si256(
      _mm256_cmpeq_epi8(here, open),
      _mm256_or_si256(_mm256_cmpeq_epi8(one_on, w),
                      _mm256_and_si256(_mm256_cmpeq_epi8(seven_on, r), _mm256_cmpeq_epi8(eight_on, x))));
  // A byte of 0x80 or above keeps its top bit in the result, which is all
  // a mask of it reads.
  return _mm256_or_si256(hits, _mm256_and_si256(here, _mm256_set1_epi8(static_cast<char>(0x80))));
}

// The top bits of the thirty-two bytes from `at`: which are not ASCII.
__attribute__((target("avx2"))) std::uint32_t top_bits_avx2(const char* at) {
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))));
}

// The same as next_sse2, thirty-two places at a time, two blocks a round.
// A block's top bits are its candidates and its high bytes together, which
// are told apart (a candidate is a '[') only where a block has any.
__attribute__((target("avx2"))) std::size_t next_avx2(std::string_view text, std::size_t from,
                                                      std::size_t high_from) {
  constexpr std::size_t kBlock = 32;
  const char* bytes = text.data();
  const __m256i open = _mm256_set1_epi8('[');
  const __m256i w = _mm256_set1_epi8('W');
  const __m256i r = _mm256_set1_epi8('R');
  const __m256i x = _mm256_set1_epi8('X');
  std::size_t at = from;
  for (; at + kX + 2 * kBlock <= text.size(); at += 2 * kBlock) {
    const __m256i first = hits_avx2(bytes + at, open, w, r, x);
    const __m256i second = hits_avx2(bytes + at + kBlock, open, w, r, x);
    const __m256i either = _mm256_or_si256(first, second);
    if (_mm256_testz_si256(either, either) != 0) continue;
    const std::uint64_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(first)) |
                               std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(second))}
                                   << kBlock;
    if (at >= high_from) return at + static_cast<std::size_t>(std::countr_zero(mask));
    const std::uint64_t high = top_bits_avx2(bytes + at) | std::uint64_t{top_bits_avx2(bytes + at + kBlock)}
                                                               << kBlock;
    const std::uint64_t found = (mask & ~high) | high_bits(high, at, 2 * kBlock, high_from);
    if (found != 0) return at + static_cast<std::size_t>(std::countr_zero(found));
  }
  return next_sse2(text, at, high_from);
}

using Next = std::size_t (*)(std::string_view, std::size_t, std::size_t);

Next chosen() {
  static const Next next = __builtin_cpu_supports("avx2") ? next_avx2 : next_sse2;
  return next;
}

#endif

}  // namespace

std::size_t next_marker_candidate(std::string_view text, std::size_t from, std::size_t high_from) {
#if defined(__x86_64__)
  return chosen()(text, from, high_from);
#else
  return next_bytewise(text, from, high_from);
#endif
}

bool can_scan(Scan scan) {
#if defined(__x86_64__)
  return scan != Scan::Avx2 || __builtin_cpu_supports("avx2");
#else
  return scan == Scan::Bytewise;
#endif
}

std::size_t next_marker_candidate(std::string_view text, std::size_t from, std::size_t high_from, Scan scan) {
#if defined(__x86_64__)
  if (scan == Scan::Avx2 && can_scan(scan)) return next_avx2(text, from, high_from);
  if (scan != Scan::Bytewise) return next_sse2(text, from, high_from);
#endif
  (void)scan;
  return next_bytewise(text, from, high_from);
}

}  // namespace vexload::watch::summarize
