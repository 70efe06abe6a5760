#pragma once

// The step after a flash that sends the board its telemetry target.

#include <expected>
#include <optional>
#include <string_view>

#include "bus/usb.hpp"
#include "control/answer_rules.hpp"
#include "control/set_telemetry.hpp"
#include "flash/error.hpp"
#include "flash/step.hpp"
#include "settings/telemetry.hpp"
#include "ui/ui.hpp"

namespace vexload::flash {

// What the telemetry step did on one board.
struct TelemetrySent {
  settings::telemetry::TelemetryTarget target;
  control::ControlOutcome outcome;  // a refusal carries its reason

  friend bool operator==(const TelemetrySent&, const TelemetrySent&) = default;
};

// The telemetry step on a board that has just booted new firmware, labelled
// `label` in the transcript: settles `plan` (asking at the console when it
// says so), waits for the control port of `device`, sends the target and
// reports. Nothing when the plan keeps the board's target. Only a failing
// console or a failing port wait end it with an error.
[[nodiscard]] std::expected<std::optional<TelemetrySent>, Error> set_telemetry_on(
    ui::Ui& ui, const bus::usb::Sysfs& sysfs, const settings::telemetry::TelemetryPlan& plan,
    const bus::usb::Device& device, std::string_view label, const StepOptions& options = {});

}  // namespace vexload::flash
