#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quillomer_core/envelope_records.hpp"

namespace quillomer_core::rnode {

// The radio-configuration payload: 19 bytes, 21 with a trailer.
inline constexpr std::size_t kRadioPayloadLen = 19;
inline constexpr std::size_t kRadioPayloadLenWithTrailer = 21;
// The older radio-configuration frame: A4 A4 and the 19-byte payload, and
// the exact frame the board acknowledges it with.
inline constexpr std::uint8_t kLegacyMagic = 0xA4;
inline constexpr std::size_t kLegacyFrameLen = 2 + kRadioPayloadLen;
inline constexpr std::array<std::uint8_t, 3> kLegacyAck = {0xA4, 0xA4, 0x01};

// `config` as the payload of a radio-configuration request (and of a radio
// report): big-endian fields, the trailer only when it is not 0.
[[nodiscard]] std::vector<std::uint8_t> radio_config_payload(const RadioConfig& config);

// The older radio-configuration frame for firmware without the envelope. It
// never carries the trailer.
[[nodiscard]] std::array<std::uint8_t, kLegacyFrameLen> build_radio_config_frame(const RadioConfig& config);

// The preamble length, in symbols, the firmware derives for a LoRa setting:
// 24 ms of preamble below 30001 bit/s and 6 ms at or above, never fewer than
// 18 symbols.
[[nodiscard]] std::uint16_t derive_preamble_symbols(std::uint8_t sf, std::uint8_t cr, std::uint32_t bw);

// The long-term airtime lock (hundredths of a percent) the firmware applies at
// `freq` Hz, or `explicit_value` when one is given.
[[nodiscard]] std::uint16_t firmware_default_lt_alock(
    std::uint32_t freq, std::optional<std::uint16_t> explicit_value = std::nullopt);

}  // namespace quillomer_core::rnode
