#include "flash/step.hpp"

#include <string>
#include <vector>

#include "bus/boards.hpp"
#include "bus/entry.hpp"

namespace vexload::flow {

std::expected<PortUse, Error> on_transport_port(ui::Ui& ui, const usb::Sysfs& sysfs,
                                                const usb::Device& device, std::string_view label,
                                                const StepOptions& options, const PortWording& wording,
                                                Values values, const PortExchange& exchange) {
  auto path = entry::wait_for_interface_tty(sysfs, device, kTransportInterface, options.enumerate_timeout);
  if (!path) return std::unexpected(io_error(std::move(path).error()));
  std::vector<Value> all(values.begin(), values.end());
  all.emplace_back("label", std::string(label));
  if (!*path) {
    ui.say(fill(wording.never_appeared, all));
    return PortUse::NeverAppeared;
  }
  all.emplace_back("port", (*path)->string());
  ui.say(fill(wording.sending, all));

  auto opened =
      open_interface(sysfs, device, **path, kTransportInterface, "transport port", "nothing was sent");
  if (!opened) {
    ui.say(unusable_line(label, opened.error()));
    return PortUse::Unusable;
  }
  envelope::FdPort port(opened->fd);
  auto done = exchange(port);
  opened->fd.close();
  if (!done) {
    ui.say(unusable_line(label, done.error()));
    return PortUse::Unusable;
  }
  return PortUse::Used;
}

}  // namespace vexload::flow
