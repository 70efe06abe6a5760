/*
 * Tests the bootloader drive layer against a FakeDrive mounter in a temporary directory, and
 * against real system calls in a private mount namespace. Each DriveTest puts an INFO_UF2.TXT in
 * the fake drive's directory and sets up a Host whose mounter is that fake, with root set and
 * mount points made under temp/tmp. A test opens a Drive (by mounting it, or by borrowing a mount
 * already made), reads info() or current(), writes with write_image(), and closes it. It then
 * checks the fake's recorded mount and umount calls, the exact error messages, and whether the
 * mount point directory was removed or left. judge_write is tested on its own for which write
 * errors count as a drive that went away.
 */
#include "drive/drive.hpp"

#include <sys/sysmacros.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/fake_drive.hpp"
#include "testing/mount_namespace.hpp"
#include "testing/runaway_files.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::drive {
namespace {

namespace fs = std::filesystem;
using testing::FakeDrive;
using testing::TempDir;

// The family id every block from image_of gets unless a test passes another one.
constexpr std::uint32_t kFamily = 0xADA52840;

// Builds a count-block image: block i holds 256 bytes of value i, targets 0x27000 + 256·i and is
// numbered i of count. For count 3 the targets are 0x27000, 0x27100 and 0x27200. A count of zero
// gives an image with no blocks.
image::uf2::Image image_of(std::size_t count, std::uint32_t family = kFamily) {
  image::uf2::Image image;
  for (std::size_t i = 0; i < count; ++i) {
    image::uf2::Block block;
    // The fill byte wraps past 255, so only block_no and target_addr tell large blocks apart.
    block.data.assign(256, static_cast<std::uint8_t>(i));
    block.flags = image::uf2::kFlagFamilyIdPresent;
    block.target_addr = static_cast<std::uint32_t>(0x27000 + 256 * i);
    block.block_no = static_cast<std::uint32_t>(i);
    block.num_blocks = static_cast<std::uint32_t>(count);
    block.family_id = family;
    image.blocks.push_back(std::move(block));
  }
  return image;
}

// Reads the whole file as bytes. A path that cannot be opened reads as an empty string instead of
// failing.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// fs::directory_iterator throws if dir does not exist, so callers pass directories that SetUp
// made.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path());
  return found;
}

// A bootloader drive prepared in a directory, and the temporary directory
// its mount points are made in.
class DriveTest : public ::testing::Test {
 protected:
  // Mount points go under temp/tmp, which must exist before Drive::open tries to make one there.
  // The INFO_UF2.TXT written into temp/drive is what info() reads once the fake drive is mounted.
  void SetUp() override {
    fs::create_directories(temp.path() / "tmp");
    // host keeps a pointer to the fixture's own drive member, so every Drive opened with host must
    // be gone before the fixture is.
    host.mounter = &drive;
    host.root = true;
    host.temp_dir = temp.path() / "tmp";
    temp.write(
        "drive/INFO_UF2.TXT",
        "UF2 Bootloader 0.9.2 lib/nrfx (v2.0.0) lib/tinyusb (0.12.0-145-g9775e7691) lib/uf2 (remotes/origin/"
        "configupdate-9-gadbb8c7)\r\nModel: Heltec nRF52840\r\nBoard-ID: HT-n5262\r\n"
        "SoftDevice: S140 version 7.3.0\r\nDate: Nov 29 2023\r\n");
  }
  // After a close, an empty list shows that every mount point the drive made was removed again.
  [[nodiscard]] std::vector<fs::path> mount_points() const { return entries(host.temp_dir); }

  TempDir temp;
  // Declared after temp because members initialise in declaration order, and this one needs
  // temp.path().
  FakeDrive drive{temp.path() / "drive"};
  Host host;
};

