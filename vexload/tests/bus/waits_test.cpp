// Following a board across its resets: the waits, each tested once (a limit of zero).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "bus/waits.hpp"
#include "sys/trace.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"
#include "testing/trace_lines.hpp"

namespace vexload::bus {
namespace {

using namespace std::chrono_literals;
using testing::UsbDevice;

// The application and bootloader USB IDs of the simulated board. The waits take lists of IDs, so
// each ID also gets a one-element vector.
constexpr bundle::UsbId kApp{0x1209, 0x0001};
constexpr bundle::UsbId kBoot{0x239a, 0x0071};
const std::vector<bundle::UsbId> kBootIds{kBoot};
const std::vector<bundle::UsbId> kAppIds{kApp};

// Each test gets a fresh temporary directory that holds a fake sysfs tree. Boards are plugged into
// and unplugged from that tree between waits.
class EntryWaits : public ::testing::Test {
 protected:
  // Reads a device from the tree's sysfs as it is right now. The test keeps it as the "before"
  // picture that a later wait compares the bus against.
  bus::usb::Device listed(const std::string& name) { return tree_.sysfs().device(name); }

  // Declared before tree_, so it is constructed first and destroyed last. The tree is built inside
  // this directory's path.
  testing::TempDir dir_;
  testing::SysfsTree tree_{dir_.path()};
};

using Lines = testing::TraceLines;

// The --verbose log of the bus: the first poll lists what is there, and each
// poll after it only what came, changed or went; a wait says how it ended.
TEST_F(EntryWaits, TheLogSaysWhatEachPollChangedAndHowEachWaitEnded) {
  // Collects every trace line emitted while `installed` is alive, so the whole log can be checked
  // line by line below.
  Lines log;
  const sys::trace::Installed installed(log);
  const bus::usb::Sysfs sysfs = tree_.sysfs();
  tree_.plug(UsbDevice::running_board("3-2", kApp, "0123456789ABCDEF", "Orvel", "ttyACM0", "ttyACM1"));
  tree_.plug(UsbDevice::running_board("3-4", kApp, "1111222233334444", "Orvel", "ttyACM2", "ttyACM3"));
  const bus::usb::Device running = sysfs.device("3-2");
  // With a zero limit the wait polls once. It returns false inside a successful result because 3-2
  // is still there. This first poll logs the two-device summary plus one line per device.
  ASSERT_TRUE(wait_until_gone(sysfs, running, 0ms));
  ASSERT_TRUE(wait_until_gone(sysfs, running, 0ms));  // nothing changed: no bus line
  tree_.unplug("3-4");
  tree_.plug(UsbDevice::uf2_bootloader("3-2", kBoot, "0123456789ABCDEF", "UF2", "sda"));
  tree_.plug(UsbDevice::running_board("3-5", kApp, "\x1b[2J", "Orvel", "ttyACM4", "ttyACM5"));
  ASSERT_TRUE(wait_for_bootloader(sysfs, kBootIds, running, 0ms));
  // Nine lines in all, counted as 3 + 1 + 1 + 3 + 1. The first poll gives three, each
  // wait-until-gone gives one gave-up line, and the bootloader wait's poll gives went away,
  // changed and appeared, then its own ending line. The second wait adds no bus line, so the diff
  // is kept against the previous poll even across separate waits.
  ASSERT_EQ(log.seen.size(), 9u) << ::testing::PrintToString(log.seen);
  EXPECT_EQ(log.seen[0], fmt::format("bus: 2 device(s) in {}", sysfs.root().string()));
  EXPECT_EQ(log.seen[1], "bus: 3-2 1209:0001 serial 0123456789ABCDEF if00=ttyACM0 if02=ttyACM1");
  EXPECT_EQ(log.seen[2], "bus: 3-4 1209:0001 serial 1111222233334444 if00=ttyACM2 if02=ttyACM3");
  // The elapsed time varies from run to run, so it is matched as digits and dots, while the limit
  // echoes the 0 ms that was passed.
  EXPECT_THAT(log.seen[3], ::testing::MatchesRegex(
                               "wait for 3-2 to leave the bus: gave up after [0-9.]+ ms \\(limit 0 ms\\)"));
  // Only the prefix is checked for the second give-up, since its wording matches the line before.
  EXPECT_THAT(log.seen[4], ::testing::StartsWith("wait for 3-2 to leave the bus: gave up after "));
  EXPECT_EQ(log.seen[5], "bus: went away: 3-4");
  // Same place, a new USB ID and a block device instead of ttys: this is reported as one change,
  // not as a removal plus an appearance.
  EXPECT_EQ(log.seen[6], "bus: changed: 3-2 239a:0071 serial 0123456789ABCDEF if02=sda");
  // A serial a device made up shows escaped, as everywhere else.
  EXPECT_EQ(log.seen[7], "bus: appeared: 3-5 1209:0001 serial \\u{1b}[2J if00=ttyACM4 if02=ttyACM5");
  // A bootloader wait that found its board says "over", where the waits above that ran out say
  // "gave up".
  EXPECT_THAT(log.seen[8], ::testing::MatchesRegex("wait for 3-2 in its bootloader: over after [0-9.]+ ms"));
}

TEST_F(EntryWaits, GoneLooksAtThePlaceOnly) {
  tree_.plug(UsbDevice::running_board("3-2", kApp, "0123456789ABCDEF", "Orvel", "ttyACM0", "ttyACM1"));
  const bus::usb::Device running = listed("3-2");
  auto gone = wait_until_gone(tree_.sysfs(), running, 0ms);
  ASSERT_TRUE(gone);
  // 3-2 is still there with the same ID. The wait itself succeeds, with no bus error, but answers
  // "not gone".
  EXPECT_FALSE(*gone);
  // The same board, now its bootloader at the same place: another USB ID, so gone.
  tree_.plug(UsbDevice::uf2_bootloader("3-2", kBoot, "0123456789ABCDEF", "UF2", "sda"));
  gone = wait_until_gone(tree_.sysfs(), running, 0ms);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(*gone);
}

// The running board is read and then removed, and each case plugs in one bootloader to see whether
// it is taken as that board. A serial matches regardless of letter case, or with its two halves
// swapped. A bootloader without a serial is taken only at the board's old place.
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
    // The builder needs a string. The next line replaces it with the case's optional, so a missing
    // serial is truly absent rather than empty.
    auto device = UsbDevice::uf2_bootloader(c.place, kBoot, c.serial.value_or(""), "UF2", "sdb");
    device.serial = c.serial;
    tree_.plug(device);
    auto found = wait_for_bootloader(tree_.sysfs(), kBootIds, running, 0ms);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->has_value(), c.found);
    if (*found) {
      // An answer carries the block device under the tree's dev directory and the sysfs device it
      // was found as.
      EXPECT_EQ((*found)->drive, tree_.dev() / "sdb");
      EXPECT_EQ((*found)->device.name, c.place);
    }
    // Each case unplugs its own bootloader so the next case sees only the one it plugs.
    tree_.unplug(c.place);
  }
}

