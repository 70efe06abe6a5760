// End-to-end: the one-shot commands of the built binary against simulated
// boards, whose control ports are pseudo-terminals in a private /dev.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "control/sentences.hpp"
#include "quillomer_core/envelope.hpp"
#include "testing/e2e/sim_boards.hpp"

namespace vexload {
namespace {

namespace type = quillomer_core::envelope::frame_type;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using testing::SimFirmware;
using ::testing::StartsWith;
using testing::e2e::Result;
using testing::e2e::SimBoard;
using testing::e2e::SimBoards;

// Each test gets a fresh set of simulated boards, and SetUp skips the test when the bench cannot
// run.
class EndToEndCommands : public ::testing::Test {
 protected:
  void SetUp() override { VEXLOAD_SKIP_WITHOUT_BENCH(); }

  SimBoards boards_{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR};
};

// The tail of each announce line. The board's bus name is put in front of it.
constexpr std::string_view kAnnounced =
    ": announce sent. The board logs [ANNOUNCE] sent dst=… reason=host and the usual BLE_TX_PKT lines on its "
    "debug port (if00); read those to see which carriers took it.";

TEST_F(EndToEndCommands, WithoutBoardsEachCommandSaysSoAndFails) {
  struct Case {
    const char* flag;
    std::string line;
  };
  // Each line is expected with and without --quiet: the message that no board is present is never
  // silenced.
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
    for (const bool quiet : {false, true}) {
      const Result r = quiet ? boards_.run({c.flag, "--quiet"}) : boards_.run({c.flag});
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_THAT(r.out_lines(), ElementsAre(c.line)) << "quiet: " << quiet;
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(EndToEndCommands, SetTimeOnOneBoard) {
  // The third argument sets up the simulated firmware. applying(code) stands where the later tests
  // pass their own SimFirmware lambdas.
  SimBoard& b = boards_.board("3-2", 0, SimBoard::applying(type::kWallTime));
  const Result r = boards_.run({"--set-time"});
  EXPECT_EQ(r.status, 0) << r;
  ASSERT_EQ(r.out_lines().size(), 1u) << r;
  EXPECT_THAT(r.out_lines()[0], StartsWith("3-2: time set — the board stamps from unix "));
  EXPECT_THAT(r.out_lines()[0], EndsWith(" now (source=host)."));
  EXPECT_EQ(b.count(type::kWallTime), 1u);
}

// The answer to the first wall-time frame is lost: the retry, a reply window
// later, carries the time it is sent at, and the line says that time.
TEST_F(EndToEndCommands, SetTimeRetriedSendsTheTimeOfTheRetry) {
  // The board answers the capability probe but ignores the first wall-time frame before it acks,
  // so the tool has to retry.
  const SimBoard& b = boards_.board("3-2", 0, [](SimFirmware& sim) {
    sim.answer_capabilities({type::kWallTime});
    sim.on(type::kWallTime, SimFirmware::Rule(SimFirmware::Ack{}).after_ignoring(1));
  });
  const Result r = boards_.run({"--set-time"});
  EXPECT_EQ(r.status, 0) << r;
  const auto frames = b.payloads(type::kWallTime);
  ASSERT_EQ(frames.size(), 2u) << r;
  std::vector<std::uint64_t> sent;
  for (const auto& payload : frames) {
    ASSERT_EQ(payload.size(), 8u);
    std::uint64_t secs = 0;
    // Bytes are shifted in most significant first, so 00 00 00 00 65 00 00 00 gives 0x65000000.
    for (const std::uint8_t byte : payload) secs = secs << 8 | byte;  // big-endian unix seconds
    sent.push_back(secs);
  }
  // The retry must carry a new time at least 3 s later, not a resend of the first payload.
  EXPECT_GE(sent[1], sent[0] + 3) << "the reply window is 3.5 s";
  EXPECT_THAT(
      r.out_lines(),
      ElementsAre(fmt::format("3-2: time set — the board stamps from unix {} now (source=host).", sent[1])));
}

TEST_F(EndToEndCommands, AnnounceOnTwoBoardsInBusOrder) {
  boards_.board("3-2", 0, SimBoard::applying(type::kAnnounce));
  boards_.board("3-10", 1, SimBoard::applying(type::kAnnounce));
  const Result r = boards_.run({"--announce"});
  EXPECT_EQ(r.status, 0) << r;
  // The expected order puts 3-10 before 3-2, the reverse of the order in which the boards were
  // added.
  EXPECT_THAT(r.out_lines(), ElementsAre("3-10" + std::string(kAnnounced), "3-2" + std::string(kAnnounced)));
}

TEST_F(EndToEndCommands, OneRefusalOfTwoFailsTheRun) {
  boards_.board("3-2", 0, SimBoard::applying(type::kWallTime));
  boards_.board("3-10", 1, [](SimFirmware& sim) {
    sim.answer_capabilities({type::kWallTime});
    // Refuse{3} makes this board refuse the frame, and the expected line is the refusal text the
    // tool prints for it.
    sim.on(type::kWallTime, SimFirmware::Refuse{3});
  });
  const std::string refused = "3-10: the board refused the time — the firmware refused the value.";
  const Result r = boards_.run({"--set-time"});
  EXPECT_EQ(r.status, 1) << r;
  ASSERT_EQ(r.out_lines().size(), 2u) << r;
  // The refusing board's line comes first, in the same bus order as in the announce test.
  EXPECT_EQ(r.out_lines()[0], refused);
  EXPECT_THAT(r.out_lines()[1], StartsWith("3-2: time set — "));

  // --quiet silences the board that took the time, never the one that did not.
  const Result quiet = boards_.run({"--set-time", "--quiet"});
  EXPECT_EQ(quiet.status, 1) << quiet;
  EXPECT_THAT(quiet.out_lines(), ElementsAre(refused));
  EXPECT_EQ(quiet.err, "");
}

TEST_F(EndToEndCommands, AnUnansweredProbeSendsNothingElse) {
  const SimBoard& b = boards_.board("3-2", 0);
  const Result r = boards_.run({"--announce"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(
      r.out_lines(),
      ElementsAre("3-2: the board did not answer the capability probe, so no announce was requested. " +
                  std::string(control::kNoEnvelopeExplanation)));
  // The probe was sent twice without an answer, and no announce frame followed it.
  EXPECT_EQ(b.count(type::kCapabilityQuery), 2u);
  EXPECT_EQ(b.count(type::kAnnounce), 0u);
}

TEST_F(EndToEndCommands, APortThatNeverAppearsCostsTheRun) {
  boards_.board_without_port("3-2", 4);
  const Result r = boards_.run({"--set-time"});
  EXPECT_EQ(r.status, 1) << r;
  // A port that never appears costs the run: one line on stdout, exit 1, and nothing on stderr.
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
  // Payloads are big-endian: 1500 is 05 DC and 250 is 00 FA. The storm payload is 20 (00 14)
  // followed by 304 (01 30), matching "20 records of 304 B". --peering-cost 3 is sent as FF 03.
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
    // A fresh SimBoards for each case, so the board's recorded payloads hold only this case's
    // frame.
    SimBoards boards{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR};
    const SimBoard& b = boards.board("3-2", 0, SimBoard::applying(c.code));
    const Result r = boards.run(c.args);
    EXPECT_EQ(r.status, 0) << r;
    ASSERT_EQ(r.out_lines().size(), 1u) << r;
    EXPECT_THAT(r.out_lines()[0], StartsWith(c.line_start));
    EXPECT_THAT(b.payloads(c.code), ElementsAre(c.payload));
  }
}

}  // namespace
}  // namespace vexload