// A mount somebody else made serves only when it is vfat, all of the file
// system, and writable (or, for a host that only reads, readable); a borrowed
// drive is written where it is and never unmounted or removed.
TEST_F(DriveTest, ADesktopsMountIsBorrowedOnlyWhenItFits) {
  const fs::path mounted = temp.path() / "drive";
  // Each case replaces the whole table with a root ext4 line plus its own line, so nothing from an
  // earlier case is left behind.
  const auto table_with = [&](const std::string& line) {
    host.mount_table = temp.write("mountinfo", "22 1 254:1 / / rw - ext4 /dev/vda1 rw\n" + line + "\n");
  };
  struct Case {
    const char* name;
    std::string line;
    bool read_only;
    bool found;
  };
  const std::string at = mounted.string();
  // Device 8:16 is the one searched for. Each later case differs from the first in one field: the
  // ro option, the type, the mounted root /FOLDER, the device 8:32, or a mount point that does not
  // exist. A ro mount still fits when host.read_only is set.
  const Case cases[] = {
      {"vfat, read-write", "40 22 8:16 / " + at + " rw,nosuid - vfat /dev/sdb rw", false, true},
      {"read-only mount, for a write", "40 22 8:16 / " + at + " ro,nosuid - vfat /dev/sdb rw", false, false},
      {"read-only mount, for a read", "40 22 8:16 / " + at + " ro,nosuid - vfat /dev/sdb rw", true, true},
      {"another type", "40 22 8:16 / " + at + " rw - exfat /dev/sdb rw", false, false},
      {"a folder of it only", "40 22 8:16 /FOLDER " + at + " rw - vfat /dev/sdb rw", false, false},
      {"another device", "40 22 8:32 / " + at + " rw - vfat /dev/sdc rw", false, false},
      {"its mount point gone", "40 22 8:16 / " + (temp.path() / "gone").string() + " rw - vfat /dev/sdb rw",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table_with(c.line);
    host.read_only = c.read_only;
    // The outer result says whether the table could be read. The inner optional says whether a
    // fitting mount was found, so a miss is a success that holds nothing.
    const auto found = find_desktop_mount(::makedev(8, 16), host);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(**found, mounted);
    }
  }

  host.read_only = false;
  // Drive::at uses an existing mount point as it stands, so the fake records no mount call.
  Drive borrowed = Drive::at(mounted, host);
  EXPECT_TRUE(borrowed.borrowed());
  const auto written = borrowed.write_image("APP.UF2", image_of(2), 0);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(written->path, mounted / "APP.UF2");
  // Closing a borrowed drive neither unmounts it nor removes its directory, so the drive's own
  // files stay in place.
  ASSERT_TRUE(std::move(borrowed).close());
  EXPECT_TRUE(drive.calls.empty());  // nothing mounted or unmounted
  EXPECT_TRUE(fs::exists(mounted / "INFO_UF2.TXT"));
  EXPECT_TRUE(mount_points().empty());

  // A mount table that cannot be read is an error, unlike a table with no fitting line.
  host.mount_table = temp.path() / "nowhere";
  EXPECT_FALSE(find_desktop_mount(::makedev(8, 16), host));
}

TEST_F(DriveTest, NormalUserIsRefusedBeforeAnything) {
  // Without root, open fails before it makes a mount point or calls the mounter.
  host.root = false;
  auto opened = Drive::open("/dev/sda", host);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(std::holds_alternative<Error::NeedsRoot>(opened.error().kind));
  EXPECT_EQ(opened.error().message(), "this needs root: the bootloader drive is a root:disk block device");
  EXPECT_TRUE(mount_points().empty());
  EXPECT_TRUE(drive.calls.empty());
}

TEST_F(DriveTest, MountFailureLeavesNoDirectory) {
  // The mount fails only after the mount point directory was made, so open must remove that
  // directory again.
  drive.mount_error = EINVAL;
  auto opened = Drive::open("/dev/sda", host);
  ASSERT_FALSE(opened.has_value());
  ASSERT_EQ(drive.calls.size(), 1u);
  // The call reads "mount /dev/sda <point> vfat". 15 is the length of "mount /dev/sda ", and
  // rfind(' ') - 15 is the point's length, so the substring is the point alone.
  const std::string point =
      drive.calls[0].substr(std::string("mount /dev/sda ").size(), drive.calls[0].rfind(' ') - 15);
  // The message nests its contexts: first the device, then the device and its point, then the OS
  // error text.
  EXPECT_EQ(opened.error().message(), fmt::format("mounting /dev/sda: mounting /dev/sda at {}: {}", point,
                                                  sys::describe_os_error(EINVAL)));
  ASSERT_NE(opened.error().io_cause(), nullptr);
  EXPECT_EQ(opened.error().io_cause()->os_error, EINVAL);
  EXPECT_TRUE(mount_points().empty());
}

TEST_F(DriveTest, NoPlaceForAMountPoint) {
  // A temp_dir that does not exist makes creating the mount point fail with ENOENT, before
  // anything is mounted.
  host.temp_dir = temp.path() / "missing";
  auto opened = Drive::open("/dev/sda", host);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "making a mount point: " + sys::describe_os_error(ENOENT));
  EXPECT_TRUE(drive.calls.empty());
}

