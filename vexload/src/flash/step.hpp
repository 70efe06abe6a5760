#pragma once

// What the configuration steps after a flash share: how long a booted board
// may take to show its control port, the exchange windows they use, and
// reaching that port.

#include <chrono>
#include <expected>
#include <functional>
#include <string_view>

#include "bus/usb.hpp"
#include "control/exchange.hpp"
#include "control/wording.hpp"
#include "flash/error.hpp"
#include "sys/error.hpp"
#include "ui/ui.hpp"

namespace vexload::flash {

// The limit of every wait for a board to leave, come back or show a port.
inline constexpr std::chrono::milliseconds kEnumerateTimeout{20'000};

// The waits and windows of one step on one board. The program uses the
// defaults; in-process tests shorten them.
struct StepOptions {
  std::chrono::milliseconds enumerate_timeout = kEnumerateTimeout;
  control::Timings timings{};
};

// What a step says about the control port of the board it configures.
struct PortWording {
  std::string_view never_appeared;  // {label}
  std::string_view sending;         // {label}, {port} and the step's own values
};

// How far a step got with the control port.
enum class PortUse {
  NeverAppeared,  // the port did not show within the step's limit
  Unusable,       // it could not be opened, or the exchange failed on it
  Used,           // the exchange ran to its end
};

// The step's exchange on the open port; its error makes the port unusable.
using PortExchange = std::function<std::expected<void, sys::Error>(control::Port&)>;

// Waits for the control port of `device`, labelled `label`, and says the
// never-appeared line when it does not show. Otherwise says the sending line,
// opens the port, runs `exchange` on it and closes it, saying that the port
// could not be used when opening or the exchange fails. Only a failing wait
// ends it with an error.
[[nodiscard]] std::expected<PortUse, Error> on_control_port(
    ui::Ui& ui, const bus::usb::Sysfs& sysfs, const bus::usb::Device& device, std::string_view label,
    const StepOptions& options, const PortWording& wording, control::Values values,
    const PortExchange& exchange);

}  // namespace vexload::flash
