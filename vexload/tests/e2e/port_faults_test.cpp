// End-to-end: what a board's control port may do to the built binary in
// the middle of an envelope exchange — garbage, partial frames, a flood of
// bytes that never ends, the cable pulled — and the one line the board gets
// for it, within the exchange's own windows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "control/sentences.hpp"
#include "quillomer_core/envelope.hpp"
#include "testing/e2e/flash_boards.hpp"
#include "testing/e2e/sim_boards.hpp"
#include "testing/sim_bootloader.hpp"
#include "testing/sim_bus.hpp"

namespace vexload {
namespace {

namespace type = quillomer_core::envelope::frame_type;
using namespace std::chrono_literals;
using testing::Bytes;
using ::testing::ElementsAre;
using testing::SimFirmware;
using testing::wire_frame;
using testing::e2e::Input;
using testing::e2e::PeerPort;
using testing::e2e::Result;
using testing::e2e::SimBoards;

constexpr std::uint8_t kFlag = 0x7E;

// Bytes that look like nothing: no flag among them.
Bytes noise(std::size_t n) {
  Bytes bytes(n);
  std::uint32_t state = 0x2545F491;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
    if (byte == kFlag) byte = 0x00;
  }
  return bytes;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The seconds of the wall time sent, which depend on the clock, as "…".
std::vector<std::string> steady(std::vector<std::string> lines) {
  static const std::regex seconds("unix [0-9]+ now");
  for (auto& line : lines) line = std::regex_replace(line, seconds, "unix … now");
  return lines;
}

// The board's firmware on its control port: answers as `configure` sets it
// up and, when `floods`, pours noise onto the port for as long as the run
// lasts, a megabyte to a flag, so that every frame it seems to open is far
// too long.
class NoisyBoard {
 public:
  NoisyBoard(std::function<void(SimFirmware&)> configure, bool floods)
      : configure_(std::move(configure)), floods_(floods) {}

  void serve(const PeerPort& port) {
    auto sim = SimFirmware::attach(::dup(port.master_fd()));
    ASSERT_TRUE(sim) << sim.error().message();
    if (configure_) configure_(**sim);
    if (floods_) {
      const Bytes chunk = noise(4096);
      const std::string plain(chunk.begin(), chunk.end());
      std::string opening = plain;
      opening[0] = static_cast<char>(kFlag);
      for (std::size_t i = 0; port.write(i % 256 == 0 ? opening : plain); ++i) {
      }
    } else {
      while (port.wait() != PeerPort::Wake::Stop) {
      }
    }
    (*sim)->stop();
    std::lock_guard lock(mutex_);
    received_ = (*sim)->received();
  }

  [[nodiscard]] std::size_t count(std::uint8_t code) const {
    std::lock_guard lock(mutex_);
    return testing::payloads(received_, code).size();
  }

