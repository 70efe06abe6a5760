#pragma once

// Waits that follow a board across a reset. Every wait polls: it reads the
// device list afresh, tests it, and sleeps between attempts until its limit.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "sys/error.hpp"
#include "usb.hpp"

namespace vexload::entry {

// Between two readings of the device list.
inline constexpr std::chrono::milliseconds kPollInterval{250};

// Whether `listed` is `given` by place: same directory name and same USB ID.
[[nodiscard]] bool same_place(const usb::Device& given, const usb::Device& listed);

// The serial port of interface `number` of the device that is `device` by
// place, as Sysfs::stable_tty_path gives it; nothing when none had a tty by
// the end of `limit` (a limit of zero tests once).
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, sys::Error> wait_for_interface_tty(
    const usb::Sysfs& sysfs, const usb::Device& device, std::uint8_t number, std::chrono::milliseconds limit);

}  // namespace vexload::entry
