#pragma once

#include <cstddef>
#include <string_view>

namespace quillomer_core::utf8 {

// One UTF-8 character as it stands at a position of a text.
struct Decoded {
  long code_point;     // -1 for an invalid sequence
  std::size_t length;  // in bytes; for an invalid sequence, its maximal subpart
};

// Decodes the character at `pos` (before the end of `text`). Overlong forms,
// surrogates and values above U+10FFFF are invalid. The maximal subpart of an
// invalid sequence is its longest start that could still begin a well-formed
// character, and at least one byte: "\xe2\x82z" has "\xe2\x82", "\xc0\xaf"
// has "\xc0".
[[nodiscard]] Decoded decode_at(std::string_view text, std::size_t pos);

// Decodes one UTF-8 character at `pos`: returns its code point and moves `pos`
// past it, or returns -1 and moves `pos` one byte on for an invalid sequence.
[[nodiscard]] long next_code_point(std::string_view text, std::size_t& pos);

// Where the run of ASCII bytes that starts at `pos` ends: the position of the
// first byte from `pos` on with its high bit set, or the size of `text`.
[[nodiscard]] std::size_t ascii_run_end(std::string_view text, std::size_t pos);

// Whether `text` is well-formed UTF-8.
[[nodiscard]] bool valid(std::string_view text);

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// C0 controls, DEL and the C1 controls (U+0000..U+001F, U+007F..U+009F).
[[nodiscard]] constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// `text` without leading and trailing White_Space characters.
[[nodiscard]] std::string_view trim(std::string_view text);

}  // namespace quillomer_core::utf8