TEST_F(DriveTest, OpenReadWriteClose) {
  auto opened = Drive::open("/dev/sda", host);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  Drive drive_value = std::move(*opened);
  const fs::path point = drive_value.mount_point();
  // The mount point is "vexload-" followed by six alphanumeric characters, 8 + 6 = 14 in all.
  EXPECT_EQ(point.parent_path(), host.temp_dir);
  const std::string name = point.filename().string();
  ASSERT_EQ(name.size(), 14u);
  EXPECT_TRUE(name.starts_with("vexload-"));
  for (const char c : name.substr(8)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  EXPECT_EQ(drive.calls, std::vector<std::string>{fmt::format("mount /dev/sda {} vfat", point.string())});

  auto info = drive_value.info();
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->board_id(), "HT-n5262");

  // No CURRENT.UF2 on this drive.
  auto current = drive_value.current();
  ASSERT_FALSE(current.has_value());
  EXPECT_EQ(current.error().message(),
            fmt::format("reading {}: {}", (point / "CURRENT.UF2").string(), sys::describe_os_error(ENOENT)));

  const auto image = image_of(3);
  auto written = drive_value.write_image("APP.UF2", image, 2);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  // Written holds the path, no vanished reason, 3 blocks × 512 encoded bytes = 1536, the block
  // count 3, and the 2 that was passed to write_image.
  EXPECT_EQ(*written, (Written{point / "APP.UF2", std::nullopt, 3 * 512, 3, 2}));
  const auto encoded = image.encode().value();
  EXPECT_EQ(contents(point / "APP.UF2"), std::string(encoded.begin(), encoded.end()));

  // close takes the drive by rvalue. It unmounts the drive and then removes the mount point
  // directory.
  ASSERT_TRUE(std::move(drive_value).close().has_value());
  EXPECT_EQ(drive.calls.back(), "umount " + point.string());
  EXPECT_FALSE(fs::exists(point));
  // What was written reached the drive.
  EXPECT_EQ(contents(drive.files() / "APP.UF2"), std::string(encoded.begin(), encoded.end()));
}

TEST_F(DriveTest, InfoFailures) {
  // Bytes that are not UTF-8 are replaced, and the rest still reads.
  temp.write("drive/INFO_UF2.TXT", "UF2 Bootloader \xff\xfe\r\nBoard-ID: WisBlock-RAK4631-Board\r\n");
  {
    // This Drive is dropped at the end of the block, which unmounts it, before INFO_UF2.TXT is
    // removed from the fake drive's files.
    auto opened = Drive::open("/dev/sdb", host);
    ASSERT_TRUE(opened.has_value());
    auto info = opened->info();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->board_id(), "WisBlock-RAK4631-Board");
    // Each of the bytes 0xff and 0xfe becomes one U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(info->title, "UF2 Bootloader \xEF\xBF\xBD\xEF\xBF\xBD");
  }
  fs::remove(drive.files() / "INFO_UF2.TXT");
  auto opened = Drive::open("/dev/sdb", host);
  ASSERT_TRUE(opened.has_value());
  auto info = opened->info();
  // A missing INFO_UF2.TXT is an I/O error that names the file under the mount point.
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().message(),
            fmt::format("reading {}: {}", (opened->mount_point() / "INFO_UF2.TXT").string(),
                        sys::describe_os_error(ENOENT)));
}

TEST_F(DriveTest, CurrentImage) {
  const auto image = image_of(2);
  const auto encoded = image.encode().value();
  temp.write("drive/CURRENT.UF2", std::string(encoded.begin(), encoded.end()));
  {
    auto opened = Drive::open("/dev/sda", host);
    ASSERT_TRUE(opened.has_value());
    auto current = opened->current();
    ASSERT_TRUE(current.has_value()) << current.error().message();
    // current() decodes CURRENT.UF2 back into an Image equal to the one that was encoded.
    EXPECT_EQ(*current, image);
  }
  // 700 bytes of 'x' cannot decode as UF2. The error's message is the UF2 cause's message
  // unchanged, with no file context added.
  temp.write("drive/CURRENT.UF2", std::string(700, 'x'));
  auto opened = Drive::open("/dev/sda", host);
  ASSERT_TRUE(opened.has_value());
  auto current = opened->current();
  ASSERT_FALSE(current.has_value());
  ASSERT_NE(current.error().uf2_cause(), nullptr);
  EXPECT_EQ(current.error().message(), current.error().uf2_cause()->message());
}

