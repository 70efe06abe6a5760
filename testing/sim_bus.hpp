#pragma once

// A bus of simulated running boards for in-process tests: a captured sysfs
// tree in a temporary directory whose boards' transport ttys are
// pseudo-terminals answered by the simulated firmware.
//
//   class FlowThing : public testing::SimBusTest {};
//   TEST_F(FlowThing, Applies) {
//     SimFirmware& sim = bus_.board("3-2", 0);
//     sim.answer_capabilities({code});
//     sim.on(code, SimFirmware::Ack{});
//     auto result = command(catalogue_, bus_.sysfs(), ui_, ..., testing::kQuick);
//     EXPECT_THAT(testing::payloads(sim, code), ElementsAre(...));
//   }

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/catalogue.hpp"
#include "bus/usb.hpp"
#include "control/commands.hpp"
#include "control/exchange.hpp"
#include "flash/step.hpp"
#include "testing/fixtures.hpp"
#include "testing/scripted_ui.hpp"
#include "testing/sim_firmware.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::testing {

// Short windows: a silent board costs little.
inline constexpr control::Timings kQuickTimings{
    .probe = {std::chrono::milliseconds(60), 2},
    .command = {std::chrono::milliseconds(120), 2},
    .write_timeout = std::chrono::milliseconds(500),
};
// The one-shot commands with those windows, and no wait for a port to appear.
inline const control::CommandOptions kQuick{.port_limit = std::chrono::milliseconds(0),
                                            .timings = kQuickTimings};
// The steps after a flash with those windows, and no wait for a port to appear.
inline const flash::StepOptions kQuickStep{.enumerate_timeout = std::chrono::milliseconds(0),
                                           .timings = kQuickTimings};

// The running t114 numbered `index` on a bus, at `name` (1-2, 3-10): serial
// 00000000000000<10+index>, its debug tty ttyACM<2·index> and its transport
// tty ttyACM<2·index+1>.
[[nodiscard]] UsbDevice running_t114(const std::string& name, unsigned index);
// The debug and transport tty names of the board numbered `index`.
[[nodiscard]] std::string debug_tty(unsigned index);
[[nodiscard]] std::string control_tty(unsigned index);

// The payloads of the envelope frames of type `code` among `frames`, in order.
[[nodiscard]] std::vector<Bytes> payloads(const std::vector<Bytes>& frames, std::uint8_t code);
// The payloads of every envelope frame of type `code` the simulator received.
[[nodiscard]] std::vector<Bytes> payloads(const SimFirmware& sim, std::uint8_t code);

class SimBus {
 public:
  SimBus() = default;

  // The running t114 `running_t114(name, index)`, its transport tty answered
  // by the returned simulator. Throws when no simulator can be started.
  SimFirmware& board(const std::string& name, unsigned index);
  // A running t114 at `name` whose transport interface has no tty.
  void board_without_port(const std::string& name, unsigned index);
  // A t114 in its UF2 bootloader at `name`: on the bus, but nothing to talk to.
  void bootloader_board(const std::string& name = "1-1");

  // The device `name` as the tree lists it.
  [[nodiscard]] bus::usb::Device device(std::string_view name) const;
  [[nodiscard]] bus::usb::Sysfs sysfs() const { return tree_.sysfs(); }
  [[nodiscard]] SysfsTree& tree() { return tree_; }
  // The device-node directory, where the transport ttys are linked.
  [[nodiscard]] std::filesystem::path dev() const { return tree_.dev(); }
  // The temporary directory the tree lives in.
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  SysfsTree tree_{dir_.path()};
  std::vector<std::unique_ptr<SimFirmware>> sims_;
};

// A test on a bus of simulated running boards, with the built-in catalogue
// and a scripted console.
class SimBusTest : public ::testing::Test {
 protected:
  void SetUp() override;

  SimBus bus_;
  bundle::Catalogue catalogue_;
  ScriptedUi ui_;
};

}  // namespace vexload::testing
