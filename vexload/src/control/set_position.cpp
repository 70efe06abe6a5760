/*
 * Carries out --set-position and --clear-position on every running board. For each board,
 * send_configured passes the fixed-position frame type and an encoder to control::probed.
 * fixed_position_line then turns the result into a line from kPositionWording, and
 * set_fixed_position reports whether that board applied it. The cleared wording is chosen only
 * when the request clears. A port error is handed back as the per-board step's error instead of
 * being said as a line.
 */
#include "control/set_position.hpp"

#include <array>
#include <variant>

#include "quillomer_core/envelope.hpp"

namespace vexload::control {

namespace {

// Only the no-consumer refusal has its own sentence. Wording::text_for matches a Refused reason
// against this list and falls back to the generic refused line, with {reason}, for every other
// reason.
constexpr std::array<Refusal, 1> kRefusals{{
    {control::RefusalReason::kNoConsumer,
     "{label}: this board's firmware carries no telemetry reporter — the position was refused, not stored. Neither retrying nor rebooting helps; only firmware that wires a reporter does."},
}};

}  // namespace

// Each field is a template filled by outcome_line. It always supplies {label} and {explanation},
// and {reason} only for a refusal. {position} comes only from fixed_position_line, for a set.
const Wording kPositionWording{
    .no_board =
        "No running Orvel on the bus. --set-position and --clear-position talk to flashed boards; a board in its bootloader has no position to configure.",
    .applied =
        "{label}: fixed position set — {position}. It replaces the position sensor in every telemetry report (the board's [TELEMETRY] report line on if00 says possrc=fixed) and survives resets; --clear-position returns the board to sensor reporting.",
    .refused = "{label}: the board refused the fixed position — {reason}.",
    .no_reply =
        "{label}: the board did not answer the fixed-position frame, so it is still on whatever position source it had.",
    .probe_unanswered =
        "{label}: the board did not answer the capability probe, so no position was sent. {explanation}",
    .unsupported =
        "{label}: this firmware speaks the envelope but does not accept the fixed-position frame. Flash the current bundle first.",
    .refusals = kRefusals,
    .cleared =
        "{label}: fixed position cleared — the board reports what its position sensor says again, which on a board without a receiver is no position at all.",
};

std::expected<control::ControlOutcome, sys::Error> send_configured(
    control::Port& port, const std::optional<settings::position::FixedPosition>& position,
    const control::Timings& timings) {
  namespace core = quillomer_core::envelope;
  // The encoder is a lambda, so encode_fixed_position runs only if probed calls it. An empty
  // optional stands for the clear, since set_fixed_position passes request.position straight
  // through.
  return control::probed(
      port, core::frame_type::kFixedPosition, [&] { return core::encode_fixed_position(position); }, timings);
}

std::string fixed_position_line(std::string_view label, const settings::position::PositionRequest& request,
                                const control::ControlOutcome& outcome) {
  // A clear has no position to describe, so no values are passed. Asked::Clear lets text_for pick
  // the cleared text over applied when the board applied it.
  if (request.clears()) return outcome_line(kPositionWording, label, outcome, {}, Asked::Clear);
  // Reached only when clears() is false, so request.position is taken to hold a value here.
  const std::array<Value, 1> values{{{"position", settings::position::describe(*request.position)}}};
  return outcome_line(kPositionWording, label, outcome, values);
}

std::expected<bool, sys::Error> set_fixed_position(const bundle::Catalogue& catalogue,
                                                   const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                   const settings::position::PositionRequest& request,
                                                   const CommandOptions& options) {
  return run_on_boards(catalogue, sysfs, ui, options, kPositionWording.no_board,
                       [&](const bus::ReachableBoard& board, control::Port& port,
                           ui::Ui& board_ui) -> std::expected<bool, sys::Error> {
                         auto outcome = send_configured(port, request.position, options.timings);
                         // A port error ends this board's step as its error, with no line said.
                         if (!outcome) return std::unexpected(std::move(outcome).error());
                         board_ui.say(fixed_position_line(board.name, request, *outcome));
                         // Only Applied counts as success. A refusal, no reply, unanswered probe
                         // or unsupported frame yields false, though each has already printed its
                         // line.
                         return std::holds_alternative<control::Applied>(*outcome);
                       });
}

}  // namespace vexload::control
