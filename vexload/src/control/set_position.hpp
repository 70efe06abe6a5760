#pragma once

// --set-position and --clear-position: store a fixed position on every running
// board, or remove it, one line per board.

#include <expected>

#include "bundle/catalogue.hpp"
#include "control/commands.hpp"
#include "bus/flow_error.hpp"
#include "settings/position.hpp"
#include "app/ui.hpp"
#include "bus/usb.hpp"

namespace vexload::flow {

// The line a board's answer to the fixed-position frame earns.
[[nodiscard]] std::string fixed_position_line(std::string_view label,
                                              const position::PositionRequest& request,
                                              const envelope::ControlOutcome& outcome);

// Sends the position (or the clear) to every running board. True when every
// running board applied it.
[[nodiscard]] std::expected<bool, Error> set_fixed_position(const Catalogue& catalogue,
                                                            const usb::Sysfs& sysfs, ui::Ui& ui,
                                                            const position::PositionRequest& request,
                                                            const CommandOptions& options = {});

}  // namespace vexload::flow
