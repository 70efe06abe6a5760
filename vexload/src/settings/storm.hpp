#pragma once

// The value of --store-storm: COUNT[,BYTES], how many synthetic records a
// board appends to its store and how many body bytes each carries.

#include <expected>
#include <string>
#include <string_view>

#include "quillomer_core/envelope_records.hpp"

namespace vexload::settings::storm {

using quillomer_core::StoreStormWire;

// The body size of a record when BYTES is not given.
inline constexpr std::uint16_t kDefaultBytes = 304;
// What the firmware accepts in one storm.
inline constexpr std::uint16_t kMaxCount = 1000;
inline constexpr std::uint16_t kMaxBytes = 1024;

// COUNT[,BYTES]: one or two unsigned decimal numbers, separated by commas or
// blanks; the message of an error says what is wrong and what a storm is.
[[nodiscard]] std::expected<StoreStormWire, std::string> parse_storm(std::string_view value);

}  // namespace vexload::settings::storm
