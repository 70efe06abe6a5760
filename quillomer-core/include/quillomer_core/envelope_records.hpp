#pragma once

// The records carried by control-envelope frames. The encoders and decoders
// that put them on the wire live in envelope.hpp and rnode.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "quillomer_core/node_name.hpp"

namespace quillomer_core {

using Hash16 = std::array<std::uint8_t, 16>;

// The radio configuration a board runs with (frame 0x01, report 0x84).
struct RadioConfig {
  std::uint32_t frequency = 0;  // Hz
  std::uint32_t bandwidth = 0;  // Hz
  std::uint16_t preamble = 0;   // symbols
  std::uint16_t st_alock = 0;
  std::uint16_t lt_alock = 0;  // hundredths of a percent of airtime
  std::uint16_t trailer = 0;   // 0 = absent
  std::uint8_t sf = 0;
  std::uint8_t cr = 0;  // coding-rate denominator: 8 means 4/8
  std::int8_t txpower = 0;
  bool flag_a = false;
  bool flag_b = false;
  bool locks_reported = false;  // a decoded report carried the airtime locks
  friend bool operator==(const RadioConfig&, const RadioConfig&) = default;
};

// The request codes a board's firmware accepts (report 0x83).
struct CapabilityReport {
  std::uint8_t lead = 0;
  std::vector<std::uint8_t> codes;
  friend bool operator==(const CapabilityReport&, const CapabilityReport&) = default;
};

// Which carriers a board meshes over (frame 0x09).
struct MediaProfile {
  bool lora = false;
  bool ble = false;
  friend bool operator==(const MediaProfile&, const MediaProfile&) = default;
};

// The carriers running now and configured for the next boot (report 0x85).
struct MediaState {
  bool running_lora = false;
  bool running_ble = false;
  bool configured_lora = false;
  bool configured_ble = false;
  friend bool operator==(const MediaState&, const MediaState&) = default;
};

// A board's names as it reports them (report 0x87).
struct NodeNameState {
  bool custom = false;     // a name of the user's is configured
  bool ble_stale = false;  // Bluetooth still advertises the name built at boot
  NodeName mesh_name;
  NodeName ble_name;
  friend bool operator==(const NodeNameState&, const NodeNameState&) = default;
};

// A board's identity and destination hashes (report 0x88).
struct IdentityReport {
  Hash16 identity{};
  std::optional<Hash16> probe;
  std::optional<Hash16> lxmf;
  friend bool operator==(const IdentityReport&, const IdentityReport&) = default;
};

// The board's two position-source flags (report 0x86).
struct PositionSources {
  bool bit0 = false;
  bool bit1 = false;
  friend bool operator==(const PositionSources&, const PositionSources&) = default;
};

// The remote-management allow-list as the board holds it (report 0x89).
struct MgmtAllowState {
  std::vector<Hash16> identities;
  bool from_flash = false;
  bool serving = false;
  friend bool operator==(const MgmtAllowState&, const MgmtAllowState&) = default;
};

// A fixed position (frame 0x08).
struct FixedPosition {
  std::optional<std::int32_t> altitude;  // centimetres
  std::int32_t latitude = 0;             // microdegrees, north positive
  std::int32_t longitude = 0;            // microdegrees, east positive
  friend bool operator==(const FixedPosition&, const FixedPosition&) = default;
};

// Where a board sends position telemetry (frame 0x05). Profile 0 with an
// all-zero address and no key is the cleared target.
struct TelemetryTarget {
  std::optional<std::array<std::uint8_t, 64>> key;
  std::uint8_t profile = 0;  // 0 off, 1 tracker, 2 station
  Hash16 address{};
  friend bool operator==(const TelemetryTarget&, const TelemetryTarget&) = default;
};

// A store-storm request (frame 0x11): `count` synthetic records of `bytes`
// body bytes each.
struct StoreStormWire {
  std::uint16_t count = 0;
  std::uint16_t bytes = 0;
  friend bool operator==(const StoreStormWire&, const StoreStormWire&) = default;
};

}  // namespace quillomer_core
