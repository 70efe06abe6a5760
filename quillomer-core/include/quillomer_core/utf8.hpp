#pragma once

#include <string_view>

namespace quillomer_core::utf8 {

// Decodes one UTF-8 character at `pos`: returns its code point and moves `pos`
// past it, or returns -1 and moves `pos` one byte on for an invalid sequence
// (overlong forms, surrogates and values above U+10FFFF are invalid).
[[nodiscard]] long next_code_point(std::string_view text, std::size_t& pos);

// Whether `text` is well-formed UTF-8.
[[nodiscard]] bool valid(std::string_view text);

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// C0 controls, DEL and the C1 controls (U+0000..U+001F, U+007F..U+009F).
[[nodiscard]] constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// `text` without leading and trailing White_Space characters.
[[nodiscard]] std::string_view trim(std::string_view text);

}  // namespace quillomer_core::utf8