 private:
  std::function<void(SimFirmware&)> configure_;
  bool floods_;
  mutable std::mutex mutex_;
  std::vector<Bytes> received_;
};

struct PortFault {
  const char* name;
  std::function<void(SimFirmware&)> configure;
  bool floods;
  int status;
  std::string line;  // the board's line
  // Capability queries the board received, at least and at most: a flood
  // drained through the pseudo-terminal on a loaded machine may outlast the
  // first 700 ms window, and the probe is then asked once more.
  std::size_t min_probes, max_probes;
  std::size_t commands;  // wall-time frames it received
};

void PrintTo(const PortFault& c, std::ostream* os) { *os << c.name; }

class EndToEndPortFaults : public ::testing::TestWithParam<PortFault> {
 protected:
  void SetUp() override { VEXLOAD_SKIP_WITHOUT_BENCH(); }
};

// --set-time on one board whose control port misbehaves as the case says.
TEST_P(EndToEndPortFaults, OneLineWithinTheWindows) {
  const PortFault& c = GetParam();
  SimBoards boards{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR};
  NoisyBoard board(c.configure, c.floods);
  boards.port(testing::running_t114("3-2", 0), 2, [&](const PeerPort& port) { board.serve(port); });
  // The longest this may take is two 700 ms probe windows and three 3.5 s
  // command windows, each after a write of at most 2 s.
  const Result r = boards.run({"--set-time"}, Input{.limit = 25s});
  EXPECT_FALSE(r.killed_at_limit) << r;
  EXPECT_EQ(r.status, c.status) << r;
  EXPECT_THAT(steady(r.out_lines()), ElementsAre(c.line)) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_GE(board.count(type::kCapabilityQuery), c.min_probes);
  EXPECT_LE(board.count(type::kCapabilityQuery), c.max_probes);
  EXPECT_EQ(board.count(type::kWallTime), c.commands);
}

constexpr const char* kTimeSet = "3-2: time set — the board stamps from unix … now (source=host).";

const PortFault kPortFaults[] = {
    // Before the capability report: a log line, a frame too short to be one,
    // the first half of a report whose flag never closes it, an
    // acknowledgement of another command. Before the acknowledgement: a
    // refusal with one byte too many; then the acknowledgement in two
    // pieces, the second 300 ms later.
    {"garbage_and_partial_frames",
     [](SimFirmware& sim) {
       const Bytes report = wire_frame(type::kCapabilityReport, Bytes{0x01, type::kWallTime});
       sim.on(type::kCapabilityQuery,
              SimFirmware::Rule(SimFirmware::Report{type::kCapabilityReport, {0x01, type::kWallTime}})
                  .preceded_by(
                      {text("[LORA] RX 12 bytes rssi=-97\r\n"), Bytes{kFlag, 0x01, 0x02, kFlag},
                       Bytes(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(report.size() / 2)),
                       wire_frame(type::kAck, Bytes{type::kTxSpacing})}));
       sim.on(type::kWallTime, SimFirmware::Rule(SimFirmware::Ack{})
                                   .preceded_by({wire_frame(type::kRefusal, Bytes{type::kWallTime, 3, 0})})
                                   .delayed(300ms, 3));
     },
     false, 0, kTimeSet, 1, 1, 1},
    // A megabyte that a flag opens and nothing closes, before each answer:
    // far more than a frame may hold.
    {"a_flood_before_each_answer",
     [](SimFirmware& sim) {
       Bytes flood = noise(1 << 20);
       flood[0] = kFlag;
       sim.on(type::kCapabilityQuery,
              SimFirmware::Rule(SimFirmware::Report{type::kCapabilityReport, {0x01, type::kWallTime}})
                  .preceded_by({flood}));
       sim.on(type::kWallTime, SimFirmware::Rule(SimFirmware::Ack{}).preceded_by({flood}));
     },
     false, 0, kTimeSet, 1, 2, 1},
    // Noise that never stops and no answer: the probe still ends after its
    // two windows, and the command is never sent.
    {"a_flood_that_never_ends",
     {},
     true,
     1,
     "3-2: the board did not answer the capability probe, so no wall time was sent. " +
         std::string(control::kNoEnvelopeExplanation),
     2,
     2,
     0},
};

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndPortFaults, ::testing::ValuesIn(kPortFaults),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The cable is pulled while the board holds the wall-time frame unanswered:
// the port hangs up under the exchange, which ends at once with the port's
// error instead of waiting out its windows.
TEST(EndToEndPortUnplugged, InTheMiddleOfAnExchange) {
  VEXLOAD_SKIP_WITHOUT_BENCH();
  testing::e2e::FlashBoards bench(VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR, VEXLOAD_VFAT_BIND);
  testing::SimBoardSpec spec;
  spec.firmware = [](SimFirmware& sim) { sim.answer_capabilities({type::kWallTime}); };
  testing::SimBoard& board = bench.board(spec);
  std::atomic<bool> pulled{false};
  // Someone by the bench, watching the frames arrive.
  const auto by_the_bench = [&](testing::e2e::Terminal&) {
    for (const auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(5ms)) {
      if (!testing::payloads(board.received(), type::kWallTime).empty()) {
        board.pull_cable();
        pulled = true;
        return;
      }
    }
  };
  const Result r = bench.run({"--set-time"}, Input{.limit = 25s, .person = by_the_bench});
  ASSERT_TRUE(pulled) << r;
  EXPECT_FALSE(r.killed_at_limit) << r;
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.out_lines(),
              ElementsAre("3-2: the transport port could not be used (Input/output error (os error 5))"))
      << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testing::payloads(board.received(), type::kWallTime).size(), 1u);
}

}  // namespace
}  // namespace vexload
