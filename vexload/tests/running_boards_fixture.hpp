#pragma once

// Running boards for in-process tests of the board commands: a captured sysfs
// tree whose transport ttys are pseudo-terminals answered by simulated
// firmware, and a scripted console.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalogue.hpp"
#include "flow/commands.hpp"
#include "quillomer_core/envelope.hpp"
#include "testing/scripted_ui.hpp"
#include "testing/sim_firmware.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::flow::test {

using namespace std::chrono_literals;

inline constexpr UsbId kT114App{0x1209, 0x0001};

// Short windows: a silent board costs little.
inline const CommandOptions kQuick{
    .port_limit = 0ms,
    .timings = {.probe = {60ms, 2}, .command = {120ms, 2}, .write_timeout = 500ms},
};

class RunningBoards : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = Catalogue::builtin();
    ASSERT_TRUE(loaded) << loaded.error().message();
    catalogue_ = std::move(*loaded);
  }

  // A running t114 at `name` whose transport port (ttyACM<2·index+1>) the
  // simulator answers.
  testing::SimFirmware& board(const std::string& name, unsigned index) {
    const std::string transport = "ttyACM" + std::to_string(2 * index + 1);
    tree_.plug(testing::UsbDevice::running_board(name, kT114App,
                                                 "00000000000000" + std::to_string(10 + index), "Orvel T114",
                                                 "ttyACM" + std::to_string(2 * index), transport));
    auto sim = testing::SimFirmware::start();
    EXPECT_TRUE(sim) << sim.error().message();
    std::filesystem::create_symlink((*sim)->slave_path(), tree_.dev() / transport);
    sims_.push_back(std::move(*sim));
    return *sims_.back();
  }

  // A board in its bootloader: on the bus, but nothing to talk to.
  void bootloader_only() {
    tree_.plug(testing::UsbDevice::uf2_bootloader("1-1", UsbId{0x239a, 0x0071}, "B1", "T114 Boot", "sda"));
  }

  testing::TempDir dir_;
  testing::SysfsTree tree_{dir_.path()};
  Catalogue catalogue_;
  testing::ScriptedUi ui_;
  std::vector<std::unique_ptr<testing::SimFirmware>> sims_;
};

// The payloads of every envelope frame of type `code` the simulator received.
inline std::vector<std::vector<std::uint8_t>> payloads(const testing::SimFirmware& sim, std::uint8_t code) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& frame : sim.received()) {
    auto decoded = quillomer_core::envelope::decode_frame(frame);
    if (decoded && decoded->type == code) out.emplace_back(decoded->payload.begin(), decoded->payload.end());
  }
  return out;
}

}  // namespace vexload::flow::test
