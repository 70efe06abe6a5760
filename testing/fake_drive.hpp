#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sys/mount.hpp"

namespace vexload::testing {

// A directory standing in for a bootloader's drive, through the mount seam.
// Mounting copies the drive's files onto the mount point; a successful
// unmount moves what is there back onto the drive (so a written image shows
// up in `files()`) and leaves the mount point empty, as a real unmount does.
class FakeDrive final : public sys::Mounter {
 public:
  explicit FakeDrive(std::filesystem::path files);

  // The drive's own files.
  [[nodiscard]] const std::filesystem::path& files() const noexcept { return files_; }

  // The error number the next mount fails with; 0 lets it succeed.
  int mount_error = 0;
  // Error numbers for the coming umount calls, in order; 0 once they run out.
  std::vector<int> umount_errors;
  // Every call, as "mount <source> <target> <type>", "umount <target>" or
  // "detach <target>".
  std::vector<std::string> calls;

  [[nodiscard]] int mount(const char* source, const char* target, const char* type,
                          unsigned long flags) override;
  [[nodiscard]] int umount(const char* target, int flags) override;

 private:
  std::filesystem::path files_;
};

}  // namespace vexload::testing
