// Boards on the bus: which devices are candidates, in which order, how they
// are described, which running boards have a control port, and the proof
// that an opened port still belongs to its board.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bundle/catalogue.hpp"
#include "bus/boards.hpp"
#include "bus/choice.hpp"
#include "bus/waits.hpp"
#include "testing/fixtures.hpp"
#include "testing/pty.hpp"
#include "testing/scripted_ui.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::bus {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::PtyPort;
using testing::ScriptedUi;
using testing::SysfsTree;
using testing::TempDir;
using testing::UsbDevice;

using testing::kT114App;
using testing::running_t114;
using testing::t114_bootloader;

// Application ID that the built-in catalogue ties to rak4631, as the expected description of 3-10
// in the candidates test shows.
constexpr bundle::UsbId kRakApp{0x1209, 0x0002};

// Takes the device by value and clears only the tty of the interface numbered kControlInterface.
// The interface entry stays and every other interface keeps its tty, so the copy still matches by
// ID but has no control port.
UsbDevice without_control_tty(UsbDevice device) {
  for (auto& interface : device.interfaces) {
    if (interface.number == kControlInterface) interface.tty.reset();
  }
  return device;
}

// Each test gets a fresh temporary directory, a sysfs tree over it and the built-in catalogue.
// dir_ is declared before tree_ so that it is constructed first; tree_'s initializer reads
// dir_.path().
class FlowBoards : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = bundle::Catalogue::builtin();
    // A fatal failure in SetUp keeps gtest from running the test body, so no test runs against an
    // empty catalogue.
    ASSERT_TRUE(loaded) << loaded.error().message();
    catalogue_ = std::move(*loaded);
    // Root hubs on buses 1 and 3 make the tree look like the kernel's. None of them shows among
    // the candidates below.
    tree_.plug(UsbDevice::root_hub(1));
    tree_.plug(UsbDevice::root_hub(3));
  }

  TempDir dir_;
  SysfsTree tree_{dir_.path()};
  bundle::Catalogue catalogue_;
};

// Candidates come in byte order of device name, not numeric order: "3-10" comes before "3-2"
// because '1' (0x31) is less than '2'. A device whose ID no board lists is left out, and a device
// with no serial or product is still described from its ID alone.
TEST_F(FlowBoards, CandidatesInByteOrderOfNameWithTheirDescriptions) {
  tree_.plug(running_t114("3-2", "AABBCCDD11223344", "ttyACM0", "ttyACM1"));
  tree_.plug(
      UsbDevice::running_board("3-10", kRakApp, "5566778899AABBCC", "Orvel RAK", "ttyACM2", "ttyACM3"));
  tree_.plug(t114_bootloader("1-1", "0011223344556677"));
  UsbDevice bare = UsbDevice::running_board("1-1.2", kT114App, "x", "x", "ttyACM4", "ttyACM5");
  // With serial and product cleared, the description must fall back to "no serial" and "running
  // unknown firmware".
  bare.serial.reset();
  bare.product.reset();
  tree_.plug(bare);
  tree_.plug(
      UsbDevice::running_board("1-3", bundle::UsbId{0x1234, 0x5678}, "FF", "Other", "ttyACM6", "ttyACM7"));

  auto found = find_candidates(catalogue_, tree_.sysfs());
  ASSERT_TRUE(found) << found.error().message();
  std::vector<std::string> described;
  for (const auto& candidate : *found) described.push_back(candidate.describe());
  EXPECT_THAT(described,
              ElementsAre("  1-1 [239a:0071] 0011223344556677: in its bootloader — probably a t114",
                          "  1-1.2 [1209:0001] no serial: running unknown firmware — probably a t114",
                          "  3-10 [1209:0002] 5566778899AABBCC: running Orvel RAK — probably a rak4631",
                          "  3-2 [1209:0001] AABBCCDD11223344: running Orvel T114 — probably a t114"));
}

// Both boards claim 1209:0009, and zeta is declared first, yet alpha wins because its name sorts
// first. Catalogue order does not decide, and the device still yields only one candidate.
TEST_F(FlowBoards, AnIdTwoBoardsListGoesToTheBoardWhoseNameSortsFirst) {
  auto catalogue = bundle::Catalogue::parse(R"(
[board.zeta]
family = "nrf52840"
candidate_usb = ["1209:0009"]
not_flashable = "control only"
[board.alpha]
family = "nrf52840"
candidate_usb = ["1209:0009"]
not_flashable = "control only"
)");
  ASSERT_TRUE(catalogue) << catalogue.error().message();
  tree_.plug(
      UsbDevice::running_board("1-1", bundle::UsbId{0x1209, 0x0009}, "01", "Orvel", "ttyACM0", "ttyACM1"));
  auto found = find_candidates(*catalogue, tree_.sysfs());
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].board, "alpha");
}

TEST_F(FlowBoards, AnUnreadableDeviceListIsAnIoError) {
  // The root does not exist, so listing fails with the OS error text for ENOENT (errno 2) rather
  // than giving an empty list.
  const bus::usb::Sysfs sysfs(dir_.path() / "nowhere", dir_.path() / "dev");
  auto found = find_candidates(catalogue_, sysfs);
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error().message(), ::testing::HasSubstr("(os error 2)"));
}

