// The bench demo: two simulated Orvel boards on a private /dev, and the real
// vexload binary telling them the time and making them announce, as a user at
// a bench would see it. Needs root (a private mount namespace); says so
// otherwise.
//
//   vexload_bench_demo path/to/vexload

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "quillomer_core/envelope.hpp"
#include "testing/bench/bench.hpp"
#include "testing/sim_firmware.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace vexload;
using namespace vexload::testing;
namespace type = quillomer_core::envelope::frame_type;

// The firmware behind one port: it lists and acknowledges the wall-time and
// announce requests, until the run is over.
void serve(const bench::PeerPort& port) {
  auto sim = SimFirmware::attach(::dup(port.master_fd()));
  if (!sim) {
    std::cerr << "simulated firmware: " << sim.error().message() << '\n';
    return;
  }
  (*sim)->answer_capabilities({type::kWallTime, type::kAnnounce});
  (*sim)->on(type::kWallTime, SimFirmware::Ack{});
  (*sim)->on(type::kAnnounce, SimFirmware::Ack{});
  ::pollfd stop{port.stop_fd(), POLLIN, 0};
  while (::poll(&stop, 1, -1) < 0) {
  }
  (*sim)->stop();
}

void show(const bench::Bench& bench, const std::vector<std::string>& args) {
  std::cout << "\n$ vexload";
  for (const auto& a : args) std::cout << ' ' << a;
  std::cout << '\n';
  const bench::Result r = bench.run(args);
  std::cout << r.out << r.err;
  if (!r.bench_error.empty()) std::cout << "(bench: " << r.bench_error << ")\n";
  std::cout << "(exit status " << r.status << ")\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vexload_bench_demo path/to/vexload\n";
    return 2;
  }
  if (const auto why = bench::Bench::unavailable()) {
    std::cout << "\n(skipping the bench with two simulated boards: " << *why << ")\n";
    return 0;
  }
  TempDir dir;
  SysfsTree tree(dir.path());
  tree.plug(UsbDevice::root_hub(3));
  bench::Bench bench(argv[1]);
  // Two running t114 boards; 3-10 is handled before 3-2 (byte order).
  const struct {
    const char* name;
    const char* serial;
    const char* debug;
    const char* transport;
  } boards[] = {{"3-2", "F1A2B3C4D5E60001", "ttyACM0", "ttyACM1"},
                {"3-10", "F1A2B3C4D5E60002", "ttyACM2", "ttyACM3"}};
  for (const auto& b : boards) {
    const UsbDevice device =
        UsbDevice::running_board(b.name, UsbId{0x1209, 0x0001}, b.serial, "Orvel T114", b.debug, b.transport);
    tree.plug(device);
    bench.add_port({.node = b.transport, .by_id = SysfsTree::by_id_name(device, 2), .peer = serve});
  }
  bench.set_sysfs(tree.root());
  std::cout << "\nTwo simulated boards (3-2 and 3-10) on a private /dev:\n";
  show(bench, {"--set-time"});
  show(bench, {"--announce"});
  return 0;
}
