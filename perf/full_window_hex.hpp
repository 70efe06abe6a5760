#pragma once

// The Intel HEX text of an image that fills an nRF52840 board's whole
// writable window (0x1000 up to 0xea000): 16 data bytes to a record, CRLF
// line endings, an extended linear address record at every 64 KiB boundary,
// pseudo-random content. About 2.6 MB of text for 3,728 UF2 blocks.

#include <cstdint>
#include <string>

namespace vexload::perf {

inline constexpr std::uint32_t kWindowStart = 0x1000;
inline constexpr std::uint32_t kWindowEnd = 0xEA000;
inline constexpr std::uint32_t kFamilyNrf52840 = 0xADA52840;

[[nodiscard]] std::string full_window_hex();

}  // namespace vexload::perf
