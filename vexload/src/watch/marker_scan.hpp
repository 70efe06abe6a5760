#pragma once

// Where a line of a watch file can count: a '[' with a 'W' right after it
// ("[WATCH]") or an "RX" seven bytes on ("[LORA] RX ", not "[LORA] TX ").
// These are rare in any other line, so the lines between are passed over a vector register at
// a time, with AVX2 where the processor has it. The same pass can stop at
// each byte that is not ASCII, so that a file is checked for UTF-8 without
// a pass of its own.

#include <cstddef>
#include <string_view>

namespace vexload::watch::summarize {

// The first place at or after `from` where "[LORA] RX " or "[WATCH]" may
// start, or where a byte of 0x80 or above stands at or after `high_from`;
// npos when there is none. Every place either marker starts is found; a few
// others may be too, and the caller compares.
[[nodiscard]] std::size_t next_marker_candidate(std::string_view text, std::size_t from,
                                                std::size_t high_from = std::string_view::npos);

// The ways the search can go; the quickest the processor has is taken. Each
// gives the same places: the tests hold them against each other.
enum class Scan { Bytewise, Sse2, Avx2 };
[[nodiscard]] bool can_scan(Scan scan);
[[nodiscard]] std::size_t next_marker_candidate(std::string_view text, std::size_t from,
                                                std::size_t high_from, Scan scan);

}  // namespace vexload::watch::summarize
