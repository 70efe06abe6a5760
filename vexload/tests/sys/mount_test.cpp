/*
 * Tests Mount, which mounts a vfat device through a Mounter and issues its unmount calls once,
 * whether it ends by unmount(), by its destructor or by a move-assignment over it. Most cases use
 * ScriptedMounter, which records each call as a text line and answers with preset error codes, so
 * call order and messages compare as strings. The MountKernel cases run as root in a private mount
 * namespace with tmpfs in place of vfat. One of them reruns this binary as an unprivileged user to
 * check the permission hint.
 */
#include "sys/mount.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/mount_namespace.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::sys {
namespace {

// Answers each call from a script and writes down what was asked.
class ScriptedMounter final : public Mounter {
 public:
  // The answer is an error number, not -1 with errno: Mount::vfat reports a nonzero value
  // unchanged as os_error.
  int mount_result = 0;
  std::vector<int> umount_results;  // taken in order; 0 once they run out
  // One formatted line per call, in call order. Flags print in hex with a 0x prefix, so they
  // compare directly against kFlags.
  std::vector<std::string> calls;

  int mount(const char* source, const char* target, const char* type, unsigned long flags) override {
    calls.push_back(fmt::format("mount {} {} {} {:#x}", source, target, type, flags));
    return mount_result;
  }
  int umount(const char* target, int flags) override {
    // MNT_DETACH prints as detach, so the lazy second attempt reads differently from a plain
    // umount with flags 0.
    calls.push_back(
        fmt::format("umount {} {}", target, flags == MNT_DETACH ? "detach" : std::to_string(flags)));
    // Pops the front result. Once the list is empty every later call answers 0, so a case that
    // lists one result gets success afterward.
    const int result = umount_results.empty() ? 0 : umount_results.front();
    if (!umount_results.empty()) umount_results.erase(umount_results.begin());
    return result;
  }
};

// The flags vfat must pass: no setuid, no device nodes, no execution, no access-time updates, and
// no MS_RDONLY.
constexpr unsigned long kFlags = MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOATIME;

TEST(MountVfat, MountsReadWriteWithTheSafeFlags) {
  ScriptedMounter mounter;
  auto mount = Mount::vfat("/dev/sda", "/tmp/vexload-abc123", mounter);
  ASSERT_TRUE(mount.has_value());
  EXPECT_TRUE(mount->mounted());
  EXPECT_EQ(mount->target(), "/tmp/vexload-abc123");
  EXPECT_EQ(mounter.calls,
            std::vector<std::string>{fmt::format("mount /dev/sda /tmp/vexload-abc123 vfat {:#x}", kFlags)});
  EXPECT_EQ(kFlags & MS_RDONLY, 0u);
}

// EPERM and EACCES map to PermissionDenied and put the sudo hint between the paths and the
// system's reason. The other codes give only the paths and the reason, each with its own category.
TEST(MountVfat, FailureMessages) {
  struct Case {
    int code;
    Category category;
    std::string message;
  } const cases[] = {
      {EPERM, Category::PermissionDenied,
       "mounting /dev/sda at /mnt/x (the bootloader drive is root:disk, so this needs sudo): " +
           describe_os_error(EPERM)},
      {EACCES, Category::PermissionDenied,
       "mounting /dev/sda at /mnt/x (the bootloader drive is root:disk, so this needs sudo): " +
           describe_os_error(EACCES)},
      {ENODEV, Category::Other, "mounting /dev/sda at /mnt/x: " + describe_os_error(ENODEV)},
      {ENOENT, Category::NotFound, "mounting /dev/sda at /mnt/x: " + describe_os_error(ENOENT)},
      {EINVAL, Category::InvalidInput, "mounting /dev/sda at /mnt/x: " + describe_os_error(EINVAL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ScriptedMounter mounter;
    mounter.mount_result = c.code;
    auto mount = Mount::vfat("/dev/sda", "/mnt/x", mounter);
    ASSERT_FALSE(mount.has_value());
    EXPECT_EQ(mount.error().category, c.category);
    EXPECT_EQ(mount.error().message(), c.message);
    EXPECT_EQ(mount.error().os_error, c.code);
    // No mount, so nothing to undo.
    EXPECT_EQ(mounter.calls.size(), 1u);
  }
}

TEST(MountVfat, PathWithNulIsRefusedBeforeAnyCall) {
  // Nine bytes with a NUL inside, kept by the explicit length. The NUL would cut the char* path
  // short, so vfat must refuse it before calling the mounter.
  const std::string with_nul("/dev/s\0da", 9);
  for (const auto& [device, target] :
       {std::pair<std::string, std::string>{with_nul, "/mnt/x"}, {"/dev/sda", with_nul}}) {
    ScriptedMounter mounter;
    auto mount = Mount::vfat(device, target, mounter);
    ASSERT_FALSE(mount.has_value());
    EXPECT_EQ(mount.error().category, Category::InvalidInput);
    EXPECT_EQ(mount.error().message(), "path contains a NUL byte");
    EXPECT_TRUE(mounter.calls.empty());
  }
}

// However a Mount is undone, the same calls happen, once.
TEST(MountUnmount, PlainThenLazyExactlyOnceOnEveryPath) {
  const std::string mount_call = fmt::format("mount /dev/sda /mnt/x vfat {:#x}", kFlags);
  // Each case scripts the umount answers. When the plain attempt fails, a MNT_DETACH attempt
  // follows, and its success makes unmount() succeed. If both fail, the plain attempt's error and
  // category are reported: EBUSY then EINVAL gives the EBUSY message with category Other.
  struct Case {
    const char* name;
    std::vector<int> umount_results;
    std::vector<std::string> umount_calls;
    std::optional<std::string> error;  // of unmount(); the destructor drops it
    std::optional<Category> category;
  } const cases[] = {
      {"plain unmount works", {0}, {"umount /mnt/x 0"}, std::nullopt, std::nullopt},
      {"busy, detached lazily",
       {EBUSY, 0},
       {"umount /mnt/x 0", "umount /mnt/x detach"},
       std::nullopt,
       std::nullopt},
      {"both fail: the first error is told",
       {EBUSY, EINVAL},
       {"umount /mnt/x 0", "umount /mnt/x detach"},
       "unmounting /mnt/x: " + describe_os_error(EBUSY),
       Category::Other},
      {"gone under us",
       {EINVAL, EINVAL},
       {"umount /mnt/x 0", "umount /mnt/x detach"},
       "unmounting /mnt/x: " + describe_os_error(EINVAL),
       Category::InvalidInput},
  };
  // Every case runs through all four ways a Mount can end, and the recorded calls must match each
  // time. So no path may skip or repeat the plain-then-detach sequence.
  enum class Path { UnmountThenDrop, DropOnly, MovedThenUnmount, OverwrittenByMoveAssign };
  for (const auto& c : cases) {
    for (auto path :
         {Path::UnmountThenDrop, Path::DropOnly, Path::MovedThenUnmount, Path::OverwrittenByMoveAssign}) {
      SCOPED_TRACE(fmt::format("{}, path {}", c.name, static_cast<int>(path)));
      ScriptedMounter mounter;
      mounter.umount_results = c.umount_results;
      // Only the paths that call unmount() fill this. On the other paths the destructor or the
      // assignment drops any error, so only their calls are checked.
      std::optional<std::expected<void, Error>> outcome;
      ScriptedMounter other_mounter;  // outlives every Mount that uses it
      {
        auto mount = Mount::vfat("/dev/sda", "/mnt/x", mounter);
        ASSERT_TRUE(mount.has_value());
        switch (path) {
          case Path::UnmountThenDrop:
            // unmount() consumes the Mount. The destructor at the block's end must then add no
            // further umount.
            outcome = std::move(*mount).unmount();
            break;
          case Path::DropOnly:
            break;
          case Path::MovedThenUnmount: {
            Mount moved = std::move(*mount);
            // The moved-from Mount must report not mounted, and the recorded calls show it
            // unmounts nothing when destroyed.
            EXPECT_FALSE(mount->mounted());
            EXPECT_TRUE(moved.mounted());
            outcome = std::move(moved).unmount();
            EXPECT_FALSE(moved.mounted());
            break;
          }
          case Path::OverwrittenByMoveAssign: {
            auto other = Mount::vfat("/dev/sdb", "/mnt/y", other_mounter);
            ASSERT_TRUE(other.has_value());
            *mount = std::move(*other);  // /mnt/x is undone here; /mnt/y through other_mounter later
            EXPECT_EQ(mount->target(), "/mnt/y");
            break;
          }
        }
      }
      // Only mounter's log is compared. The /mnt/y calls go to other_mounter and are not checked.
      std::vector<std::string> expected{mount_call};
      expected.insert(expected.end(), c.umount_calls.begin(), c.umount_calls.end());
      EXPECT_EQ(mounter.calls, expected);
      if (outcome) {
        ASSERT_EQ(outcome->has_value(), !c.error.has_value());
        if (c.error) {
          EXPECT_EQ(outcome->error().message(), *c.error);
          EXPECT_EQ(outcome->error().category, *c.category);
        }
      }
    }
  }
}

// The kernel's own calls, with tmpfs standing in for the FAT drive this
// kernel cannot mount.
class TmpfsForVfat final : public Mounter {
 public:
  std::vector<std::string> calls;
  // The requested type is ignored and tmpfs is mounted, with the source passed through, so any
  // name serves as the device.
  int mount(const char* source, const char* target, const char*, unsigned long flags) override {
    return kernel_mounter().mount(source, target, "tmpfs", flags);
  }
  int umount(const char* target, int flags) override {
    const int result = kernel_mounter().umount(target, flags);
    // Only unmounts are logged, each with the kernel's answer, so a test can see a detach follow a
    // busy plain unmount.
    calls.push_back(fmt::format("{} -> {}", flags == MNT_DETACH ? "detach" : "umount", result));
    return result;
  }
};

// Expands to an if statement with the skip, so it is written as a statement of its own at the top
// of a test.
#define SKIP_UNLESS_ROOT() \
  if (const auto why_not = testing::mount_namespace_unavailable()) GTEST_SKIP() << *why_not

TEST(MountKernel, TmpfsMountedAndUndone) {
  SKIP_UNLESS_ROOT();
  testing::TempDir dir;
  const auto target = dir.path().string();
  // The mount exists only inside the namespace, and the lambda's findings come back as one string
  // that is compared afterward.
  const auto report = testing::in_private_mount_namespace([&] {
    TmpfsForVfat mounter;
    auto mount = Mount::vfat("vexload-test", target, mounter);
    if (!mount) return "mount failed: " + mount.error().message();
    std::string seen = fmt::format("mounted {}", testing::is_mounted(target));
    auto undone = std::move(*mount).unmount();
    seen += fmt::format(", unmount {}, still mounted {}, calls {}", undone.has_value(),
                        testing::is_mounted(target), fmt::join(mounter.calls, "; "));
    return seen;
  });
  EXPECT_EQ(report, "mounted true, unmount true, still mounted false, calls umount -> 0");
  EXPECT_FALSE(testing::is_mounted(target));
}

TEST(MountKernel, BusyMountPointIsDetachedLazily) {
  SKIP_UNLESS_ROOT();
  testing::TempDir dir;
  const auto target = dir.path().string();
  struct Case {
    const char* name;
    bool by_destructor;
  } const cases[] = {{"unmount", false}, {"destructor", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = testing::in_private_mount_namespace([&] {
      TmpfsForVfat mounter;
      std::string seen;
      {
        auto mount = Mount::vfat("vexload-test", target, mounter);
        if (!mount) return "mount failed: " + mount.error().message();
        // A process working inside the drive keeps it busy.
        if (::chdir(target.c_str()) != 0) return std::string("chdir failed");
        // In the destructor case the Mount is dropped at the block's end while the working
        // directory still keeps the mount point busy.
        if (!c.by_destructor) seen = fmt::format("unmount {}, ", std::move(*mount).unmount().has_value());
      }
      return seen + fmt::format("still mounted {}, calls {}", testing::is_mounted(target),
                                fmt::join(mounter.calls, "; "));
    });
    // The lazy detach removes the mount point even though the working directory still uses the
    // file system, so is_mounted is false in both cases.
    EXPECT_EQ(report, fmt::format("{}still mounted false, calls umount -> {}; detach -> 0",
                                  c.by_destructor ? "" : "unmount true, ", EBUSY));
  }
}

TEST(MountKernel, VfatFailureNamesDeviceAndMountPoint) {
  SKIP_UNLESS_ROOT();
  testing::TempDir dir;
  // 64 KiB of zeros: a regular file with no FAT file system on it, given to vfat as the device.
  const auto image = dir.write("drive.img", std::string(64 * 1024, '\0'));
  const auto target = dir.path() / "mnt";
  std::filesystem::create_directory(target);
  // Not a FAT file system (and no vfat driver on some kernels): the system's
  // reason comes after the two paths, without the sudo hint.
  const auto report = testing::in_private_mount_namespace([&] {
    // No Mounter is passed, so the real mount call is made.
    auto mount = Mount::vfat(image, target);
    if (mount) return std::string("mounted");
    return fmt::format("{}|{}", mount.error().os_error, mount.error().message());
  });
  const auto bar = report.find('|');
  ASSERT_NE(bar, std::string::npos) << report;
  // The code travels in the report because it varies by kernel. The test asks only that it is not
  // a permission code and that the message describes it.
  const int code = std::stoi(report.substr(0, bar));
  EXPECT_NE(category_of(code), Category::PermissionDenied);
  EXPECT_EQ(report.substr(bar + 1),
            fmt::format("mounting {} at {}: {}", image.string(), target.string(), describe_os_error(code)));
}

// Run as root, the test runs itself again as nobody through setpriv; that
// second run takes the branch at the top and prints what the mount said.
constexpr const char* kRoleVariable = "VEXLOAD_TEST_MOUNT_AS_NOBODY";

TEST(MountKernel, NonRootUserGetsTheSudoHint) {
  // Set only in the child run. It mounts as nobody and prints a RESULT line holding the category
  // number (-1 on success) and the message. The child then returns without any check, so the
  // parent alone judges that line.
  if (const char* role = std::getenv(kRoleVariable)) {
    const std::string paths = role;
    const auto bar = paths.find('|');
    auto mount = Mount::vfat(paths.substr(0, bar), paths.substr(bar + 1));
    std::printf("\nRESULT %d|%s\n", mount ? -1 : static_cast<int>(mount.error().category),
                mount ? "mounted" : mount.error().message().c_str());
    return;
  }
  SKIP_UNLESS_ROOT();
  testing::TempDir dir;
  // Reachable by nobody, so the refusal is the mount's and not the path's.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
  // For a user without the right to mount, the expected answer is EPERM, so the image can be
  // empty.
  const auto image = dir.write("drive.img", "");
  const auto target = dir.path() / "mnt";
  std::filesystem::create_directory(target);
  // The run as nobody takes only this test, whatever shard of a sharded run
  // this one is: Google Test's shard variables would otherwise filter it out.
  const auto command = fmt::format(
      "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_SHARD_STATUS_FILE "
      "{}='{}|{}' setpriv --reuid=65534 --regid=65534 --clear-groups /proc/{}/exe "
      "--gtest_filter=MountKernel.NonRootUserGetsTheSudoHint 2>&1",
      kRoleVariable, image.string(), target.string(), ::getpid());
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // pclose gives the child's exit status. Nonzero means the command failed to run or the child's
  // test failed, and the whole output is shown.
  ASSERT_EQ(::pclose(pipe), 0) << output;
  // The search starts at the newline printf puts before RESULT, so other output on the same line
  // cannot match. 8 is the length of "\nRESULT ".
  const auto at = output.find("\nRESULT ");
  ASSERT_NE(at, std::string::npos) << output;
  const auto line = output.substr(at + 8, output.find('\n', at + 8) - (at + 8));
  EXPECT_EQ(line,
            fmt::format("{}|mounting {} at {} (the bootloader drive is root:disk, so this needs sudo): {}",
                        static_cast<int>(Category::PermissionDenied), image.string(), target.string(),
                        describe_os_error(EPERM)));
}

}  // namespace
}  // namespace vexload::sys
