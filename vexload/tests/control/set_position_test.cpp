// --set-position and --clear-position against simulated boards: a captured
// sysfs tree whose transport ttys are pseudo-terminals answered by the
// simulated firmware.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundle/catalogue.hpp"
#include "control/sentences.hpp"
#include "control/set_position.hpp"
#include "quillomer_core/envelope.hpp"
#include "testing/scripted_ui.hpp"
#include "testing/sim_bus.hpp"
#include "testing/sim_firmware.hpp"

namespace vexload::control {
namespace {

namespace type = quillomer_core::envelope::frame_type;
using settings::position::FixedPosition;
using settings::position::PositionRequest;
using ::testing::ElementsAre;
using testing::kQuick;
using testing::payloads;
using testing::ScriptedUi;
using testing::SimBus;
using testing::SimFirmware;

// Held as a std::string so the case table below can append it to a sentence with +.
const std::string kExplanation{control::kNoEnvelopeExplanation};

// 33.9 S, 18.4 E at 34 m; 52.52 N, 13.4 E without an altitude.
const PositionRequest kCapeTown =
    PositionRequest::set(FixedPosition{.altitude = 3'400, .latitude = -33'900'000, .longitude = 18'400'000});
// Both positions are in millionths of a degree: -33'900'000 comes out as lat=-33.900000, and
// 52'520'000 as lat=52.520000. The altitude is in centimetres, so 3'400 comes out as alt_m=34.00.
const PositionRequest kBerlin = PositionRequest::set(
    FixedPosition{.altitude = std::nullopt, .latitude = 52'520'000, .longitude = 13'400'000});

// The fixture comes from SimBusTest, which supplies catalogue_. Each test below still builds its
// own SimBus and hands it to run.
class FlowPosition : public testing::SimBusTest {
 protected:
  // The error side of the result is kept for a failure of the run itself. The tests use the bool
  // for the boards: true when every board stored or cleared the position, false when any board did
  // not.
  std::expected<bool, sys::Error> run(SimBus& bus, ScriptedUi& ui, const PositionRequest& request) {
    return set_fixed_position(catalogue_, bus.sysfs(), ui, request, kQuick);
  }
};

// Each request sends exactly one frame to an acknowledging board, and the board's label starts the
// single line that is printed.
TEST_F(FlowPosition, OneBoardStoresOrClearsThePositionWithItsFrame) {
  struct Case {
    const char* name;
    PositionRequest request;
    std::vector<std::uint8_t> payload;
    std::string line;
  };
  // Shared by both set cases. Only the clear case has a sentence of its own.
  const std::string set_tail =
      ". It replaces the position sensor in every telemetry report (the board's [TELEMETRY] report line on "
      "if00 says possrc=fixed) and survives resets; --clear-position returns the board to sensor reporting.";
  // The payload without an altitude is ten bytes, four shorter than the one with an altitude.
  const Case cases[] = {
      {"with altitude",
       kCapeTown,
       {0x01,                     // set
        0xFD, 0xFA, 0xBA, 0x20,   // latitude -33 900 000
        0x01, 0x18, 0xC3, 0x00,   // longitude 18 400 000
        0x01,                     // an altitude follows
        0x00, 0x00, 0x0D, 0x48},  // 3 400 cm
       "3-2: fixed position set — lat=-33.900000 lon=18.400000 alt_m=34.00" + set_tail},
      {"without altitude",
       kBerlin,
       {0x01, 0x03, 0x21, 0x64, 0x40, 0x00, 0xCC, 0x77, 0xC0, 0x00},
       "3-2: fixed position set — lat=52.520000 lon=13.400000" + set_tail},
      {"clear",
       PositionRequest::clear(),
       {0x00},
       "3-2: fixed position cleared — the board reports what its position sensor says again, which on a "
       "board "
       "without a receiver is no position at all."},
  };
  // Each case gets a fresh bus and board, so frames and lines from one case never count toward the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBus bus;
    SimFirmware& sim = bus.board("3-2", 0);
    // The flow sends the frame only when the capability report lists its type.
    sim.answer_capabilities({type::kFixedPosition});
    sim.on(type::kFixedPosition, SimFirmware::Ack{});
    ScriptedUi ui;
    auto result = run(bus, ui, c.request);
    // The error is checked first, so its message is printed before the result is dereferenced.
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(*result);
    EXPECT_THAT(ui.lines(), ElementsAre(c.line));
    // A single ElementsAre entry proves that the acknowledged frame went out once, with no resend.
    EXPECT_THAT(payloads(sim, type::kFixedPosition), ElementsAre(c.payload));
  }
}

// Every failure here is a per-board outcome. The call still returns a value, and that value is
// false.
TEST_F(FlowPosition, EveryOtherOutcomeHasItsLineAndFails) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> listed;  // empty: the probe goes unanswered
    SimFirmware::Answer answer;
    std::string line;
    std::size_t frames;  // fixed-position frames written
  };
  // A refusal counts as an answer, so its frame goes out once. Silence gets the frame twice under
  // kQuick. When the probe is unanswered, or its report lacks the type, nothing is sent at all.
  const Case cases[] = {
      {"refused: no telemetry reporter",
       {type::kFixedPosition},
       SimFirmware::Refuse{5},
       "3-2: this board's firmware carries no telemetry reporter — the position was refused, not stored. "
       "Neither retrying nor rebooting helps; only firmware that wires a reporter does.",
       1},
      {"refused: could not write flash",
       {type::kFixedPosition},
       SimFirmware::Refuse{6},
       "3-2: the board refused the fixed position — the board applied the value but could not write it to "
       "flash, so a reset would lose it.",
       1},
      {"refused: unnamed reason",
       {type::kFixedPosition},
       SimFirmware::Refuse{0},
       "3-2: the board refused the fixed position — an unnamed reason.",
       1},
      {"no reply",
       {type::kFixedPosition},
       SimFirmware::Silent{},
       "3-2: the board did not answer the fixed-position frame, so it is still on whatever position source "
       "it "
       "had.",
       2},
      {"probe unanswered",
       {},
       SimFirmware::Ack{},
       "3-2: the board did not answer the capability probe, so no position was sent. " + kExplanation,
       0},
      {"unsupported",
       {type::kTelemetryTarget, type::kPositionSourceQuery},
       SimFirmware::Ack{},
       "3-2: this firmware speaks the envelope but does not accept the fixed-position frame. Flash the "
       "current "
       "bundle first.",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBus bus;
    SimFirmware& sim = bus.board("3-2", 0);
    // An empty list skips answer_capabilities entirely, so the probe gets no reply rather than an
    // empty report.
    if (!c.listed.empty()) sim.answer_capabilities(c.listed);
    // The answer is registered even in the cases that send nothing. A zero count then shows that
    // the flow held the frame back, not that the board had no answer for it.
    sim.on(type::kFixedPosition, c.answer);
    ScriptedUi ui;
    // The same set request serves every case, because only the board's answer differs between
    // them.
    auto result = run(bus, ui, kBerlin);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(*result);
    EXPECT_THAT(ui.lines(), ElementsAre(c.line));
    EXPECT_EQ(sim.count(type::kFixedPosition), c.frames);
  }
}

// Refuse{3} yields the generic "the firmware refused the value" wording. The refusing board still
// costs the run, but the other board is cleared anyway.
TEST_F(FlowPosition, TwoBoardsInBusOrderOneRefusingTheOtherClearing) {
  SimBus bus;
  SimFirmware& second = bus.board("3-2", 0);
  SimFirmware& first = bus.board("3-10", 1);
  first.answer_capabilities({type::kFixedPosition});
  first.on(type::kFixedPosition, SimFirmware::Refuse{3});
  second.answer_capabilities({type::kFixedPosition});
  second.on(type::kFixedPosition, SimFirmware::Ack{});
  ScriptedUi ui;
  auto result = run(bus, ui, PositionRequest::clear());
  ASSERT_TRUE(result) << result.error().message();
  // One refusal is enough to make the whole run false.
  EXPECT_FALSE(*result);
  EXPECT_THAT(ui.lines(),
              ElementsAre("3-10: the board refused the fixed position — the firmware refused the value.",
                          "3-2: fixed position cleared — the board reports what its position sensor says "
                          "again, which on a board without a receiver is no position at all."));
  // Both boards received the single clear byte, so the refusal on one did not stop the frame to
  // the other.
  EXPECT_THAT(payloads(first, type::kFixedPosition), ElementsAre(std::vector<std::uint8_t>{0x00}));
  EXPECT_THAT(payloads(second, type::kFixedPosition), ElementsAre(std::vector<std::uint8_t>{0x00}));
}

// Boards are labelled 3-1 and 3-2 from the loop index.
TEST_F(FlowPosition, TwoBoardsBothApplyingSucceed) {
  SimBus bus;
  for (unsigned i = 0; i < 2; ++i) {
    SimFirmware& sim = bus.board("3-" + std::to_string(i + 1), i);
    sim.answer_capabilities({type::kFixedPosition});
    sim.on(type::kFixedPosition, SimFirmware::Ack{});
  }
  ScriptedUi ui;
  auto result = run(bus, ui, kCapeTown);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(*result);
  // The size is asserted first so that indexing into a short vector fails the test instead of
  // reading past its end.
  ASSERT_EQ(ui.lines().size(), 2u);
  // Only the label and the latitude prefix are checked. The full sentence is covered by the
  // one-board test.
  EXPECT_THAT(ui.lines()[0], ::testing::StartsWith("3-1: fixed position set — lat=-33.900000 "));
  EXPECT_THAT(ui.lines()[1], ::testing::StartsWith("3-2: fixed position set — lat=-33.900000 "));
}

}  // namespace
}  // namespace vexload::control
