/*
 * Sends one command to every reachable running board and tells the user how each one answered.
 * run_on_boards finds the boards, records the unreachable ones, and for each reachable board opens
 * its control interface, runs a per-board step and records the result. run_command is the step for
 * plain commands: it probes, sends the frame that `build` encodes, and says one line chosen from a
 * Wording, filling {label} and the `values` placeholders. Each public command supplies only its
 * frame type, encoder, wording and values; set_time supplies its own step so the time it reports
 * is the time in the frame it sent. Each board's lines pass through its own Recorder so they can
 * be kept in its record.
 */
#include "control/commands.hpp"

#include <array>
#include <variant>

#include <fmt/format.h>

#include "quillomer_core/envelope.hpp"
#include "ui/held.hpp"
#include "ui/recorder.hpp"

namespace vexload::control {

namespace core = quillomer_core::envelope;
namespace type = quillomer_core::envelope::frame_type;

namespace {

// The serial's raw text, or nothing when the device reports no serial.
std::optional<std::string> serial_of(const bus::usb::Device& device) {
  if (!device.serial) return std::nullopt;
  return device.serial->raw();
}

}  // namespace

std::expected<bool, sys::Error> run_on_boards(const bundle::Catalogue& catalogue,
                                              const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                              const CommandOptions& options, std::string_view no_board,
                                              const BoardStep& step) {
  // A failure to find boards at all is returned as the error; options.only and options.port_limit
  // narrow which boards count.
  auto reachable = bus::reachable_boards(catalogue, sysfs, ui, options.only, options.port_limit);
  if (!reachable) return std::unexpected(std::move(reachable).error());
  // The no-board message is used only when nothing was found, reachable or missing. A run where
  // every board is missing goes on to record them and returns false.
  if (reachable->boards.empty() && reachable->missing.empty()) {
    ui.error(no_board);
    return false;
  }
  // Records are optional: with a null options.records this does nothing, and otherwise each board
  // adds exactly one entry.
  const auto record = [&](const bus::usb::Device& device, BoardRecord::Result result,
                          std::vector<std::string> lines, std::vector<WordedOutcome> outcomes = {}) {
    if (options.records == nullptr) return;
    options.records->push_back(
        {device.name, serial_of(device), result, std::move(lines), std::move(outcomes)});
  };
  for (const auto& missing : reachable->missing) {
    record(missing.device, BoardRecord::Result::Unreachable, {missing.line});
  }
  // One missing board is enough for the whole run to report failure, whatever the reachable ones
  // do.
  bool success = reachable->missing.empty();
  for (const auto& board : reachable->boards) {
    // A fresh recorder and held pair per board, so take() gives back only that board's lines.
    ui::Recorder recorder(ui);
    ui::Held held(recorder);
    // Shared by the two ways a board becomes unusable, a port that will not open and a step that
    // returns an error. Both are recorded as Unreachable with the lines held so far.
    const auto unusable = [&](const sys::Error& error) {
      held.release(true);
      recorder.error(unusable_line(board.name, error));
      record(board.device, BoardRecord::Result::Unreachable, recorder.take());
      success = false;
    };
    auto opened = bus::open_interface(sysfs, board.device, board.port, bus::kControlInterface,
                                      "transport port", "nothing was sent");
    if (!opened) {
      unusable(opened.error());
      continue;
    }
    // The fd is used only by the step and is closed right after it, before the result is recorded,
    // whether the step succeeded or not.
    control::FdPort port(opened->fd);
    std::vector<WordedOutcome> outcomes;
    auto done = [&] {
      // The notes object over `outcomes` lives only while the step runs; whatever it leaves in
      // `outcomes` goes into this board's record.
      const OutcomeNotes notes(outcomes);
      return step(board, port, held);
    }();
    opened->fd.close();
    if (!done) {
      unusable(done.error());
      continue;
    }
    // The step's false result goes to release as true, the same argument the unusable path gives.
    held.release(!*done);
    // A step that answered but did not take is DidNotTake, not Unreachable, and still fails the
    // run below.
    record(board.device, *done ? BoardRecord::Result::Took : BoardRecord::Result::DidNotTake, recorder.take(),
           std::move(outcomes));
    if (!*done) success = false;
  }
  // True only when no board was missing, every port opened, and every step returned true.
  return success;
}

std::expected<bool, sys::Error> run_command(const bundle::Catalogue& catalogue, const bus::usb::Sysfs& sysfs,
                                            ui::Ui& ui, const CommandOptions& options, std::uint8_t code,
                                            const std::function<control::Bytes()>& build,
                                            const Wording& wording, Values values) {
  return run_on_boards(catalogue, sysfs, ui, options, wording.no_board,
                       [&](const bus::ReachableBoard& board, control::Port& port,
                           ui::Ui& board_ui) -> std::expected<bool, sys::Error> {
                         // An error from probed ends this board as unusable. A Refused, NoReply,
                         // ProbeUnanswered or Unsupported answer is not an error: it gets its
                         // worded line and counts as not taken.
                         auto outcome = control::probed(port, code, build, options.timings);
                         if (!outcome) return std::unexpected(std::move(outcome).error());
                         board_ui.say(outcome_line(wording, board.name, *outcome, values));
                         // Applied is the only outcome that counts as success.
                         return std::holds_alternative<control::Applied>(*outcome);
                       });
}

std::expected<bool, sys::Error> set_time(const bundle::Catalogue& catalogue, const bus::usb::Sysfs& sysfs,
                                         ui::Ui& ui, const UnixSeconds& now, const CommandOptions& options) {
  // {label} and {reason} appear in every template; {secs} is filled from the frame's time below,
  // and {explanation} appears only in the probe wording.
  static constexpr Wording kWording{
      .no_board =
          "No running Orvel on the bus. --set-time talks to flashed boards; a board in its bootloader has no clock to set.",
      .applied = "{label}: time set — the board stamps from unix {secs} now (source=host).",
      .refused = "{label}: the board refused the time — {reason}.",
      .no_reply = "{label}: the board did not answer the wall-time frame.",
      .probe_unanswered =
          "{label}: the board did not answer the capability probe, so no wall time was sent. {explanation}",
      .unsupported = "{label}: this firmware speaks the envelope but does not accept the wall-time frame.",
  };
  return run_on_boards(catalogue, sysfs, ui, options, kWording.no_board,
                       [&](const bus::ReachableBoard& board, control::Port& port,
                           ui::Ui& board_ui) -> std::expected<bool, sys::Error> {
                         // The clock is read as each attempt's frame is built: a board reached
                         // after others, or whose first answer was lost, is told the time it is
                         // sent at, and the line says the time of the frame it answered.
                         std::uint64_t sent = 0;
                         auto outcome = control::probed(
                             port, type::kWallTime,
                             [&] {
                               sent = now();
                               return core::encode_wall_time(sent);
                             },
                             options.timings);
                         if (!outcome) return std::unexpected(std::move(outcome).error());
                         // Built after probed returns, so {secs} shows the value set by the last
                         // call of the builder.
                         const std::array<Value, 1> values{{{"secs", fmt::format("{}", sent)}}};
                         board_ui.say(outcome_line(kWording, board.name, *outcome, values));
                         return std::holds_alternative<control::Applied>(*outcome);
                       });
}

std::expected<bool, sys::Error> announce(const bundle::Catalogue& catalogue, const bus::usb::Sysfs& sysfs,
                                         ui::Ui& ui, const CommandOptions& options) {
  static constexpr Wording kWording{
      .no_board =
          "No running Orvel on the bus. --announce talks to flashed boards; a board in its bootloader has nothing to announce.",
      .applied =
          "{label}: announce sent. The board logs [ANNOUNCE] sent dst=… reason=host and the usual BLE_TX_PKT lines on its debug port (if00); read those to see which carriers took it.",
      .refused = "{label}: the board refused the announce — {reason}.",
      .no_reply =
          "{label}: the board did not answer the announce frame, so whether it announced is unknown — read its debug port.",
      .probe_unanswered =
          "{label}: the board did not answer the capability probe, so no announce was requested. {explanation}",
      .unsupported =
          "{label}: this firmware speaks the envelope but has no announce command. Flash the current bundle first.",
  };
  // No values are passed, so the templates may use only the placeholders outcome_line fills by
  // itself.
  return run_command(
      catalogue, sysfs, ui, options, type::kAnnounce, [] { return core::encode_announce(); }, kWording);
}

std::expected<bool, sys::Error> set_tx_spacing(const bundle::Catalogue& catalogue,
                                               const bus::usb::Sysfs& sysfs, ui::Ui& ui, std::uint16_t ms,
                                               const CommandOptions& options) {
  static constexpr Wording kWording{
      .no_board =
          "No running Orvel on the bus. --set-tx-spacing talks to flashed boards; a board in its bootloader has no transmit path to space.",
      .applied =
          "{label}: transmit spacing set to {ms} ms. The board logs [LORA_TX_SPACING] intended_ms=… waited_ms=… gap_ms=… on its debug port (if00) at every key-up; gap_ms is the gap that was actually on the air. Not persisted: a reset returns it to the default.",
      .refused = "{label}: the board refused the transmit spacing — {reason}.",
      .no_reply =
          "{label}: the board did not answer the transmit-spacing frame, so it is still on whatever spacing it had.",
      .probe_unanswered =
          "{label}: the board did not answer the capability probe, so no spacing was sent. {explanation}",
      .unsupported =
          "{label}: this firmware speaks the envelope but has no transmit-spacing knob. Flash the current bundle first.",
  };
  // A copy, so the zero case can change `applied` without touching the shared static wording.
  Wording wording = kWording;
  // A spacing of 0 gets its own success wording instead of "set to 0 ms".
  if (ms == 0) {
    wording.applied =
        "{label}: transmit spacing back to the compiled default — the board imposes no gap and transmits as it does out of the box.";
  }
  // Fills {ms} in the success line: for 300 it reads "transmit spacing set to 300 ms".
  const std::array<Value, 1> values{{{"ms", fmt::format("{}", ms)}}};
  return run_command(
      catalogue, sysfs, ui, options, type::kTxSpacing, [&] { return core::encode_tx_spacing(ms); }, wording,
      values);
}

std::expected<bool, sys::Error> set_ble_tx_gap(const bundle::Catalogue& catalogue,
                                               const bus::usb::Sysfs& sysfs, ui::Ui& ui, std::uint16_t ms,
                                               const CommandOptions& options) {
  static constexpr Wording kWording{
      .no_board =
          "No running Orvel on the bus. --set-ble-tx-gap talks to flashed boards; a board in its bootloader has no Bluetooth links to pace.",
      .applied =
          "{label}: BLE transmit gap set to {ms} ms (compiled default: 100 ms). The board logs [BLE ] tx_gap_ms={ms} now and BLE_TX_GAP conn=… waited_ms=… on its debug port (if00) for every packet it defers. Not persisted: a reset restores the default.",
      .refused = "{label}: the board refused the BLE transmit gap — {reason}.",
      .no_reply =
          "{label}: the board did not answer the BLE transmit-gap frame, so it is still on whatever gap it had.",
      .probe_unanswered =
          "{label}: the board did not answer the capability probe, so no gap was sent. {explanation}",
      .unsupported =
          "{label}: this firmware speaks the envelope but has no BLE transmit-gap knob. Flash the current bundle first.",
  };
  Wording wording = kWording;
  // As with transmit spacing, 0 gets its own success wording instead of "set to 0 ms".
  if (ms == 0) {
    wording.applied =
        "{label}: BLE transmit gap disabled — the board imposes no gap between packets on a connection until a reset restores the 100 ms default.";
  }
  const std::array<Value, 1> values{{{"ms", fmt::format("{}", ms)}}};
  return run_command(
      catalogue, sysfs, ui, options, type::kBleTxGap, [&] { return core::encode_ble_tx_gap(ms); }, wording,
      values);
}

std::expected<bool, sys::Error> store_storm(const bundle::Catalogue& catalogue, const bus::usb::Sysfs& sysfs,
                                            ui::Ui& ui, const control::StoreStormWire& storm,
                                            const CommandOptions& options) {
  static constexpr Wording kWording{
      .no_board =
          "No running Orvel on the bus. --store-storm talks to flashed boards; a board in its bootloader has no store mounted.",
      .applied =
          "{label}: storm accepted — {count} records of {bytes} B are being appended now. The board logs STORE storm records=… appended=… and one STORE op_fail line per flash operation the SoftDevice refused, on its debug port (if00). The records are tagged as synthetic; nothing is persisted as configuration.",
      .refused =
          "{label}: the board refused the storm — {reason}. A busy board is either still running the previous storm or has no store mounted this boot; its STORE mount line on if00 says which.",
      .no_reply = "{label}: the board did not answer the storm frame, so assume nothing was appended.",
      .probe_unanswered =
          "{label}: the board did not answer the capability probe, so no storm was sent. {explanation}",
      .unsupported =
          "{label}: this firmware speaks the envelope but carries no message store. Flash the current bundle first.",
  };
  // Fills {count} and {bytes}: a storm of 50 records of 64 bytes reads "50 records of 64 B".
  const std::array<Value, 2> values{
      {{"count", fmt::format("{}", storm.count)}, {"bytes", fmt::format("{}", storm.bytes)}}};
  return run_command(
      catalogue, sysfs, ui, options, type::kStoreStorm, [&] { return core::encode_store_storm(storm); },
      kWording, values);
}

std::expected<bool, sys::Error> set_pn_config(const bundle::Catalogue& catalogue,
                                              const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                              std::uint8_t stamp_cost, std::uint8_t peering_cost,
                                              const CommandOptions& options) {
  static constexpr Wording kWording{
      .no_board =
          "No running Orvel on the bus. --stamp-cost/--peering-cost talk to flashed boards; a board in its bootloader has no config page owner.",
      .applied =
          "{label}: persisted. Takes effect at the next reset; the boot PN_CONFIG line on the debug port (if00) proves what came up.",
      .refused = "{label}: the board refused the costs — {reason}.",
      .no_reply = "{label}: the board did not answer, so assume nothing was persisted.",
      .probe_unanswered =
          "{label}: the board did not answer the capability probe, so nothing was sent. {explanation}",
      .unsupported =
          "{label}: this firmware speaks the envelope but carries no propagation node. Flash the current bundle first.",
  };
  // Both costs go in one frame, and no values are passed, so the wording can use only the
  // placeholders outcome_line fills by itself.
  return run_command(
      catalogue, sysfs, ui, options, type::kPnConfig,
      [&] { return core::encode_pn_config(stamp_cost, peering_cost); }, kWording);
}

}  // namespace vexload::control
