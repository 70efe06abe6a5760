// End-to-end: the one-shot commands of the built binary against simulated
// boards, whose transport ports are pseudo-terminals in a private /dev.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "envelope.hpp"
#include "quillomer_core/envelope.hpp"
#include "testing/bench/bench.hpp"
#include "testing/sim_firmware.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"

namespace vexload {
namespace {

namespace fs = std::filesystem;
namespace type = quillomer_core::envelope::frame_type;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using testing::SimFirmware;
using ::testing::StartsWith;
using testing::SysfsTree;
using testing::TempDir;
using testing::UsbDevice;
using testing::bench::Bench;
using testing::bench::BoardPort;
using testing::bench::PeerPort;
using testing::bench::Result;

const fs::path kSourceDir = VEXLOAD_SOURCE_DIR;
constexpr UsbId kT114App{0x1209, 0x0001};

// How a simulated board answers, and what it received once the run is over.
struct Board {
  std::function<void(SimFirmware&)> configure;
  std::vector<std::vector<std::uint8_t>> received;
  // Guards `received`, which serve fills on the peer's thread and count() reads.
  std::mutex mutex;

  // Decodes every received frame and counts those whose type is `code`. Frames that fail to decode
  // are skipped, not counted.
  [[nodiscard]] std::size_t count(std::uint8_t code) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& frame : received) {
      auto decoded = quillomer_core::envelope::decode_frame(frame);
      if (decoded && decoded->type == code) ++n;
    }
    return n;
  }
};

// Runs the simulated firmware on the port until the run is over.
void serve(Board& board, const PeerPort& port) {
  // The simulated firmware gets its own descriptor from dup, separate from the port's master_fd.
  // If attaching fails, the assertion returns from serve at once, and `received` stays empty.
  auto sim = SimFirmware::attach(::dup(port.master_fd()));
  ASSERT_TRUE(sim) << sim.error().message();
  if (board.configure) board.configure(**sim);
  ::pollfd stop{port.stop_fd(), POLLIN, 0};
  // Blocks with no timeout until the stop descriptor is readable. A failed poll, such as one
  // interrupted by a signal, just polls again.
  while (::poll(&stop, 1, -1) < 0) {
  }
  (*sim)->stop();
  std::lock_guard lock(board.mutex);
  board.received = (*sim)->received();
}

class EndToEndCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    VEXLOAD_SKIP_WITHOUT_BENCH();
    // Bus 3's root hub goes in first, and the boards named 3-2 and 3-10 sit under it.
    tree_.plug(UsbDevice::root_hub(3));
    bench_.set_sysfs(tree_.root());
  }

  // A running t114 at `name` whose transport port is /dev/ttyACM<2·index+1>.
  Board& board(const std::string& name, unsigned index, std::function<void(SimFirmware&)> configure) {
    // Index 0 gives debug port ttyACM0, transport ttyACM1 and serial 0000000000000010. Index 1
    // gives ttyACM2, ttyACM3 and 0000000000000011. An index above 9 would give a
    // seventeen-character serial.
    const std::string transport = "ttyACM" + std::to_string(2 * index + 1);
    const UsbDevice device =
        UsbDevice::running_board(name, kT114App, "000000000000001" + std::to_string(index), "Orvel T114",
                                 "ttyACM" + std::to_string(2 * index), transport);
    tree_.plug(device);
    // Boards are held by unique_ptr so the reference captured by the peer lambda stays valid when
    // the vector grows.
    boards_.push_back(std::make_unique<Board>());
    Board& b = *boards_.back();
    b.configure = std::move(configure);
    // Only the transport node is served, linked under the by-id name of interface 2.
    bench_.add_port({.node = transport,
                     .by_id = SysfsTree::by_id_name(device, 2),
                     .peer = [&b](const PeerPort& port) { serve(b, port); }});
    return b;
  }

  // A firmware that advertises `code` as its only capability and acknowledges every frame of that
  // type.
  static std::function<void(SimFirmware&)> applying(std::uint8_t code) {
    return [code](SimFirmware& sim) {
      sim.answer_capabilities({code});
      sim.on(code, SimFirmware::Ack{});
    };
  }

  TempDir dir_;
  SysfsTree tree_{dir_.path()};
  Bench bench_{VEXLOAD_BINARY, kSourceDir};
  std::vector<std::unique_ptr<Board>> boards_;
};

constexpr std::string_view kAnnounced =
    ": announce sent. The board logs [ANNOUNCE] sent dst=… reason=host and the usual BLE_TX_PKT lines on its "
    "debug port (if00); read those to see which carriers took it.";

