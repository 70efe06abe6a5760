#pragma once

// Bytes from outside (a bootloader's file, an image, a board's log) as text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vexload::util::utf8_lossy {

// U+FFFD, the replacement character, in UTF-8.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// `bytes` as UTF-8, every invalid sequence replaced by U+FFFD: one replacement
// for each maximal invalid subsequence, so a character cut short is one
// replacement and a byte that starts nothing is one each.
[[nodiscard]] std::string decode(std::string_view bytes);
[[nodiscard]] std::string decode(std::span<const std::uint8_t> bytes);

}  // namespace vexload::util::utf8_lossy
