#pragma once

// Where a line of a watch file can count: a '[' with a 'W' right after it
// ("[WATCH]") or an "RX" seven bytes on ("[LORA] RX ", not "[LORA] TX ").
// These are rare in any other line, so the lines between are passed over a
// vector register at a time, with AVX2 where the processor has it. The same
// pass can note each byte that is not ASCII, so that a file is checked for
// UTF-8 without a pass of its own.
//
// The places are written out as a list, sixty-four bytes of text at a time
// and without a branch for each, rather than returned one by one: a search
// that stops at each place mispredicts its way out of its loop every time,
// and a watch file has one every few lines.

#include <cstddef>
#include <span>
#include <string_view>

namespace vexload::watch::summarize {

// Where a list of places stops.
struct Scanned {
  std::size_t count = 0;  // places written
  std::size_t to = 0;     // every place before this one was looked at
};

// How many places the list must have room for: the most a call writes past
// what it keeps (a call stops while it has more room left than this).
inline constexpr std::size_t kPlacesSlack = 128;

// The places of `text` from `from` on where "[LORA] RX " or "[WATCH]" may
// start and, with `high`, where a byte of 0x80 or above stands, in order,
// into `places`; as many as it has room for. Every place either marker
// starts is among them; a few others may be too, and the caller compares.
// `places` must hold more than kPlacesSlack.
[[nodiscard]] Scanned marker_candidates(std::string_view text, std::size_t from, bool high,
                                        std::span<std::size_t> places);

// The ways the search can go; the quickest the processor has is taken. Each
// gives the same places: the tests hold them against each other.
enum class Scan { Bytewise, Sse2, Avx2 };
[[nodiscard]] bool can_scan(Scan scan);
[[nodiscard]] Scanned marker_candidates(std::string_view text, std::size_t from, bool high,
                                        std::span<std::size_t> places, Scan scan);

}  // namespace vexload::watch::summarize
