#pragma once

// Whole files read in one go: a manifest, an image, a watch file, a sysfs
// attribute, a file on a bootloader's drive.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>

#include "sys/error.hpp"

namespace vexload::sys {

// For files the user chose (a bundle's, a watch file): as long as they are.
inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// The whole file at `path` as bytes, or the system error of opening or
// reading it, without a context.
//
// With a limit, the file is one a device or the kernel hands over (a sysfs
// attribute, a file on a bootloader's drive), so it must be a regular file no
// longer than `limit` bytes. Anything else is an error (InvalidInput) rather
// than a wait or a runaway read: the file is opened without waiting, a FIFO
// or a device in its place is refused before a byte is read, and no more
// than `limit` + 1 bytes are ever held, however long the file is or grows.
[[nodiscard]] std::expected<std::string, sys::Error> read_file(const std::filesystem::path& path,
                                                               std::size_t limit = kNoLimit);

// The temporary directory: $TMPDIR when it is set and not empty, else /tmp.
// One that is missing or not a directory is an error naming it.
[[nodiscard]] std::expected<std::filesystem::path, sys::Error> temp_dir();

}  // namespace vexload::sys
