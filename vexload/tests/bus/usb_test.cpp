/*
 * Exercises the USB reading layer against temporary trees. FlatTree writes malformed entries the
 * kernel would not produce, and SysfsTree builds the kernel's own layout, with links, nested hubs
 * and by-id links. Sysfs::devices lists devices and device() reads one by name. Both rest on attr
 * and hex16/hex8 for attribute text, and on first_entry and find_block for tty and block names.
 * block_device, stable_tty_path, same_serial, same_board and swap_words then decide which node and
 * which board a device is, and every test builds its own TempDir, so none shares state.
 */
#include "bus/usb.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/runaway_files.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::bus::usb {
namespace {

namespace fs = std::filesystem;
using testing::SysfsTree;
using testing::TempDir;
using testing::UsbDevice;

// Keeps listing order so that tests can assert the order devices() produced.
std::vector<std::string> names_of(const std::vector<Device>& devices) {
  std::vector<std::string> names;
  for (const auto& device : devices) names.push_back(device.name);
  return names;
}

// Interface numbers in the order the device stores its interfaces.
std::vector<std::uint8_t> numbers_of(const Device& device) {
  std::vector<std::uint8_t> numbers;
  for (const auto& interface : device.interfaces) numbers.push_back(interface.number);
  return numbers;
}

// A flat tree written by hand, for the malformed cases the kernel would not
// write: <tmp>/devices/<entry>/<attr>.
class FlatTree : public ::testing::Test {
 protected:
  // entry may hold slashes, as in the tty and block cases, and the directories along the path are
  // created by the write.
  void put(const std::string& entry, const std::string& attr, const std::string& content) {
    dir.write(fs::path("devices") / entry / attr, content);
  }
  // An entry counts as an interface only when it has both a number and a class; either one alone
  // is not enough.
  void interface(const std::string& entry, const std::string& number, const std::string& class_code) {
    put(entry, "bInterfaceNumber", number);
    put(entry, "bInterfaceClass", class_code);
  }
  // A new Sysfs over the tree as it stands at each call.
  [[nodiscard]] Sysfs sysfs() const { return Sysfs(dir.path() / "devices", dir.path() / "dev"); }

  TempDir dir;
};

// A root that cannot be listed is an error of category NotFound whose message starts with the
// path. Once the directory exists and is empty, the result is an empty list, not an error.
TEST(SysfsDevices, RootThatCannotBeListed) {
  TempDir dir;
  const auto missing = dir.path() / "nowhere";
  auto devices = Sysfs(missing).devices();
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().category, sys::Category::NotFound);
  EXPECT_TRUE(devices.error().message().starts_with("reading " + missing.string() + ": "));
  EXPECT_TRUE(devices.error().message().ends_with(" (os error 2)"));

  fs::create_directory(missing);
  devices = Sysfs(missing).devices();
  ASSERT_TRUE(devices.has_value());
  EXPECT_TRUE(devices->empty());
}

// With no arguments the real locations are used, and giving only a root still leaves dev at /dev.
TEST(SysfsDefaults, RealTreeAndDev) {
  const Sysfs sysfs;
  EXPECT_EQ(sysfs.root(), "/sys/bus/usb/devices");
  EXPECT_EQ(sysfs.dev(), "/dev");
  EXPECT_EQ(Sysfs("/captured").dev(), "/dev");
}

// Only directories holding a regular idVendor file count as devices. Interfaces (colon in the
// name), non-UTF-8 names and plain files are also left out. Sorting is by bytes, so "1-1" < "1-10"
// < "usb1".
TEST_F(FlatTree, OnlyDirectoriesWithIdVendorAreDevicesInByteOrder) {
  put("usb1", "idVendor", "1d6b\n");
  put("1-1", "idVendor", "239a\n");
  put("1-10", "idVendor", "239a\n");
  put("1-1:1.0", "idVendor", "239a\n");  // an interface, whatever it holds
  put("1-1:1.1", "bInterfaceNumber", "01\n");
  put("1-2", "idProduct", "0071\n");                            // no idVendor: not a device
  fs::create_directories(dir.path() / "devices/1-3/idVendor");  // not a regular file
  put("\xff\xfe", "idVendor", "239a\n");                        // a name that is not UTF-8
  dir.write("devices/1-4", "a file, not a directory");

  auto devices = sysfs().devices();
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  EXPECT_EQ(names_of(*devices), (std::vector<std::string>{"1-1", "1-10", "usb1"}));
}