// With a zero wait, 3-2's control interface, which has no tty, is recorded in missing and costs
// one UI line. 3-10 is reachable. The bootloader on 1-1 is neither reachable nor missing.
TEST_F(FlowBoards, ARunningBoardWithoutAControlPortCostsALineAndACount) {
  tree_.plug(running_t114("3-10", "A1", "ttyACM0", "ttyACM1"));
  tree_.plug(without_control_tty(running_t114("3-2", "A2", "ttyACM2", "ttyACM3")));
  tree_.plug(t114_bootloader("1-1", "B1"));
  ScriptedUi ui;
  auto reachable = reachable_boards(catalogue_, tree_.sysfs(), ui, Choice{}, std::chrono::milliseconds{0});
  ASSERT_TRUE(reachable) << reachable.error().message();
  ASSERT_EQ(reachable->missing.size(), 1u);
  EXPECT_EQ(reachable->missing[0].device.name, "3-2");
  ASSERT_EQ(reachable->boards.size(), 1u);
  EXPECT_EQ(reachable->boards[0].name, "3-10");
  // The port is the stable path for the control tty (ttyACM1, the fourth argument to
  // running_t114), not the bare node in dev.
  EXPECT_EQ(reachable->boards[0].port, tree_.sysfs().stable_tty_path("ttyACM1"));
  EXPECT_THAT(ui.lines(), ElementsAre("3-2: the transport port (if02) never appeared, so nothing was sent."));
}

// At a zero limit the interface is checked once. A tty that is not there is a successful empty
// result, not an error.
TEST_F(FlowBoards, TheControlPortWaitZeroLimitTestsOnce) {
  const UsbDevice board = without_control_tty(running_t114("3-2", "A2", "ttyACM2", "ttyACM3"));
  tree_.plug(board);
  const bus::usb::Device device = tree_.sysfs().device("3-2");
  auto port =
      bus::wait_for_interface_tty(tree_.sysfs(), device, kControlInterface, std::chrono::milliseconds{0});
  ASSERT_TRUE(port) << port.error().message();
  EXPECT_FALSE(*port);
}

// first_ is the pseudo-terminal behind the board's original control node, and second_ is the one a
// re-enumerated board would get. plug_board puts 3-2 back with the given control tty.
class FlowOpenInterface : public FlowBoards {
 protected:
  void plug_board(const std::string& control_tty) {
    tree_.plug(running_t114("3-2", "AABBCCDD11223344", "ttyACM0", control_tty));
  }
  PtyPort first_;
  PtyPort second_;
};

// The node returned is the one in dev that the stable path leads to. The pty shows that the port
// really was opened and set to 115200 baud.
TEST_F(FlowOpenInterface, AnOpenedPortThatIsStillTheBoardsComesBackWithItsNode) {
  plug_board("ttyACM1");
  first_.link(tree_.dev(), "ttyACM1");
  const bus::usb::Device device = tree_.sysfs().device("3-2");
  const fs::path path = tree_.sysfs().stable_tty_path("ttyACM1");
  auto opened =
      open_interface(tree_.sysfs(), device, path, kControlInterface, "transport port", "nothing was sent");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->node, tree_.dev() / "ttyACM1");
  EXPECT_TRUE(first_.slave_open());
  EXPECT_EQ(first_.baud(), 115200u);
}

// Each refusal message names the device, the role passed in and the consequence text. After each
// refusal, first_ must still be closed, so the check happens before anything stays open.
TEST_F(FlowOpenInterface, RefusalsNameTheBoardTheRoleAndTheConsequence) {
  plug_board("ttyACM1");
  first_.link(tree_.dev(), "ttyACM1");
  const bus::usb::Device device = tree_.sysfs().device("3-2");
  const fs::path old_path = tree_.dev() / "ttyACM1";
  const std::string dev = tree_.dev().string();

  // change runs after the board has been put back at ttyACM1. It alters the tree between the
  // moment the path was learned and the moment it is opened.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string message;
  };
  const Case cases[] = {
      {"re-enumerated under another tty, the old node still opens",
       [&] {
         // The old node is still linked to first_ and would open. Only comparing against the tty
         // the board has now can refuse it.
         plug_board("ttyACM3");
         second_.link(tree_.dev(), "ttyACM3");
       },
       "3-2 re-enumerated: its transport port is " + dev + "/ttyACM3 now, not " + dev +
           "/ttyACM1; nothing was sent"},
      {"transport interface lost its tty",
       [&] {
         // Same board and serial, but the control interface has no tty any more.
         tree_.plug(without_control_tty(running_t114("3-2", "AABBCCDD11223344", "ttyACM0", "ttyACM1")));
       },
       "3-2 has no transport port (if02) any more; nothing was sent"},
      {"gone from the bus", [&] { tree_.unplug("3-2"); }, "3-2 is no longer on the bus; nothing was sent"},
  };
  // plug_board runs before each case so that one case's change does not leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plug_board("ttyACM1");
    c.change();
    auto opened = open_interface(tree_.sysfs(), device, old_path, kControlInterface, "transport port",
                                 "nothing was sent");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), c.message);
    EXPECT_FALSE(first_.slave_open());
  }
}

// The record handed in has another name and its serial's halves swapped. Both devices report a
// serial, so the serial decides, and the swapped form counts as the same board.
TEST_F(FlowOpenInterface, ABoardWhoseSerialHalvesSwappedIsStillTheSameBoard) {
  plug_board("ttyACM1");
  first_.link(tree_.dev(), "ttyACM1");
  bus::usb::Device device = tree_.sysfs().device("3-2");
  device.serial = "11223344AABBCCDD";
  device.name = "3-9";  // the name no longer matches; the serial decides
  auto opened = open_interface(tree_.sysfs(), device, tree_.dev() / "ttyACM1", kControlInterface,
                               "transport port", "nothing was sent");
  ASSERT_TRUE(opened) << opened.error().message();
}

}  // namespace
}  // namespace vexload::bus
