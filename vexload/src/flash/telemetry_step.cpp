/*
 * Settles the telemetry plan and, when it picks a target, sends that target on the board's control
 * port through on_control_port, then asks which position sources follow and reports both. The
 * exchange lambda fills the locals `sent.outcome` and `sources` while the port is open. The report
 * afterwards reads them even when the exchange stopped partway, so a port that failed after the
 * target was stored still reports what was stored.
 */
#include "flash/telemetry_step.hpp"

#include <array>
#include <variant>

#include "control/wording.hpp"
#include "util/try.hpp"

namespace vexload::flash {

namespace {

constexpr PortWording kStepPort{
    .never_appeared =
        "{label}: the firmware is on the board, but its transport port (if02) never appeared, so the telemetry target was not sent. Re-run `vexload --set-telemetry` once it enumerates.",
    .sending = "{label}: sending the telemetry target to {port} — {target}",
};

}  // namespace

std::expected<std::optional<TelemetrySent>, Error> set_telemetry_on(
    ui::Ui& ui, const bus::usb::Sysfs& sysfs, const settings::telemetry::TelemetryPlan& plan,
    const bus::usb::Device& device, std::string_view label, const StepOptions& options) {
  auto resolved = control::resolve_telemetry(ui, plan);
  if (!resolved) return std::unexpected(io_error(std::move(resolved).error()));
  const auto* chosen = std::get_if<settings::telemetry::TelemetryTarget>(&*resolved);
  // Any settled plan other than a TelemetryTarget keeps the board's own target: nothing is sent
  // and no port is waited for.
  if (!chosen) return std::nullopt;
  // NoReply stands until send_configured answers, so a port that fails before then is reported
  // with NoReply.
  TelemetrySent sent{*chosen, control::NoReply{}};

  std::optional<control::PositionSources> sources;
  const auto send = [&](control::Port& port) -> std::expected<void, sys::Error> {
    VEXLOAD_TRY(sent.outcome, control::send_configured(port, sent.target, options.timings));
    // The target is stored by now; a port that fails on the question that
    // follows only leaves the position sources unknown.
    VEXLOAD_TRY(sources, control::sources_after(port, sent.target, sent.outcome, options.timings));
    return {};
  };
  const std::array<control::Value, 1> values{{{"target", settings::telemetry::describe(sent.target)}}};
  VEXLOAD_TRY(const PortUse use, on_control_port(ui, sysfs, device, label, options, kStepPort, values, send));
  // An unusable port is still reported, with whatever outcome and sources were set before it
  // failed; only a port that never appeared skips it, its own line already said.
  if (use != PortUse::NeverAppeared) control::report_telemetry(ui, label, sent.target, sent.outcome, sources);
  return sent;
}

}  // namespace vexload::flash
