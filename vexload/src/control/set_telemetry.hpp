#pragma once

// The telemetry target of a running board: settling the plan (asking at the
// console when it says so), sending the target, asking the board whether it
// has a position to report from, and saying what that means: the one-shot
// --set-telemetry, and what the step after a flash uses.

#include <expected>
#include <optional>
#include <string_view>

#include "bundle/catalogue.hpp"
#include "bus/usb.hpp"
#include "control/commands.hpp"
#include "control/exchange.hpp"
#include "control/wording.hpp"
#include "settings/telemetry.hpp"
#include "ui/ui.hpp"

namespace vexload::control {

// What the telemetry command says; the line of a stored target names
// {target}.
extern const Wording kTelemetryWording;

// The lines that follow a stored target's, all naming only {label}.
struct TelemetryFollowUps {
  std::string_view no_position_source;  // the board has no position to report from
  std::string_view key_given;           // the key travelled with the target
  std::string_view awaiting_key;        // the board asks the mesh for the key
};
extern const TelemetryFollowUps kTelemetryFollowUps;

// The target a plan sends, asking at the console for `Ask`. A failing console
// ends it with the console's error.
[[nodiscard]] std::expected<settings::telemetry::Resolution, sys::Error> resolve_telemetry(
    ui::Ui& ui, const settings::telemetry::TelemetryPlan& plan);

// Probes the board on `port` and, when it takes telemetry targets, sends
// `target`.
[[nodiscard]] std::expected<control::ControlOutcome, sys::Error> send_configured(
    control::Port& port, const settings::telemetry::TelemetryTarget& target,
    const control::Timings& timings = {});

// The board's position sources after it stored `target`; asked only when the
// target was applied and is not the cleared one. Nothing when not asked, or
// when the board refused or did not answer.
[[nodiscard]] std::expected<std::optional<control::PositionSources>, sys::Error> sources_after(
    control::Port& port, const settings::telemetry::TelemetryTarget& target,
    const control::ControlOutcome& outcome, const control::Timings& timings = {});

// Says what the board's answer to `target` means, as lines of `label`.
void report_telemetry(ui::Ui& ui, std::string_view label, const settings::telemetry::TelemetryTarget& target,
                      const control::ControlOutcome& outcome,
                      const std::optional<control::PositionSources>& sources);

// --set-telemetry: settles `plan` once, then sends the target to every running
// board. True when every board applied it, or when the plan sends nothing.
[[nodiscard]] std::expected<bool, sys::Error> set_telemetry(const bundle::Catalogue& catalogue,
                                                            const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                            const settings::telemetry::TelemetryPlan& plan,
                                                            const CommandOptions& options = {});

}  // namespace vexload::control
