/*
 * Checks two parts of the mount table code. parse_dev_number reads a device number in the
 * major:minor form that sysfs writes, and accepts only that exact text. mounts_of reads a
 * mountinfo-format file and returns the mounts whose device field matches, each with its target,
 * type, root and access.
 */
#include "sys/mount_table.hpp"

#include <sys/sysmacros.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace vexload::sys {
namespace {

TEST(MountTable, DeviceNumbersAsSysfsWritesThem) {
  struct Case {
    const char* text;
    std::optional<dev_t> number;
  };
  // Only a bare major:minor with two decimal halves parses, so a trailing newline from a sysfs
  // read must be removed before the call.
  const Case cases[] = {
      {"8:16", ::makedev(8, 16)}, {"8:16\n", std::nullopt}, {"259:0", ::makedev(259, 0)},
      {"8", std::nullopt},        {":16", std::nullopt},    {"8:", std::nullopt},
      {"8:x", std::nullopt},      {"-8:16", std::nullopt},  {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_dev_number(c.text), c.number);
  }
}

// Lines as the kernel writes /proc/self/mountinfo: the device's mounts are
// found by number wherever they are, with their type, root and access.
TEST(MountTable, EveryMountOfTheDeviceWithItsTypeRootAndAccess) {
  const testing::TempDir dir;
  const auto table =
      dir.write("mountinfo",
                "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
                "40 22 8:16 / /media/ana/HT-n5262 rw,nosuid,nodev,relatime shared:9 - vfat /dev/sdb "
                "rw,uid=1000,gid=1000\n"
                "41 22 8:16 /FOLDER /srv/bound rw,relatime shared:9 - vfat /dev/sdb rw\n"
                "42 22 8:16 / /mnt/read\\040only ro,relatime - vfat /dev/sdb rw\n"
                "43 22 8:32 / /media/ana/OTHER rw,relatime - vfat /dev/sdc rw\n");
  // The three 8:16 lines come back in file order, and the 254:1 and 8:32 lines are skipped.
  const auto found = mounts_of(::makedev(8, 16), table);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ((*found)[0].target, "/media/ana/HT-n5262");
  EXPECT_EQ((*found)[0].fstype, "vfat");
  EXPECT_EQ((*found)[0].root, "/");
  EXPECT_FALSE((*found)[0].read_only);
  EXPECT_EQ((*found)[1].root, "/FOLDER");
  // The kernel's \040 escape in the mount point comes back as a space. read_only follows the
  // per-mount ro option, not the trailing rw of the super-block options.
  EXPECT_EQ((*found)[2].target, "/mnt/read only");
  EXPECT_TRUE((*found)[2].read_only);

  const auto none = mounts_of(::makedev(8, 48), table);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // A table that cannot be read is an error whose message names the file, unlike an unknown
  // device, which gives an empty list.
  const auto missing = mounts_of(::makedev(8, 16), dir.path() / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("nowhere"), std::string::npos) << missing.error().message();
}

}  // namespace
}  // namespace vexload::sys
