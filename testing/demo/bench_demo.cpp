// The bench demo: simulated Orvel boards on a private /dev, and the real
// vexload binary at work on them as a user at a bench would see it. First two
// running boards are told the time and made to announce; then one board is
// flashed from the demo bundle, through its UF2 bootloader and back. Needs
// root (a private mount namespace); says so otherwise. Exits 1 when the flash
// does not end with its board confirmed.
//
//   vexload_bench_demo path/to/vexload      (from the repository root, where
//                                            examples/bundle is)

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillomer_core/envelope.hpp"
#include "testing/e2e/bench.hpp"
#include "testing/e2e/flash_boards.hpp"
#include "testing/e2e/sim_boards.hpp"
#include "testing/sim_bootloader.hpp"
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

void print_command(const std::vector<std::string>& args) {
  std::cout << "\n$ vexload";
  for (const auto& a : args) std::cout << ' ' << a;
  std::cout << '\n';
}

// What the binary printed, and how it ended.
void print_outcome(const e2e::Result& r) {
  std::cout << r.out << r.err;
  if (!r.bench_error.empty()) std::cout << "(bench: " << r.bench_error << ")\n";
  if (r.killed_at_limit)
    std::cout << "(killed: still running at the bench's time limit)\n";
  else if (r.signal != 0)
    std::cout << "(ended by signal " << r.signal << ")\n";
  else
    std::cout << "(exit status " << r.status << ")\n";
}

void show(const e2e::SimBoards& boards, const std::vector<const e2e::SimBoard*>& sims,
          const std::vector<std::string>& args) {
  print_command(args);
  const e2e::Result r = boards.run(args);
  for (const auto* sim : sims) {
    if (const auto failure = sim->failure()) std::cerr << "simulated firmware: " << *failure << '\n';
  }
  print_outcome(r);
}

void running_boards(const std::filesystem::path& binary) {
  e2e::SimBoards boards(binary, std::filesystem::current_path());
  // Two running t114 boards; 3-10 is handled before 3-2 (byte order).
  const std::vector<const e2e::SimBoard*> sims{&boards.board("3-2", 0, answers_time_and_announce),
                                               &boards.board("3-10", 1, answers_time_and_announce)};
  std::cout << "\nTwo simulated boards (3-2 and 3-10) on a private /dev:\n";
  show(boards, sims, {"--set-time"});
  show(boards, sims, {"--announce"});
}

// Flashes one running t114 with the demo bundle, unattended; true when the
// session ended with that board confirmed running the bundle's build.
bool flash_one_board(const std::filesystem::path& binary) {
  static constexpr std::string_view kSummary =
      "1 of 1 board(s) confirmed running the firmware in this bundle.";
  e2e::FlashBoards boards(binary, std::filesystem::current_path(), VEXLOAD_VFAT_BIND);
  SimBoardSpec t114;  // 3-2, with the Board-ID and SoftDevice the catalogue wants for a t114
  // The banner of the build the demo bundle carries for a t114, once it runs.
  t114.banner = {"[FW_BUILD] git_sha=7d758099e6a8 t=812\n"};
  const SimBoard& board = boards.board(std::move(t114));

  std::cout << "\nOne simulated t114 (3-2) that resets into its UF2 bootloader and back, its drive a"
               " directory mounted in place of vfat:\n";
  // A firmware update only: the radio and allow-list stay as the board has
  // them, and --yes takes the telemetry question's default, which sends nothing.
  const std::vector<std::string> args{"--yes", "--no-radio", "--no-management", "--bundle",
                                      "examples/bundle"};
  print_command(args);
  const e2e::Result r = boards.run(args);
  print_outcome(r);

  const auto lines = r.out_lines();
  if (r.status == 0 && !lines.empty() && lines.back() == kSummary) return true;
  std::cerr << "\nbench demo: the flash did not end with \"" << kSummary
            << "\" and exit status 0 (the board took";
  for (const auto& name : board.written()) std::cerr << ' ' << name;
  std::cerr << (board.written().empty() ? " no image)\n" : ")\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vexload_bench_demo path/to/vexload\n";
    return 2;
  }
  if (const auto why = e2e::Bench::unavailable()) {
    std::cout << "\n(skipping the simulated bench, two running boards and one flash: " << *why << ")\n";
    return 0;
  }
  running_boards(argv[1]);
  return flash_one_board(argv[1]) ? 0 : 1;
}
