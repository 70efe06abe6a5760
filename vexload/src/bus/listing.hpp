#pragma once

// What is attached, as --list shows it: read from sysfs alone, so it needs
// no bundle and no root, and nothing is opened but sysfs attributes.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bundle/catalogue.hpp"
#include "bus/boards.hpp"
#include "bus/usb.hpp"
#include "sys/error.hpp"

namespace vexload::bus {

// A serial port of a listed board: its node, and its serial/by-id link when
// udev made one.
struct PortNodes {
  std::filesystem::path node;
  std::optional<std::filesystem::path> by_id;

  friend bool operator==(const PortNodes&, const PortNodes&) = default;
};

struct Listed {
  Candidate candidate;                         // the device, the board that claimed it and its state
  std::vector<std::string> boards;             // every catalogue board whose USB IDs include the device's
  std::optional<PortNodes> debug;              // if00, on a running board
  std::optional<PortNodes> control;            // if02, on a running board
  std::optional<std::filesystem::path> drive;  // the block device, in the bootloader

  friend bool operator==(const Listed&, const Listed&) = default;
};

// Every attached device the catalogue knows, in candidate order.
[[nodiscard]] std::expected<std::vector<Listed>, sys::Error> list_attached(const bundle::Catalogue& catalogue,
                                                                           const usb::Sysfs& sysfs);

}  // namespace vexload::bus
