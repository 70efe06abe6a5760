#pragma once

// The step after a flash that sends the board its management allow-list.

#include <expected>
#include <string_view>

#include "bus/usb.hpp"
#include "control/set_mgmt.hpp"
#include "flash/error.hpp"
#include "flash/step.hpp"
#include "settings/mgmt.hpp"
#include "ui/ui.hpp"

namespace vexload::flash {

// The flash session's step for one booted board: settles the plan (asking at
// the console for Ask), waits for the board's control port and sends the
// list. Board-side trouble is a transcript line and never an error; only the
// console or the device listing failing is.
[[nodiscard]] std::expected<void, Error> set_mgmt_on(ui::Ui& ui, const bus::usb::Sysfs& sysfs,
                                                     const settings::mgmt::MgmtPlan& plan,
                                                     const bus::usb::Device& device, std::string_view label,
                                                     const StepOptions& options = {});

}  // namespace vexload::flash
