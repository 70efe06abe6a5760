#pragma once

// Integers written by people and by the kernel: "+42", "0071", "-7".

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace vexload::util::integers {

// The whole of `text` as a T in `base` (10 or 16): an optional "+" (or "-"
// when T is signed), then one or more digits of that base and nothing else,
// no blank and no "0x". A value that does not fit T is no value.
template <std::integral T>
  requires(!std::same_as<T, bool>)
[[nodiscard]] std::optional<T> parse(std::string_view text, int base = 10) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  // from_chars takes a "-" for signed types only, and no "+", blank or prefix.
  T value{};
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const auto [stop, error] = std::from_chars(begin, end, value, base);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

}  // namespace vexload::util::integers
