#pragma once

#include <functional>
#include <string>

namespace vexload::testing {

// Runs `body` in a forked child that has its own private mount namespace, so
// that whatever it mounts never reaches the host's mount table and vanishes
// with the child. Returns the text `body` returned. Needs root. Throws when the
// child cannot be made, or when it fails or dies (with its reason).
[[nodiscard]] std::string in_private_mount_namespace(const std::function<std::string()>& body);

// Whether `target` is a mount point in the calling process's mount namespace.
[[nodiscard]] bool is_mounted(const std::string& target);

}  // namespace vexload::testing
