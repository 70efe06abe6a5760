/*
 * Changes only the transmit power of each running board, by read-modify-write. change_power checks
 * that the board lists both the radio query and the radio config, reads the current RadioConfig,
 * replaces txpower and sends the whole config back. A board whose configuration cannot be read in
 * full is left untouched, with a line saying why. Each path says one line for the board and
 * returns false unless the config frame was applied.
 */
#include "control/set_tx_power.hpp"

#include <array>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "control/sentences.hpp"
#include "quillomer_core/envelope.hpp"
#include "settings/radio.hpp"
#include "util/try.hpp"

namespace vexload::control {

namespace {

namespace type = quillomer_core::envelope::frame_type;
using quillomer_core::RadioConfig;

// The line after the radio query when no configuration came back.
std::string not_reported_reason(const control::RadioQueryResult& result) {
  // NotRunning means the board answered and declined because no radio runs on this boot. It is
  // told apart from the plain refusal below.
  if (const auto* not_running = std::get_if<control::NotRunning>(&result)) {
    return fmt::format(
        "The board refused the radio query — {}. It answered, so this is its state and not a timeout or old firmware: no radio is running on this boot, and no power can be set on a modem that was never keyed. Read the board's carriers with --set-media given no value: if LoRa is configured on and not running, a reset starts it; if it is configured off, switch it on with --set-media first. bundle::Flashing changes nothing here.",
        control::refusal_text(not_running->reason));
  }
  if (const auto* refused = std::get_if<control::Refused>(&result)) {
    return fmt::format(
        "The board refused the radio query itself — {}. This firmware cannot be swept read-modify-write; flash the current bundle first.",
        control::refusal_text(refused->reason));
  }
  // Reached for any result that is neither a RadioConfig nor NotRunning nor Refused. The window
  // and attempt figures quoted come from control::kCommandSchedule.
  return fmt::format(
      "The board declared in its capability report that it accepts the radio query and then answered nothing readable to it within {} ms across {} attempts. That silence is a board-side fault of its own: read its debug port (if00) before flashing anything.",
      control::kCommandSchedule.reply_window.count(), unsigned{control::kCommandSchedule.attempts});
}

// {why} is filled with either kLocksMissing or not_reported_reason, and {label} separately.
constexpr std::string_view kNotReported =
    "{label}: the board did not report its current radio settings, so nothing was sent. A config frame carries every parameter at once; writing one without knowing the other values would set the power and move the modulation with it. {why}";

// A radio report too short to carry the airtime locks leaves them unknown;
// echoing the zeros the decoder fills in would lift the board's duty-cycle
// limit.
constexpr std::string_view kLocksMissing =
    "Its radio report ended before the airtime locks, and a frame without them would clear the duty-cycle limit it runs under. Flash the current bundle first.";

// One board of --set-tx-power on its open control port.
std::expected<bool, sys::Error> change_power(ui::Ui& ui, std::string_view label, control::Port& port,
                                             std::int8_t dbm, const control::Timings& timings) {
  // Both types are required: the query to learn the other parameters, and the config to send them
  // back. A board listing only one is not touched.
  constexpr std::array<std::uint8_t, 2> kNeeded{type::kRadioQuery, type::kRadioConfig};
  VEXLOAD_TRY(const auto missing, control::require_capabilities(port, kNeeded, timings));
  if (missing) {
    // Whichever reason require_capabilities gives is turned into a ControlOutcome, so the shared
    // wording picks its line; nothing is sent.
    const auto unavailable =
        std::visit([](const auto& why) -> control::ControlOutcome { return why; }, *missing);
    ui.say(outcome_line(kTxPowerWording, label, unavailable));
    return false;
  }

  VEXLOAD_TRY(const auto queried, control::query_radio_config(port, timings));
  const auto* reported = std::get_if<RadioConfig>(&queried);
  // Both a missing report and one without airtime locks stop here. The why value uses
  // kLocksMissing only when a report did come back.
  if (!reported || !reported->locks_reported) {
    const std::array<Value, 2> why{{
        {"why", reported ? std::string(kLocksMissing) : not_reported_reason(queried)},
        {"label", std::string(label)},
    }};
    ui.say(fill(kNotReported, why));
    return false;
  }

  // Starting from the reported config keeps the modulation and every other field as the board has
  // them.
  RadioConfig config = *reported;
  // dbm goes out unclamped; the applied line names min and max because the board does any
  // clamping.
  config.txpower = dbm;
  VEXLOAD_TRY(const auto outcome,
              control::send_command(port, type::kRadioConfig,
                                    quillomer_core::envelope::encode_radio_config(config), timings));
  // from is the power the board reported before the change. Every outcome gets these values,
  // though only the applied template names them.
  const std::array<Value, 4> values{{
      {"from", fmt::format("{}", int{reported->txpower})},
      {"to", fmt::format("{}", int{dbm})},
      {"min", fmt::format("{}", settings::radio::kMinTxPower)},
      {"max", fmt::format("{}", settings::radio::kMaxTxPower)},
  }};
  ui.say(outcome_line(kTxPowerWording, label, outcome, values));
  return std::holds_alternative<control::Applied>(outcome);
}

}  // namespace

const Wording kTxPowerWording{
    .no_board =
        "No running Orvel on the bus. --set-tx-power talks to flashed boards; a board in its bootloader has no radio to configure.",
    .applied =
        "{label}: transmit power {from} -> {to} dBm requested. The other radio settings came back off the board and went out again unchanged. The board states what it programmed on its debug port (if00) as [SX_TX_POWER] requested_dbm=… tx_params_dbm=… clamped=… — read that line before measuring the point; a value outside the part's {min}..={max} range is clamped there, not here. Persisted: a reset comes back on this power.",
    .refused = "{label}: the board refused the radio configuration — {reason}.",
    .no_reply =
        "{label}: the board did not answer the radio-config frame, so it is still on whatever power it had.",
    .probe_unanswered =
        "{label}: the board did not answer the capability probe, so the power was not changed. {explanation}",
    .unsupported =
        "{label}: this firmware speaks the envelope but takes no radio configuration. Flash the current bundle first.",
};

std::expected<bool, sys::Error> set_tx_power(const bundle::Catalogue& catalogue, const bus::usb::Sysfs& sysfs,
                                             ui::Ui& ui, std::int8_t dbm, const CommandOptions& options) {
  // dbm and options.timings are captured by reference and used unchanged for every board.
  return run_on_boards(catalogue, sysfs, ui, options, kTxPowerWording.no_board,
                       [&](const bus::ReachableBoard& board, control::Port& port, ui::Ui& board_ui) {
                         return change_power(board_ui, board.name, port, dbm, options.timings);
                       });
}

}  // namespace vexload::control
