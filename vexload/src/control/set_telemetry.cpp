#include "control/set_telemetry.hpp"

#include <filesystem>
#include <variant>

#include <fmt/format.h>

#include "bus/entry.hpp"
#include "util/overloaded.hpp"
#include "quillomer_core/envelope.hpp"
#include "util/try.hpp"

namespace vexload::flow {

namespace {

namespace type = quillomer_core::envelope::frame_type;

// The firmware's refusal reason when it has no telemetry reporter at all.
constexpr std::uint8_t kReasonNoReporter = 5;

void report_applied(ui::Ui& ui, std::string_view label, const telemetry::TelemetryTarget& target,
                    const std::optional<envelope::PositionSources>& sources) {
  if (telemetry::is_cleared(target)) {
    ui.say(fmt::format("{}: telemetry off — the board acknowledged the cleared target and stops reporting.",
                       label));
    return;
  }
  ui.say(fmt::format("{}: telemetry on — {}.", label, telemetry::describe(target)));
  if (sources && !sources->bit0 && !sources->bit1) {
    ui.say(fmt::format(
        "{}: target stored; nothing will be sent until a position source exists — set one with "
        "--set-position. Sending the position is what switches the reports on, so this board reports "
        "[TELEMETRY] target=… state=no-position-source until it has one.",
        label));
  }
  if (target.key) {
    ui.say(fmt::format(
        "{}: the key travelled with the target, so the node reports [TELEMETRY] target=… state=ready on its "
        "debug port (if00).",
        label));
  } else {
    ui.say(fmt::format(
        "{}: the node has no key for that address yet, so it asks the mesh for one; it reports [TELEMETRY] "
        "target=… state=awaiting-key on its debug port (if00) until an announce answers, then state=ready.",
        label));
  }
}

}  // namespace

std::expected<envelope::ControlOutcome, sys::Error> send_configured(envelope::Port& port,
                                                                    const telemetry::TelemetryTarget& target,
                                                                    const envelope::Timings& timings) {
  return envelope::probed(
      port, type::kTelemetryTarget, [&] { return quillomer_core::envelope::encode_telemetry_target(target); },
      timings);
}

std::expected<std::optional<envelope::PositionSources>, sys::Error> sources_after(
    envelope::Port& port, const telemetry::TelemetryTarget& target, const envelope::ControlOutcome& outcome,
    const envelope::Timings& timings) {
  if (!std::holds_alternative<envelope::Applied>(outcome) || telemetry::is_cleared(target))
    return std::nullopt;
  VEXLOAD_TRY(const auto answer, envelope::query_position_sources(port, timings));
  if (const auto* sources = std::get_if<envelope::PositionSources>(&answer)) return *sources;
  return std::nullopt;
}

void report_telemetry(ui::Ui& ui, std::string_view label, const telemetry::TelemetryTarget& target,
                      const envelope::ControlOutcome& outcome,
                      const std::optional<envelope::PositionSources>& sources) {
  std::visit(
      Overloaded{
          [&](const envelope::Applied&) { report_applied(ui, label, target, sources); },
          [&](const envelope::Refused& r) {
            if (r.reason == kReasonNoReporter) {
              ui.say(fmt::format(
                  "{}: this board's firmware carries no telemetry reporter — the target was refused, not "
                  "stored. Neither retrying nor rebooting helps; only firmware that wires a reporter does.",
                  label));
            } else {
              ui.say(fmt::format("{}: the board refused the telemetry target — {}.", label,
                                 envelope::refusal_text(r.reason)));
            }
          },
          [&](const envelope::NoReply&) {
            ui.say(fmt::format(
                "{}: the board did not answer the telemetry frame, so it is still on whatever target it had "
                "stored.",
                label));
          },
          [&](const envelope::ProbeUnanswered&) {
            ui.say(fmt::format(
                "{}: the board did not answer the capability probe, so no telemetry target was sent. {}",
                label, envelope::NO_ENVELOPE_EXPLANATION));
          },
          [&](const envelope::Unsupported&) {
            ui.say(
                fmt::format("{}: this firmware speaks the envelope but has no telemetry consumer. Flash the "
                            "current bundle "
                            "first.",
                            label));
          },
      },
      outcome);
}

std::expected<std::optional<TelemetrySent>, Error> set_telemetry_on(ui::Ui& ui, const usb::Sysfs& sysfs,
                                                                    const telemetry::TelemetryPlan& plan,
                                                                    const usb::Device& device,
                                                                    std::string_view label,
                                                                    const StepOptions& options) {
  auto resolved = telemetry::resolve(ui, plan);
  if (!resolved) return std::unexpected(io_error(std::move(resolved).error()));
  const auto* chosen = std::get_if<telemetry::TelemetryTarget>(&*resolved);
  if (!chosen) return std::nullopt;
  const telemetry::TelemetryTarget target = *chosen;

  auto path = entry::wait_for_interface_tty(sysfs, device, kTransportInterface, options.enumerate_timeout);
  if (!path) return std::unexpected(io_error(std::move(path).error()));
  if (!*path) {
    ui.say(fmt::format(
        "{}: the firmware is on the board, but its transport port (if02) never appeared, so the telemetry "
        "target was not sent. Re-run `vexload --set-telemetry` once it enumerates.",
        label));
    return TelemetrySent{target, envelope::NoReply{}};
  }
  ui.say(fmt::format("{}: sending the telemetry target to {} — {}", label, (*path)->string(),
                     telemetry::describe(target)));

  const auto unusable = [&](const sys::Error& error) {
    ui.say(fmt::format("{}: the transport port could not be used ({})", label, error.message()));
  };
  envelope::ControlOutcome outcome = envelope::NoReply{};
  std::optional<envelope::PositionSources> sources;
  auto opened =
      open_interface(sysfs, device, **path, kTransportInterface, "transport port", "nothing was sent");
  if (!opened) {
    unusable(opened.error());
  } else {
    envelope::FdPort port(opened->fd);
    auto sent = send_configured(port, target, options.timings);
    if (!sent) {
      unusable(sent.error());
    } else {
      outcome = *sent;
      // The target is stored by now; a port that fails on the question that
      // follows only leaves the position sources unknown.
      auto found = sources_after(port, target, outcome, options.timings);
      if (found) {
        sources = *found;
      } else {
        unusable(found.error());
      }
    }
    opened->fd.close();
  }
  report_telemetry(ui, label, target, outcome, sources);
  return TelemetrySent{target, outcome};
}

std::expected<bool, Error> set_telemetry(const Catalogue& catalogue, const usb::Sysfs& sysfs, ui::Ui& ui,
                                         const telemetry::TelemetryPlan& plan,
                                         const CommandOptions& options) {
  auto resolved = telemetry::resolve(ui, plan);
  if (!resolved) return std::unexpected(io_error(std::move(resolved).error()));
  const auto* chosen = std::get_if<telemetry::TelemetryTarget>(&*resolved);
  if (!chosen) {
    ui.say("Telemetry left as it is; nothing was sent.");
    return true;
  }
  const telemetry::TelemetryTarget target = *chosen;
  return run_on_boards(
      catalogue, sysfs, ui, options,
      "No running Orvel on the bus. --set-telemetry talks to flashed boards; a board in its bootloader has "
      "no "
      "telemetry to configure.",
      [&](const ReachableBoard& board, envelope::Port& port) -> std::expected<bool, sys::Error> {
        VEXLOAD_TRY(const auto outcome, send_configured(port, target, options.timings));
        VEXLOAD_TRY(const auto sources, sources_after(port, target, outcome, options.timings));
        report_telemetry(ui, board.name, target, outcome, sources);
        return std::holds_alternative<envelope::Applied>(outcome);
      });
}

}  // namespace vexload::flow