// Files on a drive that must not be taken at their word: an INFO_UF2.TXT of
// 4 GiB, a CURRENT.UF2 that never ends (a FIFO whose writer never finishes, a
// link to /dev/zero, a sparse 4 GiB file) or that no one writes (a FIFO).
// Each read ends at once with an error naming the file; none waits, none
// reads on.
TEST_F(DriveTest, RunawayFilesAreRefused) {
  // SilentFifo and EndlessFifo both make a FIFO. The flag passed to Fifo is true only for
  // EndlessFifo.
  enum class Make { Sparse4GiB, SilentFifo, EndlessFifo, LinkToDevZero };
  struct Case {
    const char* name;
    std::string_view file;
    Make make;
    // The expected reasons fix the limits: 1048576 bytes for INFO_UF2.TXT and 67108864 for
    // CURRENT.UF2. Anything that is not a regular file is refused whatever its size.
    std::string reason;
  } const cases[] = {
      {"huge INFO_UF2.TXT", kInfoFile, Make::Sparse4GiB, "longer than 1048576 bytes"},
      {"INFO_UF2.TXT a FIFO no one writes", kInfoFile, Make::SilentFifo, "a FIFO, not a regular file"},
      {"CURRENT.UF2 a FIFO that never ends", kCurrentFile, Make::EndlessFifo, "a FIFO, not a regular file"},
      {"CURRENT.UF2 a FIFO no one writes", kCurrentFile, Make::SilentFifo, "a FIFO, not a regular file"},
      {"CURRENT.UF2 linked to /dev/zero", kCurrentFile, Make::LinkToDevZero,
       "a character device, not a regular file"},
      {"huge CURRENT.UF2", kCurrentFile, Make::Sparse4GiB, "longer than 67108864 bytes"},
  };
  auto opened = Drive::open("/dev/sda", host);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = opened->mount_point() / c.file;
    // Clears whatever the previous case left, since create_symlink and the FIFO need the name to
    // be free.
    fs::remove(path);
    std::optional<testing::Fifo> fifo;
    switch (c.make) {
      case Make::Sparse4GiB:
        testing::make_sparse(path, std::uintmax_t{4} << 30);
        break;
      case Make::SilentFifo:
      case Make::EndlessFifo:
        fifo.emplace(path, c.make == Make::EndlessFifo);
        break;
      case Make::LinkToDevZero:
        // The link is followed, so the file seen is the character device itself.
        fs::create_symlink("/dev/zero", path);
        break;
    }
    // The read runs inside testing::without_waiting, with a second callback that releases the FIFO
    // if there is one.
    const std::string message = testing::without_waiting(
        [&] {
          if (c.file == kInfoFile) {
            const auto info = opened->info();
            // A read that succeeds returns "read", so an unexpected success shows up as a
            // mismatched message.
            return info ? std::string("read") : info.error().message();
          }
          const auto current = opened->current();
          return current ? std::string("read") : current.error().message();
        },
        [&] {
          if (fifo) fifo->release();
        });
    EXPECT_EQ(message, fmt::format("reading {}: {}", path.string(), c.reason));
    // The Fifo is destroyed before its path is removed.
    fifo.reset();
    fs::remove(path);
  }
}

