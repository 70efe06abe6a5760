#pragma once

// The mounts this process sees (/proc/self/mountinfo), read with util-linux's
// libmount: to find a drive somebody else already mounted, such as the
// desktop's automounter mounting a bootloader drive for the person at the seat.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.hpp"

namespace vexload::sys {

inline constexpr const char* kMountInfo = "/proc/self/mountinfo";

// One line of the table.
struct MountEntry {
  std::filesystem::path target;  // where it is mounted
  std::string fstype;
  std::string root;        // the directory of the file system mounted there: "/" for all of it
  bool read_only = false;  // the mount (not only the file system) is read-only
};

// A device number as sysfs writes it ("8:16"); nothing for anything else.
[[nodiscard]] std::optional<dev_t> parse_dev_number(std::string_view text);

// Every mount of the file system on device `number` in the table at `table`,
// in the table's order. libmount is loaded on the first call, so that the
// modes that never look do not pay for it at start-up.
[[nodiscard]] std::expected<std::vector<MountEntry>, Error> mounts_of(
    dev_t number, const std::filesystem::path& table = kMountInfo);

}  // namespace vexload::sys
