/*
 * Helpers for tests that put several running boards on a simulated bus. Board index i has its
 * debug port at ttyACM(2i) and its control port at ttyACM(2i+1). SimBus plugs sysfs entries into
 * the tree and links each firmware simulator's pty under its control-port name. payloads decodes
 * received frames and keeps the payloads of one message type.
 */
#include "testing/sim_bus.hpp"

#include <stdexcept>

#include "quillomer_core/envelope.hpp"

namespace vexload::testing {

// For example, index 1 gives ttyACM2 here and ttyACM3 for control_tty.
std::string debug_tty(unsigned index) { return "ttyACM" + std::to_string(2 * index); }

std::string control_tty(unsigned index) { return "ttyACM" + std::to_string(2 * index + 1); }

UsbDevice running_t114(const std::string& name, unsigned index) {
  // The serial is 14 zeros followed by 10 + index: index 3 gives "0000000000000013".
  return running_t114(name, "00000000000000" + std::to_string(10 + index), debug_tty(index),
                      control_tty(index));
}

std::vector<Bytes> payloads(const std::vector<Bytes>& frames, std::uint8_t code) {
  std::vector<Bytes> out;
  for (const auto& frame : frames) {
    auto decoded = quillomer_core::envelope::decode_frame(frame);
    // Frames that fail to decode, or carry another type, are skipped; the rest keep their order.
    if (decoded && decoded->type == code) out.emplace_back(decoded->payload.begin(), decoded->payload.end());
  }
  return out;
}

std::vector<Bytes> payloads(const SimFirmware& sim, std::uint8_t code) {
  return payloads(sim.received(), code);
}

SimFirmware& SimBus::board(const std::string& name, unsigned index) {
  tree_.plug(running_t114(name, index));
  auto sim = SimFirmware::start();
  if (!sim) throw std::runtime_error(sim.error().message());
  // create_symlink fails if the node already exists, so each index can be used once per tree.
  std::filesystem::create_symlink((*sim)->slave_path(), tree_.dev() / control_tty(index));
  sims_.push_back(std::move(*sim));
  // The reference stays valid as sims_ grows, since each simulator sits behind its own pointer.
  return *sims_.back();
}

void SimBus::board_without_port(const std::string& name, unsigned index) {
  UsbDevice device = running_t114(name, index);
  // The third interface enumerates without a tty, so no node exists to open for it.
  device.interfaces[2].tty.reset();
  tree_.plug(device);
}

void SimBus::bootloader_board(const std::string& name) { tree_.plug(t114_bootloader(name, "B1")); }

bus::usb::Device SimBus::device(std::string_view name) const { return tree_.sysfs().device(name); }

void SimBusTest::SetUp() {
  auto loaded = bundle::Catalogue::builtin();
  // A failing ASSERT in SetUp ends the test before its body runs.
  ASSERT_TRUE(loaded) << loaded.error().message();
  catalogue_ = std::move(*loaded);
}

}  // namespace vexload::testing