TEST_F(EntryWaits, BootloaderWithoutADriveIsNotAnAnswerYet) {
  auto device = UsbDevice::uf2_bootloader("3-2", kBoot, "0123456789ABCDEF", "UF2", "sda");
  // Drops the block device from the last interface: the bootloader is on the bus but shows no
  // drive.
  device.interfaces.back().block.reset();
  tree_.plug(device);
  // No earlier device is given. The wait still succeeds, with an empty answer rather than an
  // error.
  auto found = wait_for_bootloader(tree_.sysfs(), kBootIds, std::nullopt, 0ms);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
}

TEST_F(EntryWaits, ApplicationByIdentity) {
  tree_.plug(UsbDevice::uf2_bootloader("3-2", kBoot, "0123456789ABCDEF", "UF2", "sda"));
  const bus::usb::Device boot = listed("3-2");
  tree_.unplug("3-2");
  // 3-3 carries an unrelated serial, and 3-4 carries the bootloader's serial with its halves
  // swapped. Neither sits at the old place 3-2, so only the serial decides, and 3-4 wins.
  tree_.plug(UsbDevice::running_board("3-3", kApp, "FFFFFFFFFFFFFFFF", "Other", "ttyACM2", "ttyACM3"));
  tree_.plug(UsbDevice::running_board("3-4", kApp, "89ABCDEF01234567", "Orvel", "ttyACM0", "ttyACM1"));
  auto found = wait_for_application(tree_.sysfs(), kAppIds, boot, 0ms);
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->name, "3-4");
}

TEST_F(EntryWaits, AnUnreadableListEndsTheWait) {
  // Neither path exists inside the temporary directory, so listing the bus fails. Both waits
  // return an error instead of an answer.
  const bus::usb::Sysfs missing(dir_.path() / "nothing", dir_.path() / "dev");
  EXPECT_FALSE(wait_for_bootloader(missing, kBootIds, std::nullopt, 0ms));
  EXPECT_FALSE(wait_until_gone(missing, bus::usb::Device{}, 0ms));
}

// Without a catalogue entry, the text falls back to the generic instruction to press RESET twice
// quickly. With an entry, its press text replaces that line and its docs path adds a closing line.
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
    // The caller supplies the subject, here "The board on 3-2", which opens the first line of the
    // text.
    EXPECT_EQ(double_tap_instruction("The board on 3-2", c.tap), c.text);
  }
}

}  // namespace
}  // namespace vexload::bus
