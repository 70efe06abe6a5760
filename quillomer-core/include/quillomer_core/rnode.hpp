#pragma once

#include <cstdint>
#include <optional>

namespace quillomer_core::rnode {

// The preamble length, in symbols, the firmware derives for a LoRa setting:
// 24 ms of preamble below 30001 bit/s and 6 ms at or above, never fewer than
// 18 symbols.
[[nodiscard]] std::uint16_t derive_preamble_symbols(std::uint8_t sf, std::uint8_t cr, std::uint32_t bw);

// The long-term airtime lock (hundredths of a percent) the firmware applies at
// `freq` Hz, or `explicit_value` when one is given.
[[nodiscard]] std::uint16_t firmware_default_lt_alock(std::uint32_t freq,
                                                      std::optional<std::uint16_t> explicit_value = std::nullopt);

}  // namespace quillomer_core::rnode