// An uppercase vendor still parses. An unparsable idProduct becomes 0 rather than making the
// device absent. A blank serial and a product with invalid UTF-8 are both absent, and the
// manufacturer is trimmed.
TEST_F(FlatTree, DeviceAttributes) {
  put("1-1", "idVendor", "239A\n");
  put("1-1", "idProduct", "zz\n");
  put("1-1", "serial", "   \n");
  put("1-1", "manufacturer", "  Orvel \n");
  put("1-1", "product", "bad \xc3\x28 bytes\n");
  const Device device = sysfs().device("1-1");
  EXPECT_EQ(device.name, "1-1");
  EXPECT_EQ(device.id, (bundle::UsbId{0x239a, 0}));
  EXPECT_EQ(device.serial, std::nullopt);
  EXPECT_EQ(device.manufacturer, "Orvel");
  EXPECT_EQ(device.product, std::nullopt);
  EXPECT_TRUE(device.interfaces.empty());

  // A device that is gone by the time it is read is all absent fields.
  EXPECT_EQ(sysfs().device("9-9"), (Device{.name = "9-9"}));
}

// Attribute files that are not small regular files, as a broken or hostile
// tree may hold them: a FIFO with no writer (its open would wait), one whose
// writer never finishes (its read would wait), a 1 GiB file. The device is
// read at once, and each such attribute is absent; a device whose idVendor
// is a FIFO is no device.
TEST_F(FlatTree, AttributesThatAreNotSmallRegularFilesAreAbsent) {
  put("1-1", "idVendor", "239a\n");
  put("1-1", "idProduct", "0071\n");
  testing::Fifo silent(dir.path() / "devices/1-1/serial", false);
  testing::Fifo endless(dir.path() / "devices/1-1/product", true);
  testing::make_sparse(dir.path() / "devices/1-1/manufacturer", std::uintmax_t{1} << 30);
  put("1-1:1.0", "bInterfaceNumber", "00\n");
  testing::Fifo class_code(dir.path() / "devices/1-1:1.0/bInterfaceClass", false);
  interface("1-1:1.2", "02", "0a");
  fs::create_directories(dir.path() / "devices/1-2");
  testing::Fifo vendor(dir.path() / "devices/1-2/idVendor", false);

  // Handed to without_waiting so that every FIFO can be let go, whatever the read did.
  const auto release = [&] {
    silent.release();
    endless.release();
    class_code.release();
    vendor.release();
  };
  const auto devices = testing::without_waiting([&] { return sysfs().devices(); }, release);
  ASSERT_TRUE(devices.has_value());
  // 1-2 is not a device because its idVendor is a FIFO. In 1-1, interface 1.0 drops out because
  // its class is a FIFO, leaving only interface 2.
  EXPECT_EQ(names_of(*devices), std::vector<std::string>{"1-1"});
  const Device& device = devices->front();
  EXPECT_EQ(device.id, (bundle::UsbId{0x239a, 0x0071}));
  EXPECT_EQ(device.serial, std::nullopt);
  EXPECT_EQ(device.product, std::nullopt);
  EXPECT_EQ(device.manufacturer, std::nullopt);
  EXPECT_EQ(numbers_of(device), std::vector<std::uint8_t>{2});
}

