#pragma once

// The boards and radio settings many tests share: a running t114 and its
// bootloader as a captured sysfs tree lists them, and the radio settings a
// board typically reports.

#include <cstdint>
#include <string>

#include "bundle/catalogue.hpp"
#include "quillomer_core/envelope_records.hpp"
#include "testing/sysfs_tree.hpp"

namespace vexload::testing {

// The USB IDs a t114 enumerates with: running, and in its UF2 bootloader.
inline constexpr bundle::UsbId kT114App{0x1209, 0x0001};
inline constexpr bundle::UsbId kT114Boot{0x239a, 0x0071};

// A t114 running Orvel firmware at `name` (1209:0001, product "Orvel T114"),
// its debug port on if00 at `debug_tty` and its transport port on if02 at
// `control_tty`.
[[nodiscard]] UsbDevice running_t114(std::string name, std::string serial, std::string debug_tty,
                                     std::string control_tty);
// A t114 in its UF2 bootloader at `name` (239a:0071, product "T114 Boot"), its
// drive the block device `block`.
[[nodiscard]] UsbDevice t114_bootloader(std::string name, std::string serial, std::string block = "sda");

// The radio settings a board reports after the eu868 row was applied:
// 869.463 MHz, 125 kHz, SF8, CR 4/5, 22 dBm, 18 symbols of preamble and a
// long-term airtime lock of 10.00 %.
inline constexpr quillomer_core::RadioConfig kTypicalRadio{
    .frequency = 869'463'000,
    .bandwidth = 125'000,
    .preamble = 18,
    .lt_alock = 1000,
    .sf = 8,
    .cr = 5,
    .txpower = 22,
    .flag_a = true,
};

// `radio` on another frequency.
[[nodiscard]] constexpr quillomer_core::RadioConfig with_frequency(quillomer_core::RadioConfig radio,
                                                                   std::uint32_t frequency) {
  radio.frequency = frequency;
  return radio;
}

}  // namespace vexload::testing