TEST_F(DriveTest, ImagesThatMustNotBeWrittenCreateNoFile) {
  struct Case {
    const char* name;
    image::uf2::Image image;
  } const cases[] = {
      {"bootloader family", image_of(2, image::uf2::kBootloaderFamilyId)},
      {"empty image", image::uf2::Image{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = Drive::open("/dev/sda", host);
    ASSERT_TRUE(opened.has_value());
    auto written = opened->write_image("APP.UF2", c.image, 0);
    ASSERT_FALSE(written.has_value());
    ASSERT_NE(written.error().uf2_cause(), nullptr);
    // The error must be exactly the one encode() gives, and no APP.UF2 may be left behind.
    EXPECT_EQ(*written.error().uf2_cause(), c.image.encode().error());
    EXPECT_FALSE(fs::exists(opened->mount_point() / "APP.UF2"));
  }
}

// Errors that suggest the device went away (EIO, ENXIO, EBUSY, ENODEV, ESTALE) turn into a success
// whose vanished field holds the error's description. ENOSPC, EACCES and EROFS stay errors,
// prefixed "writing <path>: ".
TEST(JudgeWrite, GoneDriveMeansReceived) {
  const Written base{"/tmp/vexload-abc123/APP.UF2", std::nullopt, 1024, 2, 1};
  struct Case {
    int code;
    bool gone;
  } const cases[] = {{EIO, true},    {ENXIO, true},   {EBUSY, true},   {ENODEV, true},
                     {ESTALE, true}, {ENOSPC, false}, {EACCES, false}, {EROFS, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto judged = judge_write(std::unexpected(sys::os_error(c.code, "")), base);
    if (c.gone) {
      ASSERT_TRUE(judged.has_value());
      Written expected = base;
      expected.vanished = sys::describe_os_error(c.code);
      EXPECT_EQ(*judged, expected);
    } else {
      ASSERT_FALSE(judged.has_value());
      EXPECT_EQ(judged.error().message(),
                "writing /tmp/vexload-abc123/APP.UF2: " + sys::describe_os_error(c.code));
    }
  }
  // A write that succeeded returns base unchanged.
  EXPECT_EQ(judge_write({}, base).value(), base);
}

TEST_F(DriveTest, CloseOutcomes) {
  struct Case {
    const char* name;
    std::vector<int> umount_errors;
    std::optional<int> error;  // the first unmount error, when close fails
    bool unmounted;            // a mount point still mounted cannot be removed
  } const cases[] = {
      {"unmounted", {}, std::nullopt, true},
      {"busy, detached lazily", {EBUSY, 0}, std::nullopt, true},
      {"board already rebooted", {EIO, EINVAL}, std::nullopt, false},
      {"gone as ENODEV", {ENODEV, ENODEV}, std::nullopt, false},
      {"neither unmount nor detach", {EPERM, EPERM}, EPERM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the recorded calls so the count below is for this case only.
    drive.calls.clear();
    {
      auto opened = Drive::open("/dev/sda", host);
      ASSERT_TRUE(opened.has_value());
      const fs::path point = opened->mount_point();
      drive.umount_errors = c.umount_errors;
      auto closed = std::move(*opened).close();
      ASSERT_EQ(closed.has_value(), !c.error.has_value());
      if (c.error) {
        EXPECT_EQ(closed.error().message(), fmt::format("unmounting the bootloader drive: unmounting {}: {}",
                                                        point.string(), sys::describe_os_error(*c.error)));
      }
      // Removed when it could be; a mount point with the drive's files still
      // in it is left alone, files and all.
      EXPECT_EQ(fs::exists(point), !c.unmounted);
      if (!c.unmounted) {
        EXPECT_TRUE(fs::exists(point / "INFO_UF2.TXT"));
      }
    }
    // Dropping the closed drive did not unmount again.
    const auto unmounts = std::count_if(drive.calls.begin(), drive.calls.end(),
                                        [](const std::string& call) { return call.starts_with("umount "); });
    EXPECT_EQ(unmounts, 1);
  }
}

TEST_F(DriveTest, DroppedWithoutCloseStillUnmounts) {
  fs::path point;
  {
    auto opened = Drive::open("/dev/sda", host);
    ASSERT_TRUE(opened.has_value());
    Drive moved = std::move(*opened);
    point = moved.mount_point();
    // Moving a Drive leaves its source with an empty mount point, so only the moved-to Drive
    // unmounts: one mount and one umount in all.
    EXPECT_TRUE(opened->mount_point().empty());
  }
  EXPECT_EQ(drive.calls, (std::vector<std::string>{fmt::format("mount /dev/sda {} vfat", point.string()),
                                                   "umount " + point.string()}));
  EXPECT_FALSE(fs::exists(point));
}

// The real system calls: a full tmpfs fails a write with ENOSPC, which is no
// sign of a rebooting board.
TEST(DriveKernel, FullDriveIsAnError) {
  // Skips where a private mount namespace cannot be made.
  if (const auto why_not = testing::mount_namespace_unavailable()) GTEST_SKIP() << *why_not;
  TempDir temp;
  const auto report = testing::in_private_mount_namespace([&] {
    testing::SmallTmpfsMounter mounter;
    // Positional fields: mounter, root, temp_dir.
    Host host{&mounter, true, temp.path()};
    auto opened = Drive::open("vexload-test", host);
    if (!opened) return "open: " + opened.error().message();
    // The test expects these 64 blocks not to fit on the small tmpfs.
    auto written = opened->write_image("APP.UF2", image_of(64), 0);
    std::string seen = written ? "written" : written.error().message();
    const fs::path point = opened->mount_point();
    auto closed = std::move(*opened).close();
    // Everything comes back as one "|"-joined string from inside the namespace, with the point
    // first, because its random name is known only there.
    return fmt::format("{}|{}|{}|{}", point.string(), seen, closed.has_value(), fs::exists(point));
  });
  const auto bar = report.find('|');
  ASSERT_NE(bar, std::string::npos) << report;
  const std::string point = report.substr(0, bar);
  // After the ENOSPC write error, close still succeeds and the mount point is removed.
  EXPECT_EQ(report.substr(bar + 1),
            fmt::format("writing {}/APP.UF2: {}|true|false", point, sys::describe_os_error(ENOSPC)));
}

}  // namespace
}  // namespace vexload::drive
