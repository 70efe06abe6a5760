/*
 * Sets a running board's telemetry target. resolve_telemetry settles the plan once, asking at the
 * console for Ask. set_telemetry then, on each board, sends the target behind a capability probe
 * and asks for position sources only after an applied, non-cleared target. report_telemetry says
 * the outcome line and its follow-ups. A plan that resolves to Keep sends nothing and still
 * returns true; a port or console error comes back as the error.
 */
#include "control/set_telemetry.hpp"

#include <array>
#include <variant>

#include <fmt/format.h>

#include "quillomer_core/envelope.hpp"
#include "ui/ask.hpp"
#include "util/try.hpp"

namespace vexload::control {

namespace {

namespace type = quillomer_core::envelope::frame_type;

// Other refusal reasons fall back to the refused template with {reason}.
constexpr std::array<Refusal, 1> kRefusals{{
    {control::RefusalReason::kNoConsumer,
     "{label}: this board's firmware carries no telemetry reporter — the target was refused, not stored. Neither retrying nor rebooting helps; only firmware that wires a reporter does."},
}};

}  // namespace

// The cleared text is picked only when report_telemetry passes Asked::Clear and the board applied
// the target.
const Wording kTelemetryWording{
    .no_board =
        "No running Orvel on the bus. --set-telemetry talks to flashed boards; a board in its bootloader has no telemetry to configure.",
    .applied = "{label}: telemetry on — {target}.",
    .refused = "{label}: the board refused the telemetry target — {reason}.",
    .no_reply =
        "{label}: the board did not answer the telemetry frame, so it is still on whatever target it had stored.",
    .probe_unanswered =
        "{label}: the board did not answer the capability probe, so no telemetry target was sent. {explanation}",
    .unsupported =
        "{label}: this firmware speaks the envelope but has no telemetry consumer. Flash the current bundle first.",
    .refusals = kRefusals,
    .cleared = "{label}: telemetry off — the board acknowledged the cleared target and stops reporting.",
};

// Each is filled with {label} alone. report_telemetry says exactly one of key_given or
// awaiting_key, sometimes preceded by no_position_source.
const TelemetryFollowUps kTelemetryFollowUps{
    .no_position_source =
        "{label}: target stored; nothing will be sent until a position source exists — set one with --set-position. Sending the position is what switches the reports on, so this board reports [TELEMETRY] target=… state=no-position-source until it has one.",
    .key_given =
        "{label}: the key travelled with the target, so the node reports [TELEMETRY] target=… state=ready on its debug port (if00).",
    .awaiting_key =
        "{label}: the node has no key for that address yet, so it asks the mesh for one; it reports [TELEMETRY] target=… state=awaiting-key on its debug port (if00) until an announce answers, then state=ready.",
};

std::expected<control::ControlOutcome, sys::Error> send_configured(
    control::Port& port, const settings::telemetry::TelemetryTarget& target,
    const control::Timings& timings) {
  return control::probed(
      port, type::kTelemetryTarget, [&] { return quillomer_core::envelope::encode_telemetry_target(target); },
      timings);
}

std::expected<std::optional<control::PositionSources>, sys::Error> sources_after(
    control::Port& port, const settings::telemetry::TelemetryTarget& target,
    const control::ControlOutcome& outcome, const control::Timings& timings) {
  // A refused, unanswered or cleared target needs no position answer, so the query is skipped and
  // nothing is returned. That leaves report_telemetry without a no-position-source line.
  if (!std::holds_alternative<control::Applied>(outcome) || settings::telemetry::is_cleared(target))
    return std::nullopt;
  VEXLOAD_TRY(const auto answer, control::query_position_sources(port, timings));
  // Any answer other than PositionSources also yields nothing rather than an error; only a port
  // error propagates, through VEXLOAD_TRY.
  if (const auto* sources = std::get_if<control::PositionSources>(&answer)) return *sources;
  return std::nullopt;
}

void report_telemetry(ui::Ui& ui, std::string_view label, const settings::telemetry::TelemetryTarget& target,
                      const control::ControlOutcome& outcome,
                      const std::optional<control::PositionSources>& sources) {
  const bool cleared = settings::telemetry::is_cleared(target);
  // The target value is supplied even for a clear, whose template does not name it.
  const std::array<Value, 1> values{{{"target", settings::telemetry::describe(target)}}};
  ui.say(outcome_line(kTelemetryWording, label, outcome, values, cleared ? Asked::Clear : Asked::Set));
  if (!std::holds_alternative<control::Applied>(outcome) || cleared) return;

  const std::array<Value, 1> board{{{"label", std::string(label)}}};
  // Warned only when the board answered and both source bits are clear. With no answer, nothing is
  // claimed about its position.
  if (sources && !sources->bit0 && !sources->bit1)
    ui.say(fill(kTelemetryFollowUps.no_position_source, board));
  // A target built from the console prompt carries no key, so it always gets the awaiting-key
  // line.
  ui.say(fill(target.key ? kTelemetryFollowUps.key_given : kTelemetryFollowUps.awaiting_key, board));
}

std::expected<settings::telemetry::Resolution, sys::Error> resolve_telemetry(
    ui::Ui& ui, const settings::telemetry::TelemetryPlan& plan) {
  // An explicit target is checked first, then Off; anything else is read as Ask.
  if (const auto* target = std::get_if<settings::telemetry::TelemetryPlan::Target>(&plan.kind))
    return target->target;
  if (std::holds_alternative<settings::telemetry::TelemetryPlan::Off>(plan.kind))
    return settings::telemetry::cleared();
  const std::uint8_t profile = std::get<settings::telemetry::TelemetryPlan::Ask>(plan.kind).profile;

  VEXLOAD_TRY(const auto answer, ui.ask("\nSend telemetry? [y/N]"));
  // Anything but a yes keeps the board's stored setting rather than clearing it.
  if (!ui::said_yes(answer)) return settings::telemetry::Keep{};

  // Repeats until a parsable address or an empty answer. A malformed address prints the parse
  // error and asks again, with no limit on retries.
  for (;;) {
    VEXLOAD_TRY(const auto typed, ui.ask("  LXMF address (32 hex characters)"));
    if (!ui::answered(typed)) {
      ui.say(
          "  no address given, so nothing is sent: the board keeps whatever telemetry setting it already had, and `--no-telemetry` is what clears a stored target");
      return settings::telemetry::Keep{};
    }
    auto address = settings::telemetry::parse_address(*typed);
    if (!address) {
      ui.say(fmt::format("  {}", address.error().message()));
      continue;
    }
    // No key; the profile is the one carried by the plan's Ask.
    return settings::telemetry::TelemetryTarget{std::nullopt, profile, *address};
  }
}

std::expected<bool, sys::Error> set_telemetry(const bundle::Catalogue& catalogue,
                                              const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                              const settings::telemetry::TelemetryPlan& plan,
                                              const CommandOptions& options) {
  auto resolved = resolve_telemetry(ui, plan);
  if (!resolved) return std::unexpected(std::move(resolved).error());
  // Only a TelemetryTarget is sent. Keep, from a declined prompt or an empty address, is reported
  // once and counts as success without touching any board.
  const auto* chosen = std::get_if<settings::telemetry::TelemetryTarget>(&*resolved);
  if (!chosen) {
    ui.say("Telemetry left as it is; nothing was sent.");
    return true;
  }
  // Settled before the board loop, so the console is asked at most once however many boards are on
  // the bus.
  const settings::telemetry::TelemetryTarget target = *chosen;
  return run_on_boards(catalogue, sysfs, ui, options, kTelemetryWording.no_board,
                       [&](const bus::ReachableBoard& board, control::Port& port,
                           ui::Ui& board_ui) -> std::expected<bool, sys::Error> {
                         VEXLOAD_TRY(const auto outcome, send_configured(port, target, options.timings));
                         VEXLOAD_TRY(const auto sources,
                                     sources_after(port, target, outcome, options.timings));
                         report_telemetry(board_ui, board.name, target, outcome, sources);
                         // Success is Applied alone; the follow-up lines do not change the result.
                         return std::holds_alternative<control::Applied>(outcome);
                       });
}

}  // namespace vexload::control
