#pragma once

// A bus of simulated running boards for in-process tests: a captured sysfs
// tree in a temporary directory whose boards' transport ttys are
// pseudo-terminals answered by the simulated firmware.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.hpp"
#include "testing/sim_firmware.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"
#include "usb.hpp"

namespace vexload::testing {

class SimBus {
 public:
  // The USB ID a running t114 enumerates with.
  static constexpr UsbId kT114App{0x1209, 0x0001};

  SimBus() = default;

  // A running t114 at `name` (1-2, 3-10) with its debug tty at ttyACM<2·index>
  // and its transport tty at ttyACM<2·index+1>, answered by the returned
  // simulator.
  SimFirmware& board(const std::string& name, unsigned index);
  // A running t114 at `name` whose transport interface has no tty.
  void board_without_port(const std::string& name, unsigned index);

  // The device `name` as the tree lists it.
  [[nodiscard]] usb::Device device(std::string_view name) const;
  [[nodiscard]] usb::Sysfs sysfs() const { return tree_.sysfs(); }
  [[nodiscard]] SysfsTree& tree() { return tree_; }

 private:
  TempDir dir_;
  SysfsTree tree_{dir_.path()};
  std::vector<std::unique_ptr<SimFirmware>> sims_;
};

}  // namespace vexload::testing
