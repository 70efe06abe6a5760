#pragma once

// What the tests of the answer rules and of the exchanges share: envelope
// frames as a board sends them, and the node name report with the state it
// decodes to.

#include <cstdint>
#include <string_view>

#include "control/answer_rules.hpp"
#include "quillomer_core/envelope.hpp"
#include "sys/serial_port.hpp"

namespace vexload::control {

// A deframed envelope frame, as the answer rules see it.
inline sys::Bytes env(std::uint8_t frame_type, sys::Bytes payload) {
  return quillomer_core::envelope::encode_frame(frame_type, payload);
}

// A node name report's payload: flags (bit 0 custom, bit 1 Bluetooth stale),
// then each name behind its length byte.
inline sys::Bytes name_report(std::uint8_t flags, std::string_view mesh, std::string_view ble) {
  sys::Bytes p{flags, static_cast<std::uint8_t>(mesh.size())};
  p.insert(p.end(), mesh.begin(), mesh.end());
  p.push_back(static_cast<std::uint8_t>(ble.size()));
  p.insert(p.end(), ble.begin(), ble.end());
  return p;
}

inline NodeNameState name_state(bool custom, bool ble_stale, std::string_view mesh, std::string_view ble) {
  return NodeNameState{
      .custom = custom,
      .ble_stale = ble_stale,
      .mesh_name = *NodeName::decode({reinterpret_cast<const std::uint8_t*>(mesh.data()), mesh.size()}),
      .ble_name = *NodeName::decode({reinterpret_cast<const std::uint8_t*>(ble.data()), ble.size()})};
}

}  // namespace vexload::control
