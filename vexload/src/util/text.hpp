#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexload::text {

// Outside text as it appears in messages: in double quotes, a backslash before
// `"` and `\`, control characters as \n, \r, \t or \u{hex}. A byte that is not
// part of valid UTF-8 shows as \x{hex}.
[[nodiscard]] std::string quoted(std::string_view text);

// Removes leading and trailing Unicode White_Space characters.
[[nodiscard]] std::string_view trim(std::string_view text);

// The pieces of `text` between White_Space characters, empty ones dropped.
[[nodiscard]] std::vector<std::string_view> split_words(std::string_view text);

// The pieces of `text` between commas and White_Space characters, empty ones
// dropped: the list form of "a,b c" values on the command line.
[[nodiscard]] std::vector<std::string_view> split_items(std::string_view text);

// Joins `items` with `separator` (", " unless told).
[[nodiscard]] std::string join(const std::vector<std::string>& items, std::string_view separator = ", ");

}  // namespace vexload::text
