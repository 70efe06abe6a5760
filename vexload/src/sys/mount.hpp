#pragma once

#include <sys/mount.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "sys/error.hpp"
#include "sys/on_signal.hpp"

namespace vexload::sys {

// The two system calls a Mount makes. The kernel's are the default; tests put
// their own in place to watch the calls or to stand a directory in for a drive.
class Mounter {
 public:
  virtual ~Mounter() = default;
  // mount(2) without a data string: 0, or the error number.
  [[nodiscard]] virtual int mount(const char* source, const char* target, const char* type,
                                  unsigned long flags) = 0;
  // umount2(2): 0, or the error number.
  [[nodiscard]] virtual int umount(const char* target, int flags) = 0;
};

// mount(2) and umount2(2) themselves.
[[nodiscard]] Mounter& kernel_mounter();

inline constexpr const char* kVfat = "vfat";
inline constexpr unsigned long kVfatFlags = MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOATIME;
// Said after "mounting {V} at {M}" when the mount was refused for lack of rights.
inline constexpr std::string_view kSudoHint = " (the bootloader drive is root:disk, so this needs sudo)";

// A file system mounted by this program, undone exactly once: by unmount(), or
// when the value goes (then ignoring the outcome). An unmount that finds the
// mount point busy detaches it lazily instead.
class Mount {
 public:
  // Read-only keeps the FAT driver from marking the volume dirty: a mount
  // that only reads never writes to the device.
  enum class Access { ReadWrite, ReadOnly };

  // Mounts the FAT file system on `device` at `target`: nosuid, nodev,
  // noexec, noatime, and read-write unless `access` says read-only.
  [[nodiscard]] static std::expected<Mount, Error> vfat(const std::filesystem::path& device,
                                                        const std::filesystem::path& target,
                                                        Mounter& mounter = kernel_mounter(),
                                                        Access access = Access::ReadWrite);

  Mount(Mount&& other) noexcept;
  Mount& operator=(Mount&& other) noexcept;
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount();

  [[nodiscard]] const std::filesystem::path& target() const noexcept { return target_; }
  // True from the mount until the first unmount attempt.
  [[nodiscard]] bool mounted() const noexcept { return mounted_; }

  // Unmounts, or detaches lazily when busy. The error is that of the plain
  // unmount, reported only when the lazy detach failed as well.
  [[nodiscard]] std::expected<void, Error> unmount() &&;

 private:
  Mount(std::filesystem::path target, Mounter& mounter, OnSignal on_signal)
      : target_(std::move(target)), mounter_(&mounter), mounted_(true), on_signal_(std::move(on_signal)) {}
  [[nodiscard]] std::expected<void, Error> release();

  std::filesystem::path target_;
  Mounter* mounter_ = nullptr;
  bool mounted_ = false;
  // Undone by a terminating signal too, until unmounted.
  OnSignal on_signal_;
};

// Whether the effective user is root.
[[nodiscard]] bool is_root();

}  // namespace vexload::sys
