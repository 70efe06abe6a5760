#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sys/mount.hpp"

namespace vexload::testing {

// Runs `body` in a forked child that has its own private mount namespace, so
// that whatever it mounts never reaches the host's mount table and vanishes
// with the child. Returns the text `body` returned. Needs root. Throws when the
// child cannot be made, or when it fails or dies (with its reason).
[[nodiscard]] std::string in_private_mount_namespace(const std::function<std::string()>& body);

// Why mount tests cannot run here (not root, or no private mount namespace
// allowed, as in a container without CAP_SYS_ADMIN), or nothing when they can.
[[nodiscard]] std::optional<std::string> mount_namespace_unavailable();

// Whether `target` is a mount point in the calling process's mount namespace.
[[nodiscard]] bool is_mounted(const std::string& target);

// Mounts a 4 KiB tmpfs wherever a drive is mounted: a drive that fills up
// after its first few blocks, with the kernel's own errors (ENOSPC).
class SmallTmpfsMounter final : public sys::Mounter {
 public:
  int mount(const char* source, const char* target, const char* type, unsigned long flags) override;
  int umount(const char* target, int flags) override;
};

}  // namespace vexload::testing
