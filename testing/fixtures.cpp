/*
 * Builds T114 device descriptions for tests: a running board with the app identifier, its serial
 * and two ttys, and a UF2 bootloader with the boot identifier and a block device.
 */
#include "testing/fixtures.hpp"

#include <utility>

namespace vexload::testing {

UsbDevice running_t114(std::string name, std::string serial, std::string debug_tty, std::string control_tty) {
  return UsbDevice::running_board(std::move(name), kT114App, std::move(serial), "Orvel T114",
                                  std::move(debug_tty), std::move(control_tty));
}

UsbDevice t114_bootloader(std::string name, std::string serial, std::string block) {
  return UsbDevice::uf2_bootloader(std::move(name), kT114Boot, std::move(serial), "T114 Boot",
                                   std::move(block));
}

}  // namespace vexload::testing
