#pragma once

// The udev rule vexload installs: the serial ports of every catalogue board,
// running or in its bootloader, belong to the person at the seat, and
// ModemManager leaves them alone.

#include <string>
#include <vector>

#include "bundle/catalogue.hpp"

namespace vexload::packaging {

// The USB IDs a catalogue board enumerates under, each list sorted and
// without repeats.
struct BoardIds {
  std::vector<bundle::UsbId> running;     // every board's candidate IDs
  std::vector<bundle::UsbId> bootloader;  // every flashable board's bootloader IDs
};

[[nodiscard]] BoardIds board_ids(const bundle::Catalogue& catalogue);

// The rules file, one rule per line.
[[nodiscard]] std::string udev_rules(const bundle::Catalogue& catalogue);

}  // namespace vexload::packaging
