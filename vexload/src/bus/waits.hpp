#pragma once

// Waits that follow a board across a reset. Every wait polls: it reads the
// device list afresh, tests it, and sleeps between attempts until its limit.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bundle/catalogue.hpp"
#include "bus/usb.hpp"
#include "sys/error.hpp"

namespace vexload::bus {

// Between two readings of the device list.
inline constexpr std::chrono::milliseconds kPollInterval{250};

// Whether `listed` is `given` by place: same directory name and same USB ID.
[[nodiscard]] bool same_place(const usb::Device& given, const usb::Device& listed);

// True once no listed device is `device` by place; false when one still is at
// the end of `limit`.
[[nodiscard]] std::expected<bool, sys::Error> wait_until_gone(const usb::Sysfs& sysfs,
                                                              const usb::Device& device,
                                                              std::chrono::milliseconds limit);

// A bootloader on the bus and the node of its drive.
struct Bootloader {
  usb::Device device;
  std::filesystem::path drive;  // its block node, as usb::Sysfs::drive_node gives it
  // How it was entered; absent when the board was found there.
  std::optional<bundle::BootEntry> entry{};

  friend bool operator==(const Bootloader&, const Bootloader&) = default;
};

// The first listed device with one of `ids` (and, given `previous`, that is
// `previous` by identity) which has a drive interface.
[[nodiscard]] std::expected<std::optional<Bootloader>, sys::Error> wait_for_bootloader(
    const usb::Sysfs& sysfs, std::span<const bundle::UsbId> ids, const std::optional<usb::Device>& previous,
    std::chrono::milliseconds limit);

// The first listed device with one of `ids` that is `device` by identity.
[[nodiscard]] std::expected<std::optional<usb::Device>, sys::Error> wait_for_application(
    const usb::Sysfs& sysfs, std::span<const bundle::UsbId> ids, const usb::Device& device,
    std::chrono::milliseconds limit);

// What a person is told to do to put `label` into its bootloader.
[[nodiscard]] std::string double_tap_instruction(std::string_view label,
                                                 const std::optional<bundle::DoubleTap>& tap);

// The serial port of interface `number` of the device that is `device` by
// place, as Sysfs::stable_tty_path gives it; nothing when none had a tty by
// the end of `limit` (a limit of zero tests once).
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, sys::Error> wait_for_interface_tty(
    const usb::Sysfs& sysfs, const usb::Device& device, std::uint8_t number, std::chrono::milliseconds limit);

}  // namespace vexload::bus
