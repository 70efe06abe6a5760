#pragma once

// Which board's debug port a watch reads, and opening it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "bundle/catalogue.hpp"
#include "bus/boards.hpp"
#include "bus/usb.hpp"
#include "sys/error.hpp"
#include "sys/serial_port.hpp"
#include "watch/error.hpp"

namespace vexload::watch {

// The running board `target` names: the only one for an empty target, else by
// device name or serial.
[[nodiscard]] std::expected<bus::Candidate, Error> choose_target(const bundle::Catalogue& catalogue,
                                                                 const bus::usb::Sysfs& sysfs,
                                                                 std::string_view target);

// The path of `device`'s interface-0 tty as the bus shows it now.
[[nodiscard]] std::optional<std::filesystem::path> debug_tty_now(const bus::usb::Sysfs& sysfs,
                                                                 const bus::usb::Device& device);

// Opens `tty` as `device`'s debug port, proved to be its interface 0.
[[nodiscard]] std::expected<bus::OpenPort, sys::Error> open_debug_port(const bus::usb::Sysfs& sysfs,
                                                                       const bus::usb::Device& device,
                                                                       const std::filesystem::path& tty);

// Opens the device at `path` as a debug port, with no board lookup at all.
[[nodiscard]] std::expected<sys::SerialPort, sys::Error> open_path_port(const std::filesystem::path& path);

}  // namespace vexload::watch
