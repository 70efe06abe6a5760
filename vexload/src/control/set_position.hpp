#pragma once

// --set-position and --clear-position: store a fixed position on every running
// board, or remove it, one line per board.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bundle/catalogue.hpp"
#include "bus/usb.hpp"
#include "control/commands.hpp"
#include "control/exchange.hpp"
#include "control/wording.hpp"
#include "settings/position.hpp"
#include "ui/ui.hpp"

namespace vexload::control {

// What the fixed-position command says; the line of a stored position names
// {position}.
extern const Wording kPositionWording;

// Stores `position` on the board behind `port`, or clears it when absent:
// probes, and sends the fixed-position frame when the board lists it.
[[nodiscard]] std::expected<control::ControlOutcome, sys::Error> send_configured(
    control::Port& port, const std::optional<settings::position::FixedPosition>& position,
    const control::Timings& timings = {});

// The line a board's answer to the fixed-position frame earns.
[[nodiscard]] std::string fixed_position_line(std::string_view label,
                                              const settings::position::PositionRequest& request,
                                              const control::ControlOutcome& outcome);

// Sends the position (or the clear) to every running board. True when every
// running board applied it.
[[nodiscard]] std::expected<bool, sys::Error> set_fixed_position(
    const bundle::Catalogue& catalogue, const bus::usb::Sysfs& sysfs, ui::Ui& ui,
    const settings::position::PositionRequest& request, const CommandOptions& options = {});

}  // namespace vexload::control
