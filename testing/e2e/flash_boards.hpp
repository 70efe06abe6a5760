#pragma once

// Simulated boards that go through whole flash sessions of the real binary on
// the end-to-end bench. Each board (SimBoard) answers the 1200-baud touch on
// its debug port, re-enumerates as its UF2 bootloader with a block node and a
// drive, takes the image the binary writes there, restarts and prints its
// build banner; the post-flash steps talk to its simulated firmware on the
// control port.
//
// The binary sees the boards' captured sysfs tree through --sysfs and the
// tree's device-node directory as its /dev, which the boards change as they
// reset. Its vfat mount of a block node becomes a bind mount of the board's
// drive directory through a preloaded library (testing/preload), so
// everything it writes lands where the board reads it; the same library
// writes down what the binary does to its ports' DTR, which a pseudo-terminal
// lacks, for the boards to read. Mount points go to a temporary directory of
// the bench's own, which a test can look into.
//
//   FlashBoards bench(VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR, VEXLOAD_VFAT_BIND);
//   SimBoard& t114 = bench.board({});
//   const Result r = bench.run({"--yes", "--bundle", "examples/bundle"});
//   EXPECT_THAT(t114.written(), ElementsAre("APP.UF2"));

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/e2e/bench.hpp"
#include "testing/sim_bootloader.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::testing::e2e {

// A running rak4631 as the simulated bench knows it (a t114 is SimBoardSpec's default).
[[nodiscard]] SimBoardSpec rak4631_spec(std::string name);

class FlashBoards {
 public:
  // `binary` is the program each run starts, `cwd` the directory runs start
  // in, `vfat_bind` the preload library that stands in for vfat.
  FlashBoards(std::filesystem::path binary, std::filesystem::path cwd, std::filesystem::path vfat_bind);
  FlashBoards(const FlashBoards&) = delete;
  FlashBoards& operator=(const FlashBoards&) = delete;
  ~FlashBoards();

  // A board on the bus as `spec` says, started with the first run.
  SimBoard& board(SimBoardSpec spec);

  // Runs the binary with `args` against the boards.
  [[nodiscard]] Result run(std::vector<std::string> args, Input input = {});

  // The temporary directory of the runs (TMPDIR), where mount points are made.
  [[nodiscard]] std::filesystem::path tmp() const { return dir_.path() / "tmp"; }
  // What the temporary directory holds now.
  [[nodiscard]] std::vector<std::string> tmp_entries() const;
  // Every vfat mount the runs asked for so far, in order: "/dev/sda ro" or
  // "/dev/sda rw".
  [[nodiscard]] std::vector<std::string> mount_log() const;
  // A directory of the bench's own that a test may keep files in (a bundle, say).
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  [[nodiscard]] SysfsTree& tree() { return tree_; }
  // Where the runs write down what the binary did to its ports' modem lines.
  [[nodiscard]] std::filesystem::path modem_log() const { return dir_.path() / "modem.log"; }

 private:
  TempDir dir_;
  SysfsTree tree_{dir_.path() / "bus"};
  SimDrives unused_;  // boards here are mounted by the binary, not through the seam
  Bench bench_;
  std::filesystem::path vfat_bind_;
  std::vector<std::unique_ptr<SimBoard>> boards_;
  bool started_ = false;
};

}  // namespace vexload::testing::e2e
