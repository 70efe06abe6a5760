#pragma once

// The one-shot commands: ask every running board on the bus to do one thing,
// say one line per board, and tell whether every board applied it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "catalogue.hpp"
#include "envelope.hpp"
#include "flow/boards.hpp"
#include "flow/error.hpp"
#include "sys/fd.hpp"
#include "ui.hpp"
#include "usb.hpp"

namespace vexload::flow {

// The waits and windows of a command run. The program uses the defaults;
// in-process tests shorten them.
struct CommandOptions {
  std::chrono::milliseconds port_limit = kTransportPortLimit;
  envelope::Timings timings{};
};

// What a command says: the line when no running board is on the bus, and one
// template per outcome. Templates name their values in braces ({label},
// {reason}, {explanation}, and the command's own such as {secs}).
struct Wording {
  std::string_view no_board;
  std::string_view applied;
  std::string_view refused;
  std::string_view no_reply;
  std::string_view probe_unanswered;
  std::string_view unsupported;
};

// A template with every "{key}" replaced by its value.
[[nodiscard]] std::string fill(std::string_view text,
                               std::span<const std::pair<std::string_view, std::string>> values);

// One command on every running board: open its transport port, probe, send
// the frame `build` gives when the board lists `code`, say the outcome's line.
// True when every running board applied it.
[[nodiscard]] std::expected<bool, Error> run_command(
    const Catalogue& catalogue, const usb::Sysfs& sysfs, ui::Ui& ui, const CommandOptions& options,
    std::uint8_t code, const std::function<envelope::Bytes()>& build, const Wording& wording,
    std::span<const std::pair<std::string_view, std::string>> values = {});

// One board's part of a command that needs more than one exchange: works on
// the open transport port of `board`, says the board's lines itself and tells
// whether the board took the command, or gives the port's I/O error.
using BoardStep =
    std::function<std::expected<bool, sys::Error>(const ReachableBoard& board, envelope::Port&)>;

// The runner's walk for such commands: on every running board opens the
// transport port, runs `step` on it and closes it; says `no_board` when no
// running board is on the bus, and "{label}: the transport port could not be
// used ({error})" when the port cannot be opened or fails during the step.
// True when every running board took it.
[[nodiscard]] std::expected<bool, Error> for_each_board(const Catalogue& catalogue, const usb::Sysfs& sysfs,
                                                        ui::Ui& ui, const CommandOptions& options,
                                                        std::string_view no_board, const BoardStep& step);

[[nodiscard]] std::expected<bool, Error> set_time(const Catalogue& catalogue, const usb::Sysfs& sysfs,
                                                  ui::Ui& ui, std::uint64_t unix_seconds,
                                                  const CommandOptions& options = {});
[[nodiscard]] std::expected<bool, Error> announce(const Catalogue& catalogue, const usb::Sysfs& sysfs,
                                                  ui::Ui& ui, const CommandOptions& options = {});
[[nodiscard]] std::expected<bool, Error> set_tx_spacing(const Catalogue& catalogue, const usb::Sysfs& sysfs,
                                                        ui::Ui& ui, std::uint16_t ms,
                                                        const CommandOptions& options = {});
[[nodiscard]] std::expected<bool, Error> set_ble_tx_gap(const Catalogue& catalogue, const usb::Sysfs& sysfs,
                                                        ui::Ui& ui, std::uint16_t ms,
                                                        const CommandOptions& options = {});
[[nodiscard]] std::expected<bool, Error> store_storm(const Catalogue& catalogue, const usb::Sysfs& sysfs,
                                                     ui::Ui& ui, const envelope::StoreStormWire& storm,
                                                     const CommandOptions& options = {});
// A cost not given travels as 0xFF.
[[nodiscard]] std::expected<bool, Error> set_pn_config(const Catalogue& catalogue, const usb::Sysfs& sysfs,
                                                       ui::Ui& ui, std::uint8_t stamp_cost,
                                                       std::uint8_t peering_cost,
                                                       const CommandOptions& options = {});

}  // namespace vexload::flow
