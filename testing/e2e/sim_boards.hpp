#pragma once

// Simulated running boards on the end-to-end bench: a captured sysfs tree
// (root hub 3 and the boards behind it) handed to every run with --sysfs, and
// each board's control port a pseudo-terminal in the private /dev answered
// by the simulated firmware.
//
//   SimBoards boards(VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR);
//   SimBoard& b = boards.board("3-2", 0, SimBoard::applying(type::kWallTime));
//   const Result r = boards.run({"--set-time"});
//   EXPECT_EQ(b.count(type::kWallTime), 1u);

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/e2e/bench.hpp"
#include "testing/sim_firmware.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::testing::e2e {

// One simulated board behind a port: how its firmware answers, and what it
// received in the last run once that run is over.
class SimBoard {
 public:
  // Sets the simulator up (capabilities, rules) at the start of every run.
  using Configure = std::function<void(SimFirmware&)>;

  explicit SimBoard(Configure configure = {}) : configure_(std::move(configure)) {}

  // Lists `code` and acknowledges it.
  [[nodiscard]] static Configure applying(std::uint8_t code);

  // Runs the simulated firmware on the port until the run is over; a
  // simulator that cannot be attached fails the current test and is kept as
  // failure().
  void serve(const PeerPort& port);

  // Every frame received in the last run, unstuffed, in arrival order.
  [[nodiscard]] std::vector<Bytes> received() const;
  // The payloads of the envelope frames of type `code` received in the last run.
  [[nodiscard]] std::vector<Bytes> payloads(std::uint8_t code) const;
  // How many envelope frames of type `code` were received in the last run.
  [[nodiscard]] std::size_t count(std::uint8_t code) const;
  // Why the simulator could not serve the last run, if it could not.
  [[nodiscard]] std::optional<std::string> failure() const;

 private:
  Configure configure_;
  mutable std::mutex mutex_;
  std::vector<Bytes> received_;
  std::optional<std::string> failure_;
};

// A bench whose runs see a captured sysfs tree of running boards.
class SimBoards {
 public:
  // `binary` is the program each run starts; `cwd` the directory runs start in.
  SimBoards(std::filesystem::path binary, std::filesystem::path cwd);
  SimBoards(const SimBoards&) = delete;
  SimBoards& operator=(const SimBoards&) = delete;

  // The running t114 `running_t114(name, index)`, its control port
  // /dev/ttyACM<2·index+1> (and its by-id link) answered by simulated firmware
  // set up by `configure`.
  SimBoard& board(const std::string& name, unsigned index, SimBoard::Configure configure = {});
  // A running t114 at `name` whose transport interface has no tty.
  void board_without_port(const std::string& name, unsigned index);
  // Plugs `device` and gives the tty of its interface `number` to `peer`, a
  // fresh line unless `raw`. Returns the by-id link's name.
  std::string port(const UsbDevice& device, std::uint8_t number, Peer peer, bool raw = false);

  // Runs the binary with `args` against the tree.
  [[nodiscard]] Result run(std::vector<std::string> args, const Input& input = {}) const;

  [[nodiscard]] Bench& bench() { return bench_; }
  [[nodiscard]] SysfsTree& tree() { return tree_; }
  // The temporary directory the tree lives in; a test may keep files there.
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  SysfsTree tree_{dir_.path()};
  Bench bench_;
  std::vector<std::unique_ptr<SimBoard>> boards_;
};

}  // namespace vexload::testing::e2e
