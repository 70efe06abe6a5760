#pragma once

// The one-shot commands: ask every running board on the bus to do one thing,
// say one line per board, and tell whether every board applied it.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bundle/catalogue.hpp"
#include "bus/boards.hpp"
#include "bus/choice.hpp"
#include "bus/usb.hpp"
#include "control/exchange.hpp"
#include "control/wording.hpp"
#include "quillomer_core/envelope_records.hpp"
#include "sys/fd.hpp"
#include "ui/ui.hpp"

namespace vexload::control {

using quillomer_core::StoreStormWire;

// One board's part of a command, for a program to read (--json).
struct BoardRecord {
  enum class Result {
    Took,         // the board did what was asked
    DidNotTake,   // it answered otherwise, or not at all; its lines say how
    Unreachable,  // its transport port never appeared, or could not be used
  };
  std::string label;
  std::optional<std::string> serial;
  Result result = Result::DidNotTake;
  std::vector<std::string> lines;  // what the transcript says about it
  // Each answer of the board its lines word, in their order: none when its
  // port could not be used.
  std::vector<WordedOutcome> outcomes{};
};

// The waits and windows of a command run. The program uses the defaults;
// in-process tests shorten them.
struct CommandOptions {
  std::chrono::milliseconds port_limit = bus::kControlPortLimit;
  control::Timings timings{};
  bus::Choice only{};  // --only: the boards the command is sent to
  // Given, each board the command addressed is added to it.
  std::vector<BoardRecord>* records = nullptr;
};

// One command on every running board: open its control port, probe, send
// the frame `build` gives when the board lists `code`, say the outcome's line.
// True when every running board applied it.
[[nodiscard]] std::expected<bool, sys::Error> run_command(const bundle::Catalogue& catalogue,
                                                          const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                          const CommandOptions& options, std::uint8_t code,
                                                          const std::function<control::Bytes()>& build,
                                                          const Wording& wording, Values values = {});

// One board's part of a command, run on its open control port: whether the
// board did what was asked (having said its own lines), or the port's I/O
// error, which the runner reports as the port being unusable.
// A step's lines go to the Ui it is given: they are said once the board has
// taken the command, and shown as error lines (not silenced by --quiet) when
// it did not.
using BoardStep =
    std::function<std::expected<bool, sys::Error>(const bus::ReachableBoard&, control::Port&, ui::Ui&)>;

// The runner with a step of the command's own: `no_board` when no running
// board is on the bus, else for every reachable board its control port is
// opened, `step` run on it and the port closed. True when every running board
// was reachable and every step gave true.
[[nodiscard]] std::expected<bool, sys::Error> run_on_boards(const bundle::Catalogue& catalogue,
                                                            const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                            const CommandOptions& options,
                                                            std::string_view no_board, const BoardStep& step);

// A structured exchange behind a capability probe: ProbeUnanswered or
// Unsupported when the board does not list `code`, and then nothing but the
// probe is written; otherwise what `exchange` gives.
template <typename Record, typename Exchange>
[[nodiscard]] std::expected<control::Structured<Record>, sys::Error> probed_exchange(
    control::Port& port, std::uint8_t code, const control::Timings& timings, const Exchange& exchange) {
  const std::array<std::uint8_t, 1> wanted{code};
  auto missing = control::require_capabilities(port, wanted, timings);
  if (!missing) return std::unexpected(std::move(missing).error());
  if (*missing) {
    return std::visit([](const auto& why) -> control::Structured<Record> { return why; }, **missing);
  }
  return exchange();
}

// The host's wall time in unix seconds.
using UnixSeconds = std::function<std::uint64_t()>;

// Sends every running board the time `now` gives as each frame is built.
[[nodiscard]] std::expected<bool, sys::Error> set_time(const bundle::Catalogue& catalogue,
                                                       const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                       const UnixSeconds& now,
                                                       const CommandOptions& options = {});
[[nodiscard]] std::expected<bool, sys::Error> announce(const bundle::Catalogue& catalogue,
                                                       const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                       const CommandOptions& options = {});
[[nodiscard]] std::expected<bool, sys::Error> set_tx_spacing(const bundle::Catalogue& catalogue,
                                                             const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                             std::uint16_t ms,
                                                             const CommandOptions& options = {});
[[nodiscard]] std::expected<bool, sys::Error> set_ble_tx_gap(const bundle::Catalogue& catalogue,
                                                             const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                             std::uint16_t ms,
                                                             const CommandOptions& options = {});
[[nodiscard]] std::expected<bool, sys::Error> store_storm(const bundle::Catalogue& catalogue,
                                                          const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                          const control::StoreStormWire& storm,
                                                          const CommandOptions& options = {});
// A cost not given travels as 0xFF.
[[nodiscard]] std::expected<bool, sys::Error> set_pn_config(const bundle::Catalogue& catalogue,
                                                            const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                            std::uint8_t stamp_cost,
                                                            std::uint8_t peering_cost,
                                                            const CommandOptions& options = {});

}  // namespace vexload::control
