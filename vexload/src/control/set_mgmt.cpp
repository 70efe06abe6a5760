/*
 * Manages the remote-management allow-list on running boards. send_mgmt and query_mgmt each wrap
 * one exchange in probed_exchange with the frame code they use. mgmt_line and report_mgmt turn the
 * outcome into one line from kMgmtWording. Whether a list was sent, and whether it was empty,
 * picks the set, clear or read-back wording. resolve_mgmt turns a plan into the list to send,
 * prompting at the console for any plan that is neither Skip nor Set. set_mgmt runs a send or a
 * query on every board through run_on_boards.
 */
#include "control/set_mgmt.hpp"

#include <array>
#include <cstdint>
#include <variant>

#include <fmt/format.h>

#include "quillomer_core/envelope.hpp"
#include "ui/ask.hpp"
#include "util/try.hpp"

namespace vexload::control {

namespace type = quillomer_core::envelope::frame_type;

namespace {

// The kValue sentence uses {max}, which mgmt_line fills for every outcome that is not a state.
constexpr std::array<Refusal, 3> kRefusals{{
    // For the allow-list, a refused value is a list longer than the board holds.
    {control::RefusalReason::kValue,
     "{label}: the board refused the list as too long — it holds at most {max} identities, and nothing was stored. Nothing was truncated either: the list on the board is the one it had."},
    {control::RefusalReason::kNoConsumer,
     "{label}: this board's firmware carries no remote-management allow-list — the list was refused, not stored. Neither retrying nor rebooting helps; only firmware that honours it does. The board answers no rnstatus -R."},
    {control::RefusalReason::kNotPersisted,
     "{label}: the board could not write the allow-list to flash, so a reset would lose it and nothing is claimed. Retry; if it keeps failing the page is the suspect, and the board's own [TELEMETRY] persist lines on if00 say which write gave up."},
}};

}  // namespace

// cleared is only reached when the sent list is empty. Read-back uses read_back with {state} and
// {note}.
const Wording kMgmtWording{
    .no_board =
        "No running Orvel on the bus. --management-identity talks to flashed boards; a board in its bootloader has no allow-list to configure.",
    .applied =
        "{label}: allow-list set — {state}. It survives resets; the board's own [MGMT] line on if00 says the same.{note}",
    .refused = "{label}: the board refused the allow-list — {reason}.",
    .no_reply = "{label}: the board did not answer about its allow-list, so whoever was on it still is.",
    .probe_unanswered =
        "{label}: the board did not answer the capability probe, so its allow-list was left alone. {explanation}",
    .unsupported =
        "{label}: this firmware speaks the envelope but has no remote-management allow-list. Flash the current bundle first.",
    .refusals = kRefusals,
    .cleared = "{label}: allow-list cleared — {state}. The board serves remote management to nobody.{note}",
    .read_back = "{label}: {state}.{note}",
};

// The identities go out through the allow-list frame as given. An empty span is how a clear
// reaches the board.
std::expected<MgmtOutcome, sys::Error> send_mgmt(control::Port& port,
                                                 std::span<const settings::mgmt::Hash16> identities,
                                                 const control::Timings& timings) {
  return probed_exchange<settings::mgmt::MgmtAllowState>(
      port, type::kMgmtAllow, timings, [&] { return control::send_mgmt_allow(port, identities, timings); });
}

std::expected<MgmtOutcome, sys::Error> query_mgmt(control::Port& port, const control::Timings& timings) {
  return probed_exchange<settings::mgmt::MgmtAllowState>(
      port, type::kMgmtAllowQuery, timings, [&] { return control::query_mgmt_allow(port, timings); });
}

std::string mgmt_line(std::string_view label, const std::optional<settings::mgmt::IdentityList>& sent,
                      const MgmtOutcome& outcome) {
  // No list means a read-back, an empty list means a clear, and any other list means a set. For
  // example, a sent list of two hashes is worded as Set.
  const Asked asked = !sent ? Asked::ReadBack : sent->empty() ? Asked::Clear : Asked::Set;
  const auto* state = std::get_if<settings::mgmt::MgmtAllowState>(&outcome);
  // {max} is offered with every non-state outcome, not only refusals, so any template may name it.
  if (state == nullptr) {
    const std::array<Value, 1> values{{{"max", fmt::format("{}", settings::mgmt::kMaxIdentities)}}};
    return outcome_line(kMgmtWording, label, outcome_of(outcome), values, asked);
  }
  const std::array<Value, 2> values{{
      {"state", settings::mgmt::describe(*state)},
      {"note", settings::mgmt::reboot_note(*state)},
  }};
  // Applied is passed again for every asked kind, so Asked alone picks among the applied, cleared
  // and read_back templates.
  return outcome_line(kMgmtWording, label, control::Applied{}, values, asked);
}

void report_mgmt(ui::Ui& ui, std::string_view label, const std::optional<settings::mgmt::IdentityList>& sent,
                 const MgmtOutcome& outcome) {
  ui.say(mgmt_line(label, sent, outcome));
}

std::expected<std::optional<settings::mgmt::IdentityList>, sys::Error> resolve_mgmt(
    ui::Ui& ui, const settings::mgmt::MgmtPlan& plan) {
  // Skip sends nothing. A Set plan's list is returned as it stands, even when empty, so a plan can
  // still clear the list.
  if (std::holds_alternative<settings::mgmt::MgmtPlan::Skip>(plan.kind)) return std::nullopt;
  if (const auto* set = std::get_if<settings::mgmt::MgmtPlan::Set>(&plan.kind)) return set->list;

  // Any plan that is neither Skip nor Set reaches this prompt.
  VEXLOAD_TRY(const auto answer, ui.ask("\nAllow remote status queries (rnstatus -R)? [y/N]"));
  // Anything but a yes, including the default, sends nothing, and the board keeps its list.
  if (!ui::said_yes(answer)) return std::nullopt;

  settings::mgmt::IdentityList list;
  // Prompting stops once kMaxIdentities hashes are collected, so interactive entry never builds a
  // list the host's own limit would call too long.
  while (list.size() < settings::mgmt::kMaxIdentities) {
    VEXLOAD_TRY(const auto typed, ui.ask("  management identity hash (32 hex characters)"));
    // An unanswered prompt ends entry early with whatever was collected so far.
    if (!ui::answered(typed)) break;
    auto hash = settings::mgmt::parse_identity(*typed);
    // A hash that fails to parse prints the parser's message and asks again. It does not count
    // toward the limit.
    if (!hash) {
      ui.say(fmt::format("  {}", hash.error().message()));
      continue;
    }
    list.push_back(*hash);
  }
  // An empty interactive list becomes "send nothing", not an empty list, so this prompt can never
  // clear the board.
  if (list.empty()) {
    ui.say(
        "  no identity given, so nothing is sent: the board keeps whatever allow-list it already had, and `--clear-management` is what empties one");
    return std::nullopt;
  }
  return list;
}

std::expected<bool, sys::Error> set_mgmt(const bundle::Catalogue& catalogue, const bus::usb::Sysfs& sysfs,
                                         ui::Ui& ui, const settings::mgmt::MgmtRequest& request,
                                         const CommandOptions& options) {
  return run_on_boards(catalogue, sysfs, ui, options, kMgmtWording.no_board,
                       [&](const bus::ReachableBoard& board, control::Port& port,
                           ui::Ui& board_ui) -> std::expected<bool, sys::Error> {
                         // A present list, even an empty one, is sent. An absent list means only a
                         // query.
                         auto outcome = request.list ? send_mgmt(port, *request.list, options.timings)
                                                     : query_mgmt(port, options.timings);
                         if (!outcome) return std::unexpected(std::move(outcome).error());
                         report_mgmt(board_ui, board.name, request.list, *outcome);
                         // True only when the board returned its allow-list state. A refusal or
                         // silence makes this board false.
                         return std::holds_alternative<settings::mgmt::MgmtAllowState>(*outcome);
                       });
}

}  // namespace vexload::control