// With no board, each command explains itself on standard output, leaves standard error empty and
// exits with status 1.
TEST_F(EndToEndCommands, WithoutBoardsEachCommandSaysSoAndFails) {
  struct Case {
    const char* flag;
    std::string line;
  };
  const Case cases[] = {
      {"--set-time",
       "No running Orvel on the bus. --set-time talks to flashed boards; a board in its bootloader has no "
       "clock "
       "to set."},
      {"--announce",
       "No running Orvel on the bus. --announce talks to flashed boards; a board in its bootloader has "
       "nothing "
       "to announce."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    const Result r = bench_.run({c.flag});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_THAT(r.out_lines(), ElementsAre(c.line));
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(EndToEndCommands, SetTimeOnOneBoard) {
  Board& b = board("3-2", 0, applying(type::kWallTime));
  const Result r = bench_.run({"--set-time"});
  EXPECT_EQ(r.status, 0) << r;
  ASSERT_EQ(r.out_lines().size(), 1u) << r;
  EXPECT_THAT(r.out_lines()[0], StartsWith("3-2: time set — the board stamps from unix "));
  EXPECT_THAT(r.out_lines()[0], EndsWith(" now (source=host)."));
  EXPECT_EQ(b.count(type::kWallTime), 1u);
}

// Although 3-10 is plugged second, its line is expected first.
TEST_F(EndToEndCommands, AnnounceOnTwoBoardsInBusOrder) {
  board("3-2", 0, applying(type::kAnnounce));
  board("3-10", 1, applying(type::kAnnounce));
  const Result r = bench_.run({"--announce"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out_lines(), ElementsAre("3-10" + std::string(kAnnounced), "3-2" + std::string(kAnnounced)));
}

TEST_F(EndToEndCommands, OneRefusalOfTwoFailsTheRun) {
  board("3-2", 0, applying(type::kWallTime));
  board("3-10", 1, [](SimFirmware& sim) {
    sim.answer_capabilities({type::kWallTime});
    // This board refuses the time with the code 3, while the other acknowledges it.
    sim.on(type::kWallTime, SimFirmware::Refuse{3});
  });
  const Result r = bench_.run({"--set-time"});
  EXPECT_EQ(r.status, 1) << r;
  // The lines keep the 3-10-then-3-2 order, and one refusal alone makes the status 1.
  ASSERT_EQ(r.out_lines().size(), 2u) << r;
  EXPECT_EQ(r.out_lines()[0], "3-10: the board refused the time — the firmware refused the value.");
  EXPECT_THAT(r.out_lines()[1], StartsWith("3-2: time set — "));
}

TEST_F(EndToEndCommands, AnUnansweredProbeSendsNothingElse) {
  // With no configure, serve skips configuration, so the probe gets no answer. The binary is
  // expected to send the capability query twice and then no announce.
  Board& b = board("3-2", 0, {});
  const Result r = bench_.run({"--announce"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(
      r.out_lines(),
      ElementsAre("3-2: the board did not answer the capability probe, so no announce was requested. " +
                  std::string(envelope::NO_ENVELOPE_EXPLANATION)));
  EXPECT_EQ(b.count(type::kCapabilityQuery), 2u);
  EXPECT_EQ(b.count(type::kAnnounce), 0u);
}

TEST_F(EndToEndCommands, APortThatNeverAppearsCostsTheRun) {
  UsbDevice silent =
      UsbDevice::running_board("3-2", kT114App, "0000000000000019", "Orvel T114", "ttyACM8", "x");
  // Interface 2 loses its tty, so the transport port (if02) has no node to appear. The "x" given
  // as its name is never looked up.
  silent.interfaces[2].tty.reset();
  tree_.plug(silent);
  const Result r = bench_.run({"--set-time"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.out_lines(),
              ElementsAre("3-2: the transport port (if02) never appeared, so nothing was sent."));
  EXPECT_THAT(r.err_lines(), IsEmpty());
}

}  // namespace
}  // namespace vexload

namespace vexload {
namespace {

// The other one-shot commands, each on one board: the value on the command
// line reaches the board as the frame's payload, and the board's answer
// becomes its line.
TEST_F(EndToEndCommands, EveryOtherOneShotCommandOnOneBoard) {
  struct Case {
    std::vector<std::string> args;
    std::uint8_t code;
    std::vector<std::uint8_t> payload;
    std::string line_start;
  };
  // Each value is sent as big-endian bytes: 1500 = 0x05DC, 250 = 0x00FA, 20 = 0x0014, followed by
  // 0x0130 = 304, the record size the answer reports. For --peering-cost, 3 follows 0xFF.
  const Case cases[] = {
      {{"--set-tx-spacing", "1500"},
       type::kTxSpacing,
       {0x05, 0xDC},
       "3-2: transmit spacing set to 1500 ms. "},
      {{"--set-ble-tx-gap", "250"}, type::kBleTxGap, {0x00, 0xFA}, "3-2: BLE transmit gap set to 250 ms "},
      {{"--store-storm", "20"},
       type::kStoreStorm,
       {0x00, 0x14, 0x01, 0x30},
       "3-2: storm accepted — 20 records of 304 B"},
      {{"--peering-cost", "3"}, type::kPnConfig, {0xFF, 0x03}, "3-2: persisted. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Each case builds its own bench, directory and tree, so no port or board carries over between
    // cases. `b` is local and must outlive bench.run, since the peer lambda holds a reference to
    // it.
    Bench bench{VEXLOAD_BINARY, kSourceDir};
    TempDir dir;
    SysfsTree tree{dir.path()};
    tree.plug(UsbDevice::root_hub(3));
    const UsbDevice device =
        UsbDevice::running_board("3-2", kT114App, "0000000000000010", "Orvel T114", "ttyACM0", "ttyACM1");
    tree.plug(device);
    bench.set_sysfs(tree.root());
    Board b;
    b.configure = applying(c.code);
    bench.add_port({.node = "ttyACM1",
                    .by_id = SysfsTree::by_id_name(device, 2),
                    .peer = [&b](const PeerPort& port) { serve(b, port); }});
    const Result r = bench.run(c.args);
    EXPECT_EQ(r.status, 0) << r;
    ASSERT_EQ(r.out_lines().size(), 1u) << r;
    EXPECT_THAT(r.out_lines()[0], StartsWith(c.line_start));
    std::vector<std::vector<std::uint8_t>> payloads;
    // Only frames of the case's own type are kept, so the capability query is left out, and
    // exactly one frame must carry the expected payload.
    for (const auto& frame : b.received) {
      auto decoded = quillomer_core::envelope::decode_frame(frame);
      if (decoded && decoded->type == c.code)
        payloads.emplace_back(decoded->payload.begin(), decoded->payload.end());
    }
    EXPECT_THAT(payloads, ElementsAre(c.payload));
  }
}

}  // namespace
}  // namespace vexload
