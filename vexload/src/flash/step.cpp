/*
 * Waits for a board's control-port tty, then announces, opens, runs the step's exchange and
 * closes, turning every result short of a failing wait into a PortUse for the caller. Wording
 * templates are filled from the step's values plus {label} and, once known, {port}.
 */
#include "flash/step.hpp"

#include <string>
#include <vector>

#include "bus/boards.hpp"
#include "bus/waits.hpp"

namespace vexload::flash {

std::expected<PortUse, Error> on_control_port(ui::Ui& ui, const bus::usb::Sysfs& sysfs,
                                              const bus::usb::Device& device, std::string_view label,
                                              const StepOptions& options, const PortWording& wording,
                                              control::Values values, const PortExchange& exchange) {
  // Only a failure of the wait itself becomes an error; an empty path means the port did not show
  // within the limit.
  auto path = bus::wait_for_interface_tty(sysfs, device, bus::kControlInterface, options.enumerate_timeout);
  if (!path) return std::unexpected(io_error(std::move(path).error()));
  std::vector<control::Value> all(values.begin(), values.end());
  all.emplace_back("label", std::string(label));
  if (!*path) {
    ui.say(control::fill(wording.never_appeared, all));
    return PortUse::NeverAppeared;
  }
  // {port} is added only once a path exists, so the never-appeared template can use just {label}
  // and the step's values.
  all.emplace_back("port", (*path)->string());
  ui.say(control::fill(wording.sending, all));

  auto opened = bus::open_interface(sysfs, device, **path, bus::kControlInterface, "transport port",
                                    "nothing was sent");
  if (!opened) {
    ui.say(control::unusable_line(label, opened.error()));
    return PortUse::Unusable;
  }
  control::FdPort port(opened->fd);
  auto done = exchange(port);
  // The port is closed before the exchange result is checked, so a failing exchange still leaves
  // it closed.
  opened->fd.close();
  if (!done) {
    ui.say(control::unusable_line(label, done.error()));
    return PortUse::Unusable;
  }
  return PortUse::Used;
}

}  // namespace vexload::flash
