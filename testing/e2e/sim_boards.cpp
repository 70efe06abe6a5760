/*
 * SimBoard runs simulated firmware on one port's master until the bench signals the run's end on
 * the stop descriptor, then keeps what arrived or why attaching failed. Both fields are shared
 * between serve and the readers under one mutex. SimBoards plugs devices into a sysfs tree under
 * its temporary directory, gives each port to the bench and runs the binary against that tree.
 */
#include "testing/e2e/sim_boards.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

#include "quillomer_core/envelope.hpp"
#include "testing/sim_bus.hpp"

namespace vexload::testing::e2e {

SimBoard::Configure SimBoard::applying(std::uint8_t code) {
  return [code](SimFirmware& sim) {
    sim.answer_capabilities({code});
    sim.on(code, SimFirmware::Ack{});
  };
}

void SimBoard::serve(const PeerPort& port) {
  // A duplicate, so the port keeps its own descriptor.
  auto sim = SimFirmware::attach(::dup(port.master_fd()));
  if (!sim) {
    ADD_FAILURE() << "simulated firmware on " << port.node() << ": " << sim.error().message();
    std::lock_guard lock(mutex_);
    failure_ = sim.error().message();
    return;
  }
  if (configure_) configure_(**sim);
  ::pollfd stop{port.stop_fd(), POLLIN, 0};
  // Blocks until the run is over, polling again after any poll error, such as an interrupted call.
  while (::poll(&stop, 1, -1) < 0) {
  }
  (*sim)->stop();
  std::lock_guard lock(mutex_);
  received_ = (*sim)->received();
  failure_.reset();
}

std::vector<Bytes> SimBoard::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Each call copies the received frames under the lock and filters them by envelope type.
std::vector<Bytes> SimBoard::payloads(std::uint8_t code) const { return testing::payloads(received(), code); }

std::size_t SimBoard::count(std::uint8_t code) const { return payloads(code).size(); }

std::optional<std::string> SimBoard::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

SimBoards::SimBoards(std::filesystem::path binary, std::filesystem::path cwd)
    : bench_(std::move(binary), std::move(cwd)) {
  // Root hub 3 is plugged before any board.
  tree_.plug(UsbDevice::root_hub(3));
  bench_.set_sysfs(tree_.root());
}

SimBoard& SimBoards::board(const std::string& name, unsigned index, SimBoard::Configure configure) {
  // Each board is held by unique_ptr, so the returned reference and the one the peer captures stay
  // valid as boards_ grows.
  boards_.push_back(std::make_unique<SimBoard>(std::move(configure)));
  SimBoard& b = *boards_.back();
  port(running_t114(name, index), 2, [&b](const PeerPort& p) { b.serve(p); });
  return b;
}

void SimBoards::board_without_port(const std::string& name, unsigned index) {
  UsbDevice device = running_t114(name, index);
  // Interface 2 is the one `board` serves; without its tty the tree shows no port for it.
  device.interfaces[2].tty.reset();
  tree_.plug(device);
}

std::string SimBoards::port(const UsbDevice& device, std::uint8_t number, Peer peer, bool raw) {
  tree_.plug(device);
  std::string node;
  for (const auto& interface : device.interfaces) {
    // If several interfaces match, the last one with a tty wins.
    if (interface.number == number && interface.tty) node = *interface.tty;
  }
  if (node.empty())
    throw std::invalid_argument("interface " + std::to_string(number) + " of " + device.name + " has no tty");
  std::string by_id = SysfsTree::by_id_name(device, number);
  bench_.add_port({.node = node, .by_id = by_id, .peer = std::move(peer), .raw = raw});
  return by_id;
}

Result SimBoards::run(std::vector<std::string> args, const Input& input) const {
  return bench_.run(std::move(args), input);
}

}  // namespace vexload::testing::e2e
