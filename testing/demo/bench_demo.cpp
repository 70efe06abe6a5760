// The bench demo: two simulated Orvel boards on a private /dev, and the real
// vexload binary telling them the time and making them announce, as a user at
// a bench would see it. Needs root (a private mount namespace); says so
// otherwise.
//
//   vexload_bench_demo path/to/vexload

#include <iostream>
#include <string>
#include <vector>

#include "quillomer_core/envelope.hpp"
#include "testing/bench/bench.hpp"
#include "testing/bench/sim_boards.hpp"
#include "testing/sim_firmware.hpp"

namespace {

using namespace vexload;
using namespace vexload::testing;
namespace type = quillomer_core::envelope::frame_type;

// The firmware behind each port: it lists and acknowledges the wall-time and
// announce requests.
void answers_time_and_announce(SimFirmware& sim) {
  sim.answer_capabilities({type::kWallTime, type::kAnnounce});
  sim.on(type::kWallTime, SimFirmware::Ack{});
  sim.on(type::kAnnounce, SimFirmware::Ack{});
}

void show(const bench::SimBoards& boards, const std::vector<const bench::SimBoard*>& sims,
          const std::vector<std::string>& args) {
  std::cout << "\n$ vexload";
  for (const auto& a : args) std::cout << ' ' << a;
  std::cout << '\n';
  const bench::Result r = boards.run(args);
  for (const auto* sim : sims) {
    if (const auto failure = sim->failure()) std::cerr << "simulated firmware: " << *failure << '\n';
  }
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
  bench::SimBoards boards(argv[1], std::filesystem::current_path());
  // Two running t114 boards; 3-10 is handled before 3-2 (byte order).
  const std::vector<const bench::SimBoard*> sims{&boards.board("3-2", 0, answers_time_and_announce),
                                                 &boards.board("3-10", 1, answers_time_and_announce)};
  std::cout << "\nTwo simulated boards (3-2 and 3-10) on a private /dev:\n";
  show(boards, sims, {"--set-time"});
  show(boards, sims, {"--announce"});
  return 0;
}
