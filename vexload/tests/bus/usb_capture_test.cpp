// The captured bench in examples/sysfs-capture: a running t114, rak4631 and
// solarnode and a t114 sitting in its bootloader behind one hub, beside a
// keyboard and the root hubs.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bundle/catalogue.hpp"
#include "bus/usb.hpp"

namespace vexload::bus::usb {
namespace {

namespace fs = std::filesystem;

// VEXLOAD_SOURCE_DIR must be defined at compile time. The capture is read in place from the source
// tree.
const fs::path kCapture = fs::path(VEXLOAD_SOURCE_DIR) / "examples/sysfs-capture";

// One row per device, in listing order. numbers and ttys are parallel and indexed by interface
// position, and block is the full path that block_device() gives.
struct Expected {
  std::string name;
  bundle::UsbId id;
  std::optional<std::string> serial;
  std::optional<std::string> product;
  std::vector<std::uint8_t> numbers;
  std::vector<std::optional<std::string>> ttys;  // by interface, in order
  std::optional<fs::path> block;
};

// Rows follow the order devices() returns, which is byte order of names, so "1-2.4" comes before
// "usb1".
TEST(SysfsBench, ReadsEveryDevice) {
  const Sysfs sysfs(kCapture / "sys/bus/usb/devices", kCapture / "dev");
  auto devices = sysfs.devices();
  ASSERT_TRUE(devices.has_value()) << devices.error().message();

  const std::optional<std::string> none;
  const Expected expected[] = {
      {"1-1", {0x046d, 0xc31c}, none, "USB Keyboard", {0, 1}, {none, none}, none},
      {"1-2", {0x05e3, 0x0610}, none, "USB2.0 Hub", {0}, {none}, none},
      {"1-2.1",
       {0x1209, 0x0001},
       "E4A1C2B3D5F60718",
       "Orvel T114",
       {0, 1, 2, 3},
       {"ttyACM0", none, "ttyACM1", none},
       none},
      {"1-2.2",
       {0x1209, 0x0002},
       "5C3D2E1F0A9B8C7D",
       "Orvel RAK4631",
       {0, 1, 2, 3},
       {"ttyACM2", none, "ttyACM3", none},
       none},
      {"1-2.3",
       {0x1209, 0x0003},
       "0F1E2D3C4B5A6978",
       "Orvel Solar Node",
       {0, 1, 2, 3},
       {"ttyACM4", none, "ttyACM5", none},
       none},
      {"1-2.4",
       {0x239a, 0x0071},
       "9B8A7C6D13572468",
       "HT-n5262",
       {0, 1, 2},
       {"ttyACM6", none, none},
       "/dev/sda"},
      // A root hub's interface is named after port 0 of its bus (1-0:1.0),
      // not after usb1, so it shows none.
      {"usb1", {0x1d6b, 0x0002}, "0000:00:14.0", "xHCI Host Controller", {}, {}, none},
      {"usb2", {0x1d6b, 0x0003}, "0000:00:14.0", "xHCI Host Controller", {}, {}, none},
  };
  // The count is asserted first so that expected[i] stays in range in the loop.
  ASSERT_EQ(devices->size(), std::size(expected));
  for (std::size_t i = 0; i < devices->size(); ++i) {
    const Device& device = (*devices)[i];
    const Expected& want = expected[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(device.name, want.name);
    EXPECT_EQ(device.id, want.id);
    EXPECT_EQ(device.serial, want.serial);
    EXPECT_EQ(device.product, want.product);
    std::vector<std::uint8_t> numbers;
    std::vector<std::optional<std::string>> ttys;
    for (const auto& interface : device.interfaces) {
      numbers.push_back(interface.number);
      ttys.push_back(interface.tty);
    }
    EXPECT_EQ(numbers, want.numbers);
    EXPECT_EQ(ttys, want.ttys);
    EXPECT_EQ(device.block_device(), want.block);
  }
}

// A tty that some by-id link points at resolves to that link, such as ttyACM3 to the RAK4631's
// if02. ttyACM7 has no link and falls back to its node under dev.
TEST(SysfsBench, PortsResolveThroughByIdLinks) {
  const Sysfs sysfs(kCapture / "sys/bus/usb/devices", kCapture / "dev");
  const fs::path by_id = kCapture / "dev/serial/by-id";
  struct Case {
    const char* tty;
    fs::path path;
  } const cases[] = {
      {"ttyACM0", by_id / "usb-Orvel_Orvel_T114_E4A1C2B3D5F60718-if00"},
      {"ttyACM3", by_id / "usb-Orvel_Orvel_RAK4631_5C3D2E1F0A9B8C7D-if02"},
      {"ttyACM5", by_id / "usb-Orvel_Orvel_Solar_Node_0F1E2D3C4B5A6978-if02"},
      {"ttyACM6", by_id / "usb-Heltec_HT-n5262_9B8A7C6D13572468-if00"},
      {"ttyACM7", kCapture / "dev/ttyACM7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tty);
    EXPECT_EQ(sysfs.stable_tty_path(c.tty), c.path);
  }
}

// The bench is written with the catalogue's IDs: each board shows under one
// of its board's application IDs, the last one under a bootloader ID.
TEST(SysfsBench, IdsAreTheCataloguesOwn) {
  auto catalogue = bundle::Catalogue::builtin();
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error().message();
  const Sysfs sysfs(kCapture / "sys/bus/usb/devices", kCapture / "dev");
  auto devices = sysfs.devices();
  ASSERT_TRUE(devices.has_value());
  // A name missing from the listing gives a default UsbId instead of dereferencing the end
  // iterator.
  auto id_of = [&](std::string_view name) {
    const auto it =
        std::find_if(devices->begin(), devices->end(), [&](const Device& d) { return d.name == name; });
    return it == devices->end() ? bundle::UsbId{} : it->id;
  };
  struct Case {
    const char* device;
    const char* board;
    bool in_bootloader;
  } const cases[] = {
      {"1-2.1", "t114", false},
      {"1-2.2", "rak4631", false},
      {"1-2.3", "solarnode", false},
      {"1-2.4", "t114", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const bundle::Board* board = catalogue->find(c.board);
    ASSERT_NE(board, nullptr);
    // A bootloader device is looked up among the board's bootloader IDs, a running one among its
    // candidate_usb list.
    const std::span<const bundle::UsbId> ids =
        c.in_bootloader ? board->bootloader_ids() : std::span<const bundle::UsbId>(board->candidate_usb);
    EXPECT_NE(std::ranges::find(ids, id_of(c.device)), ids.end());
  }
}

}  // namespace
}  // namespace vexload::bus::usb