// An interface belongs to a device only when its name starts with the device name plus a colon.
// "1-10:1.0" and "1-1.5:1.0" also start with "1-1" but not with "1-1:". The interfaces are then
// ordered by number, so interfaces[1] is 1.1 with class 0x0a.
TEST_F(FlatTree, InterfacesByNumberWithTheColonInThePrefix) {
  put("1-1", "idVendor", "239a\n");
  put("1-10", "idVendor", "239a\n");
  interface("1-1:1.2", "02\n", "02\n");
  interface("1-1:1.0", "00\n", "02\n");
  interface("1-1:1.1", "01\n", "0a\n");
  put("1-1:1.3", "bInterfaceNumber", "03\n");  // no class: not an interface
  interface("1-1:1.4", "xx\n", "02\n");        // no number
  interface("1-10:1.0", "07\n", "08\n");       // another device's
  interface("1-1.5:1.0", "06\n", "08\n");      // a device behind a hub on 1-1's port

  const Device device = sysfs().device("1-1");
  EXPECT_EQ(numbers_of(device), (std::vector<std::uint8_t>{0, 1, 2}));
  EXPECT_EQ(device.interfaces[1].class_code, 0x0a);
  EXPECT_EQ(numbers_of(sysfs().device("1-10")), (std::vector<std::uint8_t>{7}));
}

TEST_F(FlatTree, InterfacesReportingTheSameNumberKeepNameOrder) {
  put("2-1", "idVendor", "239a\n");
  interface("2-1:1.1", "01\n", "0a\n");
  interface("2-1:2.0", "00\n", "ff\n");
  interface("2-1:1.0", "00\n", "02\n");
  const Device device = sysfs().device("2-1");
  ASSERT_EQ(numbers_of(device), (std::vector<std::uint8_t>{0, 0, 1}));
  EXPECT_EQ(device.interfaces[0].class_code, 0x02);  // 2-1:1.0
  EXPECT_EQ(device.interfaces[1].class_code, 0xff);  // 2-1:2.0
}

// The tty is the first name in byte order, so "ttyACM12" beats "ttyACM3" ('1' < '3'). The block
// name is found deep in the SCSI subtree, and block_device turns it into /dev/sdc.
TEST_F(FlatTree, InterfaceTtyAndBlock) {
  put("1-1", "idVendor", "239a\n");
  interface("1-1:1.0", "00\n", "02\n");
  put("1-1:1.0/tty/ttyACM3", "dev", "166:3\n");
  put("1-1:1.0/tty/ttyACM12", "dev", "166:12\n");
  interface("1-1:1.2", "02\n", "08\n");
  put("1-1:1.2/host3/target3:0:0/3:0:0:0/block/sdc", "dev", "8:32\n");
  const Device device = sysfs().device("1-1");
  ASSERT_EQ(device.interfaces.size(), 2u);
  EXPECT_EQ(device.interfaces[0].tty, "ttyACM12");  // byte order, as first_entry gives it
  EXPECT_EQ(device.interfaces[0].block, std::nullopt);
  EXPECT_EQ(device.interfaces[1].tty, std::nullopt);
  EXPECT_EQ(device.interfaces[1].block, "sdc");
  EXPECT_EQ(device.block_device(), fs::path("/dev/sdc"));
}

// Surrounding whitespace is trimmed and a single leading plus is accepted. A 0x prefix, a minus
// sign, inner blanks and non-hex letters are refused. Leading zeros do not count against the
// width, so "000000ff" fits 8 bits, while "100" fits 16 bits but not 8 and "10000" fits neither.
TEST(Hex, Widths) {
  struct Case {
    std::string_view text;
    std::optional<std::uint16_t> hex16;
    std::optional<std::uint8_t> hex8;
  } const cases[] = {
      {"239a", 0x239a, std::nullopt},
      {"239A\n", 0x239a, std::nullopt},
      {" \t0071 \n", 0x71, 0x71},
      {"+71", 0x71, 0x71},
      {"ff", 0xff, 0xff},
      {"100", 0x100, std::nullopt},
      {"ffff", 0xffff, std::nullopt},
      {"10000", std::nullopt, std::nullopt},
      {"000000ff", 0xff, 0xff},
      {"0x71", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"  \n", std::nullopt, std::nullopt},
      {"zz", std::nullopt, std::nullopt},
      {"12 34", std::nullopt, std::nullopt},
      {"1g", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hex16(c.text), c.hex16);
    EXPECT_EQ(hex8(c.text), c.hex8);
  }
}

