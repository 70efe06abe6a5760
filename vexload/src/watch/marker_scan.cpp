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

// The text is looked at this many places at a time: the bits of one word.
constexpr std::size_t kBlock = 64;

bool is_candidate(std::string_view text, std::size_t at) {
  return text[at] == '[' && ((at + kW < text.size() && text[at + kW] == 'W') ||
                             (at + kX < text.size() && text[at + kR] == 'R' && text[at + kX] == 'X'));
}

bool is_high(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// The places from `from` to the end of the text, one byte at a time: the
// last places of a text, whose eighth byte on is past its end, and the
// whole of it where no vector way is at hand.
Scanned scan_bytewise(std::string_view text, std::size_t from, bool high, std::span<std::size_t> places,
                      std::size_t count) {
  std::size_t at = from;
  for (; at < text.size() && count + kPlacesSlack < places.size(); ++at) {
    if (is_candidate(text, at) || (high && is_high(text[at]))) places[count++] = at;
  }
  return {count, at};
}

// Writes the places of the set bits of `mask`, from `base`, at `out`:
// four unconditionally, which is all a block of a watch file nearly always
// has, so the count of a block costs no branch to mispredict.
// Inlined into each way, so that it is built with that way's instructions.
[[gnu::always_inline]] inline std::size_t flatten(std::uint64_t mask, std::size_t base, std::size_t* out) {
  const auto count = static_cast<std::size_t>(std::popcount(mask));
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = base + static_cast<std::size_t>(std::countr_zero(mask));
    mask &= mask - 1;
    // The compiler would otherwise branch on a mask that is used up, to
    // write what it knows the rest comes to: the very branch left out here.
    asm("" : "+r"(mask));
  }
  for (std::size_t i = 4; i < count; ++i) {
    out[i] = base + static_cast<std::size_t>(std::countr_zero(mask));
    mask &= mask - 1;
  }
  return count;
}

// The blocks of `text` from `from`, while a block and the eight bytes after
// it are in the text and the list has room, by `kBlockMask`; the rest byte
// by byte. Inlined into each way, as flatten is.
template <std::uint64_t (*kBlockMask)(const char*)>
[[gnu::always_inline]] inline Scanned scan_blocks(std::string_view text, std::size_t from, bool high,
                                                  std::span<std::size_t> places) {
  std::size_t count = 0;
  std::size_t at = from;
  for (; at + kBlock + kX <= text.size() && count + kPlacesSlack < places.size(); at += kBlock)
    count += flatten(kBlockMask(text.data() + at), at, places.data() + count);
  if (count + kPlacesSlack >= places.size()) return {count, at};
  return scan_bytewise(text, at, high, places, count);
}

#if defined(__x86_64__)

// The candidates among the sixteen places from `at` as a mask: the bytes at
// each, one on, seven on and eight on compared at once, read unaligned; with
// `kHigh`, the bytes that are not ASCII too.
template <bool kHigh>
[[gnu::always_inline]] inline std::uint64_t block_sse2(const char* at) {
  std::uint64_t mask = 0;
  for (std::size_t part = 0; part < kBlock; part += 16) {
    __m128i here;
    __m128i one_on;
    __m128i seven_on;
    __m128i eight_on;
    std::memcpy(&here, at + part, 16);
    std::memcpy(&one_on, at + part + kW, 16);
    std::memcpy(&seven_on, at + part + kR, 16);
    std::memcpy(&eight_on, at + part + kX, 16);
    __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8('[')),
                                 _mm_or_si128(_mm_cmpeq_epi8(one_on, _mm_set1_epi8('W')),
                                              _mm_and_si128(_mm_cmpeq_epi8(seven_on, _mm_set1_epi8('R')),
                                                            _mm_cmpeq_epi8(eight_on, _mm_set1_epi8('X')))));
    // A byte of 0x80 or above keeps its top bit in the OR, which is all a
    // mask of it reads.
    if constexpr (kHigh) hits = _mm_or_si128(hits, here);
    mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hits))} << part;
  }
  return mask;
}

// The same, thirty-two places at a time.
template <bool kHigh>
__attribute__((target("avx2,bmi,popcnt"))) std::uint64_t block_avx2(const char* at) {
  std::uint64_t mask = 0;
  for (std::size_t part = 0; part < kBlock; part += 32) {
    const auto* bytes = reinterpret_cast<const __m256i*>(at + part);
    const __m256i here = _mm256_loadu_si256(bytes);
    const __m256i one_on = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + part + kW));
    const __m256i seven_on = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + part + kR));
    const __m256i eight_on = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + part + kX));
    __m256i hits = _mm256_and_si256(
        _mm256_cmpeq_epi8(here, _mm256_set1_epi8('[')),
        _mm256_or_si256(_mm256_cmpeq_epi8(one_on, _mm256_set1_epi8('W')),
                        _mm256_and_si256(_mm256_cmpeq_epi8(seven_on, _mm256_set1_epi8('R')),
                                         _mm256_cmpeq_epi8(eight_on, _mm256_set1_epi8('X')))));
    if constexpr (kHigh) hits = _mm256_or_si256(hits, here);
    mask |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hits))} << part;
  }
  return mask;
}

Scanned scan_sse2(std::string_view text, std::size_t from, bool high, std::span<std::size_t> places) {
  if (high) return scan_blocks<block_sse2<true>>(text, from, high, places);
  return scan_blocks<block_sse2<false>>(text, from, high, places);
}

__attribute__((target("avx2,bmi,popcnt"))) Scanned scan_avx2(std::string_view text, std::size_t from,
                                                             bool high, std::span<std::size_t> places) {
  if (high) return scan_blocks<block_avx2<true>>(text, from, high, places);
  return scan_blocks<block_avx2<false>>(text, from, high, places);
}

bool has_avx2() {
  static const bool has =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
  return has;
}

#endif

}  // namespace

bool can_scan(Scan scan) {
#if defined(__x86_64__)
  return scan != Scan::Avx2 || has_avx2();
#else
  return scan == Scan::Bytewise;
#endif
}

Scanned marker_candidates(std::string_view text, std::size_t from, bool high, std::span<std::size_t> places,
                          Scan scan) {
#if defined(__x86_64__)
  if (scan == Scan::Avx2 && can_scan(scan)) return scan_avx2(text, from, high, places);
  if (scan != Scan::Bytewise) return scan_sse2(text, from, high, places);
#endif
  (void)scan;
  return scan_bytewise(text, from, high, places, 0);
}

Scanned marker_candidates(std::string_view text, std::size_t from, bool high, std::span<std::size_t> places) {
#if defined(__x86_64__)
  if (has_avx2()) return scan_avx2(text, from, high, places);
  return scan_sse2(text, from, high, places);
#else
  return scan_bytewise(text, from, high, places, 0);
#endif
}

}  // namespace vexload::watch::summarize
