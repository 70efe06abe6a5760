#pragma once

// --set-tx-power: the one-shot change of a running board's transmit power
// alone, by reading its radio configuration and sending it back.

#include <cstdint>
#include <expected>

#include "bundle/catalogue.hpp"
#include "bus/usb.hpp"
#include "control/commands.hpp"
#include "control/wording.hpp"
#include "ui/ui.hpp"

namespace vexload::control {

// What --set-tx-power says once a board reported its configuration: the
// outcome of sending it back ({from}, {to}, {min}, {max}).
extern const Wording kTxPowerWording;

// --set-tx-power: reads every running board's radio configuration and sends
// it back with only the transmit power changed to `dbm`. A board that cannot
// report its configuration is left alone. True when every board took it.
[[nodiscard]] std::expected<bool, sys::Error> set_tx_power(const bundle::Catalogue& catalogue,
                                                           const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                           std::int8_t dbm,
                                                           const CommandOptions& options = {});

}  // namespace vexload::control
