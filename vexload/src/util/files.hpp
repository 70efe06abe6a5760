#pragma once

// Whole files read in one go: a manifest, an image, a watch file, a sysfs
// attribute, a file on a bootloader's drive.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>

#include "sys/error.hpp"

namespace vexload::files {

// For files the user chose (a bundle's, a watch file): as long as they are.
inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// The whole file at `path` as bytes, or the system error of opening or
// reading it, without a context. A file longer than `limit` bytes is an
// error (InvalidInput): what a device or the kernel hands over is read with a
// limit well above anything real, so a runaway file cannot fill the memory.
[[nodiscard]] std::expected<std::string, sys::Error> read_file(const std::filesystem::path& path,
                                                               std::size_t limit = kNoLimit);

}  // namespace vexload::files
