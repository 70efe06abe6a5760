/*
 * A directory stands in for a drive: mount records the call and copies the drive's files onto the
 * target, and umount records the call, takes the next queued error and otherwise moves each entry
 * of the target back onto the drive.
 */
#include "testing/fake_drive.hpp"

#include <sys/mount.h>

#include <fmt/format.h>

namespace vexload::testing {
namespace fs = std::filesystem;

FakeDrive::FakeDrive(fs::path files) : files_(std::move(files)) { fs::create_directories(files_); }

int FakeDrive::mount(const char* source, const char* target, const char* type, unsigned long) {
  calls.push_back(fmt::format("mount {} {} {}", source, target, type));
  // mount_error is never cleared here, so it fails every mount until a test resets it.
  if (mount_error != 0) return mount_error;
  fs::copy(files_, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  return 0;
}

int FakeDrive::umount(const char* target, int flags) {
  calls.push_back(fmt::format("{} {}", (flags & MNT_DETACH) != 0 ? "detach" : "umount", target));
  int error = 0;
  if (!umount_errors.empty()) {
    error = umount_errors.front();
    umount_errors.erase(umount_errors.begin());
  }
  if (error != 0) return error;
  for (const auto& entry : fs::directory_iterator(target)) {
    const auto destination = files_ / entry.path().filename();
    // The old copy is removed first, so the copy replaces it instead of merging with stale files.
    fs::remove_all(destination);
    fs::copy(entry.path(), destination, fs::copy_options::recursive);
    fs::remove_all(entry.path());
  }
  return 0;
}

}  // namespace vexload::testing
