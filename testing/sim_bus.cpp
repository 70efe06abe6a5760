#include "testing/sim_bus.hpp"

#include <stdexcept>

namespace vexload::testing {

namespace {

UsbDevice running_t114(const std::string& name, unsigned index) {
  return UsbDevice::running_board(name, SimBus::kT114App, "00000000000000" + std::to_string(10 + index),
                                  "Orvel T114", "ttyACM" + std::to_string(2 * index),
                                  "ttyACM" + std::to_string(2 * index + 1));
}

}  // namespace

SimFirmware& SimBus::board(const std::string& name, unsigned index) {
  tree_.plug(running_t114(name, index));
  auto sim = SimFirmware::start();
  if (!sim) throw std::runtime_error(sim.error().message());
  std::filesystem::create_symlink((*sim)->slave_path(),
                                  tree_.dev() / ("ttyACM" + std::to_string(2 * index + 1)));
  sims_.push_back(std::move(*sim));
  return *sims_.back();
}

void SimBus::board_without_port(const std::string& name, unsigned index) {
  UsbDevice device = running_t114(name, index);
  device.interfaces[2].tty.reset();
  tree_.plug(device);
}

usb::Device SimBus::device(std::string_view name) const { return tree_.sysfs().device(name); }

}  // namespace vexload::testing
