/*
 * Carries out --set-name on every running board. It first performs the requested name action: a
 * set, a clear sent as an absent name, or a read-back. It words the name result through
 * kNameWording. It then always queries the board's identity hashes and words them through
 * kIdentityWording. Each exchange is handed to probed_exchange with its own frame code. Only the
 * name outcome decides whether the board succeeded. A failed identity query, even a transport
 * error, only changes the identity line.
 */
#include "control/set_name.hpp"

#include <array>
#include <variant>

#include "quillomer_core/envelope.hpp"
#include "util/overloaded.hpp"

namespace vexload::control {

namespace type = quillomer_core::envelope::frame_type;

namespace {

// One sentence is shared by the identity wording's refused, no_reply and probe_unanswered entries,
// so these cases read alike.
constexpr std::string_view kIdentityUnanswered =
    "{label}: the board did not answer about its identity hashes.";

// kBusy gets its own sentence because a board that is still coming up has not written anything,
// and a rerun shortly after is expected to work.
constexpr std::array<Refusal, 2> kNameRefusals{{
    {control::RefusalReason::kNoConsumer,
     "{label}: this board's firmware carries no node name — the name was refused, not stored. Neither retrying nor rebooting helps; only firmware that honours it does. The board stays on its derived Orvel-/OV- names."},
    {control::RefusalReason::kBusy,
     "{label}: the board is still coming up and cannot say what it is called yet. Nothing was written; run the command again in a second."},
}};

// kBusy is the only identity refusal given its own sentence.
constexpr std::array<Refusal, 1> kIdentityRefusals{{
    {control::RefusalReason::kBusy,
     "{label}: the board cannot state its identity hashes yet; run the command again in a second."},
}};

}  // namespace

// Set, clear and read-back each have a template. The {names} and {note} values come from
// name_line, and only when the board returned a state.
const Wording kNameWording{
    .no_board =
        "No running Orvel on the bus. --set-name talks to flashed boards; a board in its bootloader has no name to configure.",
    .applied =
        "{label}: name set — {names}. It survives resets; the board's own [NAME ] line on if00 says the same.{note}",
    .refused = "{label}: the board refused the name — {reason}.",
    .no_reply = "{label}: the board did not answer about its name, so it is still called whatever it was.",
    .probe_unanswered =
        "{label}: the board did not answer the capability probe, so its name was left alone. {explanation}",
    .unsupported =
        "{label}: this firmware speaks the envelope but has no settable name. Flash the current bundle first.",
    .refusals = kNameRefusals,
    .cleared =
        "{label}: name cleared — {names}. The board is back to the names derived from its identity.{note}",
    .read_back = "{label}: {names}.{note}",
};

// no_board is left empty and is not read here, because the identity wording is only used through
// identity_line, which always runs on a board already reached.
const Wording kIdentityWording{
    .no_board = "",
    .applied = "{label}: {identity}.",
    .refused = kIdentityUnanswered,
    .no_reply = kIdentityUnanswered,
    .probe_unanswered = kIdentityUnanswered,
    .unsupported =
        "{label}: this firmware does not report its identity hashes; flash the current bundle to read them here, or read the [IDENTITY] line on the debug port.",
    .refusals = kIdentityRefusals,
};

// An absent name goes through the same node-name frame as a set, and asks the board to clear its
// name.
std::expected<NameOutcome, sys::Error> send_name(control::Port& port,
                                                 const std::optional<settings::name::NodeName>& name,
                                                 const control::Timings& timings) {
  return probed_exchange<settings::name::NodeNameState>(
      port, type::kNodeName, timings, [&] { return control::send_node_name(port, name, timings); });
}

std::expected<NameOutcome, sys::Error> query_name(control::Port& port, const control::Timings& timings) {
  return probed_exchange<settings::name::NodeNameState>(
      port, type::kNodeNameQuery, timings, [&] { return control::query_node_name(port, timings); });
}

std::expected<IdentityOutcome, sys::Error> query_identity_hashes(control::Port& port,
                                                                 const control::Timings& timings) {
  return probed_exchange<settings::name::IdentityReport>(
      port, type::kIdentityQuery, timings, [&] { return control::query_identity(port, timings); });
}

std::string name_line(std::string_view label, const settings::name::NameAction& action,
                      const NameOutcome& outcome) {
  // Each alternative of the action's variant maps to one Asked. The visit does not compile if an
  // alternative has no case.
  const Asked asked =
      std::visit(util::Overloaded{
                     [](const settings::name::NameAction::Set&) { return Asked::Set; },
                     [](const settings::name::NameAction::Clear&) { return Asked::Clear; },
                     [](const settings::name::NameAction::ReadBack&) { return Asked::ReadBack; },
                 },
                 action.kind);
  const auto* state = std::get_if<settings::name::NodeNameState>(&outcome);
  // With no state, no values are passed, so templates on these paths can only use label and
  // reason.
  if (state == nullptr) return outcome_line(kNameWording, label, outcome_of(outcome), {}, asked);
  const std::array<Value, 2> values{{
      {"names", settings::name::describe_names(*state)},
      {"note", settings::name::reboot_note(*state)},
  }};
  return outcome_line(kNameWording, label, control::Applied{}, values, asked);
}

// Unlike name_line, this takes the expected itself, so a transport error is worded as NoReply
// instead of ending the command.
std::string identity_line(std::string_view label, const std::expected<IdentityOutcome, sys::Error>& outcome) {
  if (!outcome) return outcome_line(kIdentityWording, label, control::NoReply{});
  const auto* report = std::get_if<settings::name::IdentityReport>(&*outcome);
  // A refusal or unsupported firmware takes its sentence from kIdentityWording.
  if (report == nullptr) return outcome_line(kIdentityWording, label, outcome_of(*outcome));
  const std::array<Value, 1> values{{{"identity", settings::name::describe_identity(*report)}}};
  return outcome_line(kIdentityWording, label, control::Applied{}, values);
}

std::expected<bool, sys::Error> set_name(const bundle::Catalogue& catalogue, const bus::usb::Sysfs& sysfs,
                                         ui::Ui& ui, const settings::name::NameAction& action,
                                         const CommandOptions& options) {
  // The per-action choice of exchange is kept separate, so the board callback stays the same for
  // all three actions.
  const auto name_step = [&](control::Port& port) -> std::expected<NameOutcome, sys::Error> {
    return std::visit(
        util::Overloaded{
            [&](const settings::name::NameAction::Set& set) {
              return send_name(port, set.name, options.timings);
            },
            [&](const settings::name::NameAction::Clear&) {
              return send_name(port, std::nullopt, options.timings);
            },
            [&](const settings::name::NameAction::ReadBack&) { return query_name(port, options.timings); },
        },
        action.kind);
  };
  return run_on_boards(
      catalogue, sysfs, ui, options, kNameWording.no_board,
      [&](const bus::ReachableBoard& board, control::Port& port,
          ui::Ui& board_ui) -> std::expected<bool, sys::Error> {
        auto outcome = name_step(port);
        // A transport error on the name exchange ends this board before the identity query runs.
        if (!outcome) return std::unexpected(std::move(outcome).error());
        board_ui.say(name_line(board.name, action, *outcome));
        // Who the board is, whatever became of its name.
        board_ui.say(identity_line(board.name, query_identity_hashes(port, options.timings)));
        // Success is judged on the name outcome alone. The identity line never changes the result.
        return std::holds_alternative<settings::name::NodeNameState>(*outcome);
      });
}

}  // namespace vexload::control
