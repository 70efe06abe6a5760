#pragma once

// Putting radio settings on a running board over its control port.

#include <cstdint>
#include <expected>

#include "control/exchange.hpp"
#include "settings/radio.hpp"
#include "sys/error.hpp"

namespace vexload::control {

// Whether a board stored a radio configuration sent to it. The values are the
// board-facing outcome codes.
enum class RadioSendOutcome : std::uint8_t {
  Stored = 0,            // stored and acknowledged
  StoredCarrierOff = 1,  // stored, but the LoRa carrier is off on this boot
  NotStored = 2,         // refused for any other reason, or no answer
};

// Writes `settings` to the board on `port`: as a radio-configuration command
// when its capability report lists one, else as the older 21-byte frame. A
// failing port ends it with the port's error.
[[nodiscard]] std::expected<RadioSendOutcome, sys::Error> send_configured(
    control::Port& port, const settings::radio::RadioSettings& settings,
    const control::Timings& timings = {});

}  // namespace vexload::control
