// Following a board across its resets: the waits, each tested once (a limit of zero).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bus/waits.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::bus {
namespace {

using namespace std::chrono_literals;
using testing::UsbDevice;

constexpr bundle::UsbId kApp{0x1209, 0x0001};
constexpr bundle::UsbId kBoot{0x239a, 0x0071};
const std::vector<bundle::UsbId> kBootIds{kBoot};
const std::vector<bundle::UsbId> kAppIds{kApp};

class EntryWaits : public ::testing::Test {
 protected:
  bus::usb::Device listed(const std::string& name) { return tree_.sysfs().device(name); }

  testing::TempDir dir_;
  testing::SysfsTree tree_{dir_.path()};
};

TEST_F(EntryWaits, GoneLooksAtThePlaceOnly) {
  tree_.plug(UsbDevice::running_board("3-2", kApp, "0123456789ABCDEF", "Orvel", "ttyACM0", "ttyACM1"));
  const bus::usb::Device running = listed("3-2");
  auto gone = wait_until_gone(tree_.sysfs(), running, 0ms);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  // The same board, now its bootloader at the same place: another USB ID, so gone.
  tree_.plug(UsbDevice::uf2_bootloader("3-2", kBoot, "0123456789ABCDEF", "UF2", "sda"));
  gone = wait_until_gone(tree_.sysfs(), running, 0ms);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(*gone);
}

TEST_F(EntryWaits, BootloaderByIdentity) {
  tree_.plug(UsbDevice::running_board("3-2", kApp, "0123456789ABCDEF", "Orvel", "ttyACM0", "ttyACM1"));
  const bus::usb::Device running = listed("3-2");
  tree_.unplug("3-2");
  struct Case {
    const char* name;
    std::string place;
    std::optional<std::string> serial;
    bool found;
  };
  const Case cases[] = {
      {"same serial elsewhere", "3-4", "0123456789abcdef", true},
      {"halves swapped", "3-4", "89ABCDEF01234567", true},
      {"another serial", "3-2", "FFFFFFFFFFFFFFFF", false},
      {"no serial, same place", "3-2", std::nullopt, true},
      {"no serial, another place", "3-4", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = UsbDevice::uf2_bootloader(c.place, kBoot, c.serial.value_or(""), "UF2", "sdb");
    device.serial = c.serial;
    tree_.plug(device);
    auto found = wait_for_bootloader(tree_.sysfs(), kBootIds, running, 0ms);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->has_value(), c.found);
    if (*found) {
      EXPECT_EQ((*found)->drive, tree_.dev() / "sdb");
      EXPECT_EQ((*found)->device.name, c.place);
    }
    tree_.unplug(c.place);
  }
}

TEST_F(EntryWaits, BootloaderWithoutADriveIsNotAnAnswerYet) {
  auto device = UsbDevice::uf2_bootloader("3-2", kBoot, "0123456789ABCDEF", "UF2", "sda");
  device.interfaces.back().block.reset();
  tree_.plug(device);
  auto found = wait_for_bootloader(tree_.sysfs(), kBootIds, std::nullopt, 0ms);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
}

TEST_F(EntryWaits, ApplicationByIdentity) {
  tree_.plug(UsbDevice::uf2_bootloader("3-2", kBoot, "0123456789ABCDEF", "UF2", "sda"));
  const bus::usb::Device boot = listed("3-2");
  tree_.unplug("3-2");
  tree_.plug(UsbDevice::running_board("3-3", kApp, "FFFFFFFFFFFFFFFF", "Other", "ttyACM2", "ttyACM3"));
  tree_.plug(UsbDevice::running_board("3-4", kApp, "89ABCDEF01234567", "Orvel", "ttyACM0", "ttyACM1"));
  auto found = wait_for_application(tree_.sysfs(), kAppIds, boot, 0ms);
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->name, "3-4");
}

TEST_F(EntryWaits, AnUnreadableListEndsTheWait) {
  const bus::usb::Sysfs missing(dir_.path() / "nothing", dir_.path() / "dev");
  EXPECT_FALSE(wait_for_bootloader(missing, kBootIds, std::nullopt, 0ms));
  EXPECT_FALSE(wait_until_gone(missing, bus::usb::Device{}, 0ms));
}

TEST(DoubleTap, Instruction) {
  struct Case {
    const char* name;
    std::optional<bundle::DoubleTap> tap;
    std::string text;
  };
  const Case cases[] = {
      {"nothing in the catalogue", std::nullopt,
       "The board on 3-2 has to be put into its bootloader by hand:\n  press RESET twice, quickly — the "
       "second "
       "press within about half a second of the first.\n  A drive appears when it worked."},
      {"press and docs", bundle::DoubleTap{"tap the pinhole twice", "docs/recovery.md"},
       "The board on 3-2 has to be put into its bootloader by hand:\n  tap the pinhole twice\n  A drive "
       "appears "
       "when it worked.\n  If it does not, see docs/recovery.md."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(double_tap_instruction("The board on 3-2", c.tap), c.text);
  }
}

}  // namespace
}  // namespace vexload::bus