// Text is trimmed at both ends but keeps its inner blanks. Blank, empty, non-UTF-8 and over-64-KiB
// content is absent, and so are a missing file and a directory. Exactly 4096 bytes with no newline
// comes back whole.
TEST(Attr, TrimmedTextOrAbsent) {
  TempDir dir;
  const std::string two_reads(5000, 'x');
  const std::string page(4096, 'y');
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> expected;
  } const cases[] = {
      {"plain", "RAK4631\n", "RAK4631"},
      {"inner_blanks", "  WisMesh Pocket V2 \n", "WisMesh Pocket V2"},
      {"blank", " \t\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"not_utf8", "abc\xff\n", std::nullopt},
      {"unicode", "Nœud \xe2\x80\x94 1\n", "Nœud \xe2\x80\x94 1"},
      // Longer than one read, and longer than any attribute may be.
      {"two_reads", two_reads + '\n', two_reads},
      {"page_exactly", page, page},
      {"too_long", std::string(64 * 1024 + 1, 'z'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write(c.name, c.content);
    EXPECT_EQ(attr(dir.path(), c.name), c.expected);
  }
  EXPECT_EQ(attr(dir.path(), "missing"), std::nullopt);
  fs::create_directory(dir.path() / "a_directory");
  EXPECT_EQ(attr(dir.path(), "a_directory"), std::nullopt);
}

// The smallest valid UTF-8 name in byte order: "ttyACM10" < "ttyACM2" < "ttyUSB0". A missing or
// empty directory, or one holding only invalid names, gives nothing.
TEST(FirstEntry, SmallestUtf8Name) {
  TempDir dir;
  EXPECT_EQ(first_entry(dir.path() / "missing"), std::nullopt);
  fs::create_directory(dir.path() / "empty");
  EXPECT_EQ(first_entry(dir.path() / "empty"), std::nullopt);
  dir.write("tty/ttyACM2", "");
  dir.write("tty/\xff", "");
  dir.write("tty/ttyACM10", "");
  dir.write("tty/ttyUSB0", "");
  EXPECT_EQ(first_entry(dir.path() / "tty"), "ttyACM10");
  dir.write("only_bad/\xfe", "");
  EXPECT_EQ(first_entry(dir.path() / "only_bad"), std::nullopt);
}

// Only host, target and four-part SCSI address directories are entered. Each address part is
// decimal, may carry a plus sign and must fit 32 bits, so 4294967295 passes and 4294967296 does
// not. A block directory needs a child to count. Siblings are searched in path order, so host0
// wins though it is written second, and among block children the smallest name wins.
TEST(FindBlock, WalksTheScsiSubtree) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // created below the interface directory; "x/" is an empty directory
    std::optional<std::string> expected;
  } const cases[] = {
      {"usb-storage layout", {"host3/target3:0:0/3:0:0:0/block/sda/dev"}, "sda"},
      {"deepest that depth 5 reaches", {"host3/target3:0:0/3:0:0:0/4:0:0:0/block/sdb/dev"}, "sdb"},
      {"one level deeper", {"host3/target3:0:0/3:0:0:0/4:0:0:0/5:0:0:0/block/sdb/dev"}, std::nullopt},
      {"empty block directory is passed over", {"block/", "host1/target1:0:0/1:0:0:0/block/sdb/dev"}, "sdb"},
      {"first child in path order wins",
       {"host1/target1:0:0/1:0:0:0/block/sdb/dev", "host0/target0:0:0/0:0:0:0/block/sda/dev"},
       "sda"},
      {"smallest block name",
       {"host0/target0:0:0/0:0:0:0/block/sdc/dev", "host0/target0:0:0/0:0:0:0/block/sdb/dev"},
       "sdb"},
      {"plus signs in an address", {"host0/+0:+0:+0:+0/block/sda/dev"}, "sda"},
      {"other directories are not entered",
       {"scsi_host/host0/block/sda/dev", "power/block/sdb/dev"},
       std::nullopt},
      {"three parts is no address", {"0:0:0/block/sda/dev"}, std::nullopt},
      {"five parts is no address", {"0:0:0:0:0/block/sda/dev"}, std::nullopt},
      {"part above 32 bits", {"0:0:0:4294967296/block/sda/dev"}, std::nullopt},
      {"part at 32 bits", {"0:0:0:4294967295/block/sda/dev"}, "sda"},
      {"letters in an address", {"0:0:0:x/block/sda/dev"}, std::nullopt},
      {"a file named block", {"host0/block"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& file : c.files) {
      // A trailing slash makes an empty directory; anything else is an empty file written with its
      // parents.
      if (file.ends_with('/')) {
        fs::create_directories(dir.path() / file);
      } else {
        dir.write(file, "");
      }
    }
    EXPECT_EQ(find_block(dir.path(), kBlockSearchDepth), c.expected);
  }
}

TEST(FindBlock, FollowsLinksAndStopsAtDepth) {
  TempDir dir;
  // sysfs entries are links into the device tree; a link that loops back up
  // ends at the depth limit.
  dir.write("real/target0:0:0/0:0:0:0/block/sda/dev", "");
  fs::create_directories(dir.path() / "interface");
  fs::create_directory_symlink("../real", dir.path() / "interface/host0");
  fs::create_directory_symlink("..", dir.path() / "interface/host9");
  // Links are followed, so sda two links away is found at the full depth. At depth 0 nothing is
  // found, and once host0 is gone only the loop remains.
  EXPECT_EQ(find_block(dir.path() / "interface", kBlockSearchDepth), "sda");
  EXPECT_EQ(find_block(dir.path() / "interface", 0), std::nullopt);
  fs::remove(dir.path() / "interface/host0");
  EXPECT_EQ(find_block(dir.path() / "interface", kBlockSearchDepth), std::nullopt);
}

// The first mass-storage interface (class 8) that has a block node wins, even after an earlier
// vendor interface with one. If no mass-storage interface has a node, the first interface of any
// class with one is used.
TEST(BlockDevice, MassStorageFirstThenAnyInterface) {
  auto with_block = [](std::uint8_t number, std::uint8_t class_code, std::optional<std::string> block) {
    return Interface{
        .tty = std::nullopt, .block = std::move(block), .number = number, .class_code = class_code};
  };
  struct Case {
    const char* name;
    std::vector<Interface> interfaces;
    std::optional<fs::path> expected;
  } const cases[] = {
      {"no block anywhere", {with_block(0, 2, std::nullopt), with_block(2, 8, std::nullopt)}, std::nullopt},
      {"mass storage without a node, vendor with one",
       {with_block(0, 8, std::nullopt), with_block(1, 0xff, "sdb")},
       fs::path("/dev/sdb")},
      {"mass storage preferred over an earlier vendor interface",
       {with_block(0, 0xff, "sdb"), with_block(2, 8, "sda")},
       fs::path("/dev/sda")},
      {"first of two vendor interfaces",
       {with_block(0, 0xff, "sdd"), with_block(1, 0xfe, "sdc")},
       fs::path("/dev/sdd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Device device{.name = "1-1", .interfaces = c.interfaces};
    EXPECT_EQ(device.block_device(), c.expected);
  }
}

// A by-id link counts only if the last element of its target equals the tty name exactly. So
// "ttyACM" matches neither ttyACM0 nor ttyACM10, and a regular file is never used. Absolute
// targets work too. Without a match, or without a by-id directory, the node under dev is used.
TEST(StableTtyPath, ByIdLinkWhenOneNamesTheTty) {
  TempDir dir;
  const auto dev = dir.path() / "dev";
  const Sysfs sysfs(dir.path() / "sys", dev);
  // No by-id directory at all.
  EXPECT_EQ(sysfs.stable_tty_path("ttyACM0"), dev / "ttyACM0");

  const auto by_id = dev / "serial/by-id";
  fs::create_directories(by_id);
  fs::create_symlink("../../ttyACM0", by_id / "usb-Orvel_T114_0123456789ABCDEF-if02");
  fs::create_symlink("../../ttyACM0", by_id / "usb-Orvel_T114_0123456789ABCDEF-if00");
  fs::create_symlink("/dev/ttyACM10", by_id / "usb-Orvel_RAK4631_FEDCBA9876543210-if00");
  dir.write("dev/serial/by-id/usb-not-a-link-ttyACM2", "");
  struct Case {
    std::string tty;
    fs::path expected;
  } const cases[] = {
      {"ttyACM0", by_id / "usb-Orvel_T114_0123456789ABCDEF-if00"},  // the first in path order
      {"ttyACM1", dev / "ttyACM1"},
      {"ttyACM10", by_id / "usb-Orvel_RAK4631_FEDCBA9876543210-if00"},
      {"ttyACM", dev / "ttyACM"},
      {"ttyACM2", dev / "ttyACM2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tty);
    EXPECT_EQ(sysfs.stable_tty_path(c.tty), c.expected);
  }
}

// Comparison ignores case. The swapped form is tried only when a, once trimmed, is 16 hex digits,
// and b is compared untrimmed.
TEST(Serial, SameSerialToleratesSwappedHalves) {
  struct Case {
    std::string_view a, b;
    bool same;
  } const cases[] = {
      {"0123456789ABCDEF", "89abcdef01234567", true},
      {"0123456789ABCDEF", "0123456789abcdef", true},
      {"89ABCDEF01234567", "0123456789ABCDEF", true},
      {"0123456789ABCDE", "89ABCDE01234567", false},  // 15 characters: no swap is tried
      {"0123456789ABCDEF", "0123456789ABCDEE", false},
      {"0123456789ABCDEF", "0123456789ABCDEF0", false},
      {" 0123456789ABCDEF\n", "89ABCDEF01234567", true},  // a is trimmed before swapping
      {"0123456789ABCDEF", " 89ABCDEF01234567", false},   // b is compared as it is
      {"0123456789ABCDEG", "89ABCDEG01234567", false},    // not hexadecimal
      {"", "", true},
      {"STRASSE", "strasse", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(same_serial(c.a, c.b), c.same);
  }
}

// The same board across a re-enumeration: by serial when both devices report
// one (a bootloader may show the halves swapped), else by place.
TEST(Serial, SameBoard) {
  const auto device = [](std::string name, std::optional<std::string> serial) {
    Device d;
    d.name = std::move(name);
    d.serial = std::move(serial);
    return d;
  };
  struct Case {
    const char* what;
    Device given;
    Device listed;
    bool same;
  } const cases[] = {
      {"same serial, moved port", device("3-2", "0123456789ABCDEF"), device("3-4", "0123456789ABCDEF"), true},
      {"halves swapped", device("3-2", "0123456789ABCDEF"), device("3-2", "89ABCDEF01234567"), true},
      {"other serial, same port", device("3-2", "0123456789ABCDEF"), device("3-2", "FEDCBA9876543210"),
       false},
      {"one without serial, same port", device("3-2", "0123456789ABCDEF"), device("3-2", std::nullopt), true},
      {"one without serial, other port", device("3-2", std::nullopt), device("3-4", "0123456789ABCDEF"),
       false},
      {"neither has one, same port", device("3-2", std::nullopt), device("3-2", std::nullopt), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(same_board(c.given, c.listed), c.same);
  }
}

// Swapping needs exactly 16 hex digits after trimming. The two 8-digit halves trade places and
// keep their case, and anything else gives nothing.
TEST(Serial, SwapWords) {
  struct Case {
    std::string_view serial;
    std::optional<std::string> swapped;
  } const cases[] = {
      {"0123456789abcDEF", "89abcDEF01234567"},
      {"\t0123456789ABCDEF \n", "89ABCDEF01234567"},
      {"0123456789ABCDE", std::nullopt},
      {"0123456789ABCDEF0", std::nullopt},
      {"0123456789ABCDEX", std::nullopt},
      {"01234567 9ABCDEF", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(swap_words(c.serial), c.swapped);
  }
}

// The kernel's layout, as the test support writes it: links in the listing,
// devices nested under their hubs, drivers and subsystems as links.
TEST(KernelLayout, BoardsComeAndGo) {
  TempDir dir;
  SysfsTree tree(dir.path());
  tree.plug(UsbDevice::root_hub(1));
  tree.plug(UsbDevice::hub("1-2", bundle::UsbId{0x05e3, 0x0610}, "USB2.0 Hub"));
  tree.plug(UsbDevice::running_board("1-2.1", bundle::UsbId{0x1209, 0x0001}, "0123456789ABCDEF", "Orvel T114",
                                     "ttyACM0", "ttyACM1"));
  tree.plug(UsbDevice::uf2_bootloader("1-2.10", bundle::UsbId{0x239a, 0x0029}, "FEDCBA9876543210", "RAK4631",
                                      "sda"));
  const Sysfs sysfs = tree.sysfs();

  auto devices = sysfs.devices();
  ASSERT_TRUE(devices.has_value());
  // The hub-nested devices are listed flat in byte order: "1-2" < "1-2.1" < "1-2.10" < "usb1".
  EXPECT_EQ(names_of(*devices), (std::vector<std::string>{"1-2", "1-2.1", "1-2.10", "usb1"}));

  const Device hub = (*devices)[0];
  EXPECT_EQ(numbers_of(hub), (std::vector<std::uint8_t>{0}));
  const Device running = (*devices)[1];
  EXPECT_EQ(running.id, (bundle::UsbId{0x1209, 0x0001}));
  EXPECT_EQ(running.serial, "0123456789ABCDEF");
  EXPECT_EQ(running.product, "Orvel T114");
  EXPECT_EQ(running.manufacturer, "Orvel");
  ASSERT_EQ(numbers_of(running), (std::vector<std::uint8_t>{0, 1, 2, 3}));
  // find_interface looks up by interface number, not position, and gives nullptr for a number the
  // device lacks.
  EXPECT_EQ(running.find_interface(0)->tty, "ttyACM0");
  EXPECT_EQ(running.find_interface(2)->tty, "ttyACM1");
  EXPECT_EQ(running.find_interface(3)->tty, std::nullopt);
  EXPECT_EQ(running.find_interface(4), nullptr);
  EXPECT_EQ(running.block_device(), std::nullopt);
  // ttyACM1 belongs to interface 2, so its by-id link ends in "-if02".
  EXPECT_EQ(sysfs.stable_tty_path("ttyACM1"),
            tree.dev() / "serial/by-id/usb-Orvel_Orvel_T114_0123456789ABCDEF-if02");

  const Device bootloader = (*devices)[2];
  EXPECT_EQ(bootloader.id, (bundle::UsbId{0x239a, 0x0029}));
  EXPECT_EQ(bootloader.find_interface(2)->class_code, kMassStorageClass);
  EXPECT_EQ(bootloader.block_device(), fs::path("/dev/sda"));
  EXPECT_EQ(devices->back().id, (bundle::UsbId{0x1d6b, 0x0002}));

  // The board resets into its bootloader: it leaves, and comes back on the
  // same port under another ID with its serial's halves swapped.
  tree.unplug("1-2.1");
  devices = sysfs.devices();
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(names_of(*devices), (std::vector<std::string>{"1-2", "1-2.10", "usb1"}));
  // Once the board is gone its by-id link is gone too, so the path falls back to the bare node
  // under dev.
  EXPECT_EQ(sysfs.stable_tty_path("ttyACM1"), tree.dev() / "ttyACM1");

  tree.plug(UsbDevice::uf2_bootloader("1-2.1", bundle::UsbId{0x239a, 0x0071}, "89ABCDEF01234567", "HT-n5262",
                                      "sdb"));
  const Device back = sysfs.device("1-2.1");
  EXPECT_EQ(back.block_device(), fs::path("/dev/sdb"));
  // Same port, another ID, halves swapped: same_serial still matches the new bootloader serial
  // against the running board's.
  EXPECT_TRUE(same_serial(back.serial->raw(), running.serial.value().raw()));

  // Unplugging the hub takes everything behind it.
  tree.unplug("1-2");
  // The listing is read again after the unplug, and only the root hub is left.
  devices = sysfs.devices();
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(names_of(*devices), (std::vector<std::string>{"usb1"}));
}

}  // namespace
}  // namespace vexload::bus::usb
