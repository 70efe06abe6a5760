// End-to-end: --set-position, --clear-position and --set-media of the built
// binary against simulated boards, whose control ports are pseudo-terminals
// in a private /dev.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillomer_core/envelope.hpp"
#include "testing/e2e/sim_boards.hpp"

namespace vexload {
namespace {

namespace type = quillomer_core::envelope::frame_type;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::SimFirmware;
using testing::e2e::Result;
using testing::e2e::SimBoard;
using testing::e2e::SimBoards;
using Bytes = std::vector<std::uint8_t>;

// Each test gets a fresh SimBoards driving the built binary; SetUp skips the test where no bench
// is available.
class EndToEndPositionMedia : public ::testing::Test {
 protected:
  void SetUp() override { VEXLOAD_SKIP_WITHOUT_BENCH(); }

  // A running t114 at 3-2 whose control port is /dev/ttyACM1.
  SimBoard& board(SimBoard::Configure configure) { return boards_.board("3-2", 0, std::move(configure)); }

  SimBoards boards_{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR};
};

// With no board on the bus each command exits 1 with one stdout line and nothing on stderr; the
// Case table pairs arguments with that line.
TEST_F(EndToEndPositionMedia, WithoutBoardsEachCommandSaysSoAndFails) {
  const std::string position =
      "No running Orvel on the bus. --set-position and --clear-position talk to flashed boards; a board in "
      "its "
      "bootloader has no position to configure.";
  const std::string media =
      "No running Orvel on the bus. --set-media talks to flashed boards; a board in its bootloader has no "
      "carriers to configure.";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"--set-position", "52.52N 13.405E"}, position},
      {{"--clear-position"}, position},
      {{"--set-media"}, media},
      {{"--set-media", "lora=off"}, media},
  };
  for (const auto& c : cases) {
    // Prints the whole argument list, since two cases share --set-media as their first argument.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = boards_.run(c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_THAT(r.out_lines(), ElementsAre(c.line));
    EXPECT_EQ(r.err, "");
  }
}

// "33.9S,18.4e,34": the S hemisphere makes the latitude negative, a lowercase e is accepted, and
// the third field is the altitude in metres.
TEST_F(EndToEndPositionMedia, SetPositionOnOneBoard) {
  SimBoard& b = board([](SimFirmware& sim) {
    sim.answer_capabilities({type::kFixedPosition});
    sim.on(type::kFixedPosition, SimFirmware::Ack{});
  });
  const Result r = boards_.run({"--set-position", "33.9S,18.4e,34"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(
      r.out_lines(),
      ElementsAre("3-2: fixed position set — lat=-33.900000 lon=18.400000 alt_m=34.00. It replaces the "
                  "position sensor in every telemetry report (the board's [TELEMETRY] report line on if00 "
                  "says possrc=fixed) and survives resets; --clear-position returns the board to sensor "
                  "reporting."));
  // Fields are big-endian two's complement, e.g. 18 400 000 is 0x0118C300 and -33 900 000 is
  // 0xFDFABA20.
  EXPECT_THAT(b.payloads(type::kFixedPosition),
              ElementsAre(Bytes{0x01,                       // set
                                0xFD, 0xFA, 0xBA, 0x20,     // latitude -33 900 000 µ°
                                0x01, 0x18, 0xC3, 0x00,     // longitude 18 400 000 µ°
                                0x01,                       // an altitude follows
                                0x00, 0x00, 0x0D, 0x48}));  // 3 400 cm
}

TEST_F(EndToEndPositionMedia, ClearPositionOnOneBoard) {
  SimBoard& b = board([](SimFirmware& sim) {
    sim.answer_capabilities({type::kFixedPosition});
    sim.on(type::kFixedPosition, SimFirmware::Ack{});
  });
  const Result r = boards_.run({"--clear-position"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out_lines(), ElementsAre("3-2: fixed position cleared — the board reports what its position "
                                         "sensor says again, which on a board without a receiver is no "
                                         "position at all."));
  // Clearing sends the single byte 0x00, the same leading field that is 0x01 when setting.
  EXPECT_THAT(b.payloads(type::kFixedPosition), ElementsAre(Bytes{0x00}));
}

// A latitude with both a sign and a hemisphere letter is refused while parsing: status 1, one
// stderr line, and no capability query reaches the board.
TEST_F(EndToEndPositionMedia, ABadPositionTouchesNoBoard) {
  SimBoard& b = board([](SimFirmware& sim) { sim.answer_capabilities({type::kFixedPosition}); });
  const Result r = boards_.run({"--set-position", "-33.9S,18.4"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.out_lines(), IsEmpty());
  EXPECT_THAT(r.err_lines(),
              ElementsAre("vexload: \"-33.9S\": a latitude takes a sign or a hemisphere letter, not both"));
  EXPECT_THAT(b.payloads(type::kCapabilityQuery), IsEmpty());
}

// --set-media with no value only reads back: the report's first byte is what runs and the second
// what is configured, here 0x02 (ble) and 0x03 (lora and ble), and no profile frame is sent.
TEST_F(EndToEndPositionMedia, ReadMediaBackFromOneBoard) {
  SimBoard& b = board([](SimFirmware& sim) {
    sim.answer_capabilities({type::kMediaProfile, type::kMediaQuery});
    sim.on(type::kMediaQuery, SimFirmware::Report{type::kMediaReport, {0x02, 0x03}});
  });
  const Result r = boards_.run({"--set-media"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(
      r.out_lines(),
      ElementsAre("3-2: running lora=off ble=on, configured lora=on ble=on. lora is configured on but "
                  "not running: that carrier's driver was never started this boot, so it cannot be "
                  "started now. Reset the board and check its [MEDIA] line."));
  EXPECT_THAT(b.payloads(type::kMediaProfile), IsEmpty());
}

// The carrier name and its value are matched without regard to case; starting from the configured
// 0x03 read by the query, clearing lora leaves 0x02, so ble stays on because it was not named.
TEST_F(EndToEndPositionMedia, SetMediaOnOneBoardKeepsTheUnnamedCarrier) {
  SimBoard& b = board([](SimFirmware& sim) {
    sim.answer_capabilities({type::kMediaProfile, type::kMediaQuery});
    sim.on(type::kMediaQuery, SimFirmware::Report{type::kMediaReport, {0x03, 0x03}});
    sim.on(type::kMediaProfile, SimFirmware::Report{type::kMediaReport, {0x02, 0x02}});
  });
  const Result r = boards_.run({"--set-media", "LORA=Off"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out_lines(),
              ElementsAre("3-2: media profile set — running lora=off ble=on, configured lora=off ble=on. It "
                          "survives resets; the board's own [MEDIA] line on if00 says the same."));
  EXPECT_THAT(b.payloads(type::kMediaProfile), ElementsAre(Bytes{0x02}));
}

}  // namespace
}  // namespace vexload
