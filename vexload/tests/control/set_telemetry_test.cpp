// The telemetry target of running boards against simulated firmware: the
// one-shot --set-telemetry and the step after a flash.

#include "control/set_telemetry.hpp"
#include "flash/telemetry_step.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bundle/catalogue.hpp"
#include "control/exchange.hpp"
#include "control/sentences.hpp"
#include "quillomer_core/envelope.hpp"
#include "testing/scripted_ui.hpp"
#include "testing/sim_bus.hpp"
#include "testing/sim_firmware.hpp"

namespace vexload::control {
namespace {

namespace type = quillomer_core::envelope::frame_type;
using settings::telemetry::TelemetryPlan;
using settings::telemetry::TelemetryTarget;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kQuick;
using testing::kQuickStep;
using testing::payloads;
using testing::ScriptedUi;
using testing::SimBus;
using testing::SimFirmware;
using Bytes = std::vector<std::uint8_t>;

// The same sixteen bytes as kAddressText spells in hex, so a prompt answered with kAddressText
// must yield a target equal to one built from kAddress.
constexpr std::string_view kAddressText = "00112233445566778899aabbccddeeff";
const settings::telemetry::Hash16 kAddress{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
// A station-profile target with no key, so the payload it yields ends in a 0 key-present byte and
// the board is expected to report awaiting-key.
const TelemetryTarget kStation{std::nullopt, settings::telemetry::kProfileStation, kAddress};

// Returns a copy of `target` carrying a key whose bytes are 0, 1, 2, … up to the key's size, which
// makes its bytes easy to find in a payload.
TelemetryTarget with_key(TelemetryTarget target) {
  settings::telemetry::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  target.key = key;
  return target;
}

// Wraps one target as a plan that sends it as it is, so the command never prompts.
TelemetryPlan target_plan(const TelemetryTarget& target) { return {TelemetryPlan::Target{target}}; }
const TelemetryPlan kOff{TelemetryPlan::Off{}};

// The telemetry frame's payload for `target`.
Bytes payload_of(const TelemetryTarget& target) {
  // For kStation this gives 1 profile byte, 16 address bytes and a 0 flag: 18 bytes;
  // with_key(kStation) adds the key's bytes after a 1 flag.
  Bytes p{target.profile};                                          // profile
  p.insert(p.end(), target.address.begin(), target.address.end());  // address
  p.push_back(target.key ? 1 : 0);                                  // key present
  if (target.key) p.insert(p.end(), target.key->begin(), target.key->end());
  return p;
}

// A position-source report whose one-byte payload is `bits`; in the cases below 0x00 leads to the
// no-source line, while 0x01 and 0x02 do not.
SimFirmware::Report sources(std::uint8_t bits) {
  return SimFirmware::Report{type::kPositionSourceReport, {bits}};
}

// A board that takes targets and reports the position sources `answer`.
void takes_targets(SimFirmware& sim, SimFirmware::Answer to_target = SimFirmware::Ack{},
                   SimFirmware::Answer to_sources = sources(0x01)) {
  // The board lists both frame types, so the capability probe succeeds; by default it acknowledges
  // the target and reports a source.
  sim.answer_capabilities({type::kTelemetryTarget, type::kPositionSourceQuery});
  sim.on(type::kTelemetryTarget, std::move(to_target));
  sim.on(type::kPositionSourceQuery, std::move(to_sources));
}

// The line for an acknowledged target; tests compare whole lines, so these helpers must match the
// command's wording character for character.
std::string on_line(std::string_view label, std::string_view description) {
  return fmt::format("{}: telemetry on — {}.", label, description);
}
std::string no_source_line(std::string_view label) {
  return fmt::format(
      "{}: target stored; nothing will be sent until a position source exists — set one with --set-position. "
      "Sending the position is what switches the reports on, so this board reports [TELEMETRY] target=… "
      "state=no-position-source until it has one.",
      label);
}
std::string awaiting_key_line(std::string_view label) {
  return fmt::format(
      "{}: the node has no key for that address yet, so it asks the mesh for one; it reports [TELEMETRY] "
      "target=… state=awaiting-key on its debug port (if00) until an announce answers, then state=ready.",
      label);
}
std::string ready_line(std::string_view label) {
  return fmt::format(
      "{}: the key travelled with the target, so the node reports [TELEMETRY] target=… state=ready on its "
      "debug port (if00).",
      label);
}
const std::string kStationText =
    "target=00112233445566778899aabbccddeeff profile=station key=resolved over the air";

using SetTelemetry = testing::SimBusTest;

// Each case builds a fresh bus and board, so no frame, answer or UI line leaks from one case into
// the next.
TEST_F(SetTelemetry, EachAnswerOfTheBoardHasItsLines) {
  struct Case {
    const char* name;
    TelemetryTarget target;
    std::optional<std::vector<std::uint8_t>> listed;  // nothing: the probe goes unanswered
    SimFirmware::Answer to_target;
    SimFirmware::Answer to_sources;
    bool applied;
    std::vector<std::string> lines;
    // How many position-source queries the board got: 1 only after a non-cleared target was
    // acknowledged, 0 for off and for every failure.
    std::size_t source_queries;
  };
  // The capability list of a board that can take a target and answer a source query.
  const std::vector<std::uint8_t> both{type::kTelemetryTarget, type::kPositionSourceQuery};
  const Case cases[] = {
      {"off",
       settings::telemetry::cleared(),
       both,
       SimFirmware::Ack{},
       sources(0),
       true,
       {"3-2: telemetry off — the board acknowledged the cleared target and stops reporting."},
       0},
      {"a source, no key",
       kStation,
       both,
       SimFirmware::Ack{},
       sources(0x02),
       true,
       {on_line("3-2", kStationText), awaiting_key_line("3-2")},
       1},
      {"no source at all",
       kStation,
       both,
       SimFirmware::Ack{},
       sources(0x00),
       true,
       {on_line("3-2", kStationText), no_source_line("3-2"), awaiting_key_line("3-2")},
       1},
      {"sources unknown: refused",
       kStation,
       both,
       SimFirmware::Ack{},
       SimFirmware::Refuse{1},
       true,
       {on_line("3-2", kStationText), awaiting_key_line("3-2")},
       1},
      {"with a key",
       with_key(kStation),
       both,
       SimFirmware::Ack{},
       sources(0x01),
       true,
       {on_line("3-2", "target=00112233445566778899aabbccddeeff profile=station key=given"),
        ready_line("3-2")},
       1},
      {"no reporter",
       kStation,
       both,
       SimFirmware::Refuse{5},
       sources(0),
       false,
       {"3-2: this board's firmware carries no telemetry reporter — the target was refused, not stored. "
        "Neither "
        "retrying nor rebooting helps; only firmware that wires a reporter does."},
       0},
      {"refused",
       kStation,
       both,
       SimFirmware::Refuse{3},
       sources(0),
       false,
       {"3-2: the board refused the telemetry target — the firmware refused the value."},
       0},
      {"no reply",
       kStation,
       both,
       SimFirmware::Silent{},
       sources(0),
       false,
       {"3-2: the board did not answer the telemetry frame, so it is still on whatever target it had "
        "stored."},
       0},
      {"probe unanswered",
       kStation,
       std::nullopt,
       SimFirmware::Ack{},
       sources(0),
       false,
       {"3-2: the board did not answer the capability probe, so no telemetry target was sent. " +
        std::string(control::kNoEnvelopeExplanation)},
       0},
      {"unsupported",
       kStation,
       {{type::kPositionSourceQuery}},
       SimFirmware::Ack{},
       sources(0),
       false,
       {"3-2: this firmware speaks the envelope but has no telemetry consumer. Flash the current bundle "
        "first."},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBus bus;
    SimFirmware& sim = bus.board("3-2", 0);
    // With no list the board never answers the probe, which is how the "probe unanswered" case is
    // made.
    if (c.listed) sim.answer_capabilities(*c.listed);
    sim.on(type::kTelemetryTarget, c.to_target);
    sim.on(type::kPositionSourceQuery, c.to_sources);
    ScriptedUi ui;
    // The result is an error only when the command itself fails; its bool is true when the board
    // acknowledged, and false after a refusal, silence, an unanswered probe or a missing
    // capability.
    auto result = set_telemetry(catalogue_, bus.sysfs(), ui, target_plan(c.target), kQuick);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, c.applied);
    EXPECT_EQ(ui.lines(), c.lines);
    EXPECT_EQ(sim.count(type::kPositionSourceQuery), c.source_queries);
    const auto sent = payloads(sim, type::kTelemetryTarget);
    // A target frame is expected only when the board listed kTelemetryTarget first; "unsupported"
    // lists only the source query and "probe unanswered" lists nothing, so neither gets a frame.
    if (c.listed && c.listed->front() == type::kTelemetryTarget) {
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent.front(), payload_of(c.target));
    } else {
      EXPECT_THAT(sent, IsEmpty());
    }
  }
}

// Off sends the cleared target, which is acknowledged and so counts as applied; a cleared target
// needs no position source, so none is asked.
TEST_F(SetTelemetry, OffSendsTheClearedTargetAndAsksNoPositionSources) {
  SimFirmware& sim = bus_.board("3-2", 0);
  takes_targets(sim);
  auto result = set_telemetry(catalogue_, bus_.sysfs(), ui_, kOff, kQuick);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  // 1 + 16 + 1 = 18 zero bytes, the same layout payload_of writes.
  Bytes cleared{0x00};                   // profile off
  cleared.insert(cleared.end(), 16, 0);  // no address
  cleared.push_back(0x00);               // no key
  EXPECT_THAT(payloads(sim, type::kTelemetryTarget), ElementsAre(cleared));
  EXPECT_EQ(sim.count(type::kPositionSourceQuery), 0u);
}

// Two boards share one prompt session: the yes/no question and the address are asked once, and the
// single answer goes to both boards.
TEST_F(SetTelemetry, TheQuestionIsAskedOnceForEveryBoard) {
  SimFirmware& first = bus_.board("3-2", 0);
  SimFirmware& second = bus_.board("3-10", 1);
  takes_targets(first);
  takes_targets(second, SimFirmware::Refuse{4});
  // " Ja " is taken as yes despite its spaces; "0x00" is rejected as an address, so the address
  // prompt comes a second time and kAddressText is accepted.
  ui_.answer(" Ja ").answer("0x00").answer(std::string(kAddressText));
  auto result = set_telemetry(catalogue_, bus_.sysfs(), ui_,
                              {TelemetryPlan::Ask{settings::telemetry::kProfileTracker}}, kQuick);
  ASSERT_TRUE(result) << result.error().message();
  // One board of two refused (Refuse{4}, worded as busy), so the command's result is false
  // although 3-2 acknowledged.
  EXPECT_FALSE(*result);
  const TelemetryTarget tracker{std::nullopt, settings::telemetry::kProfileTracker, kAddress};
  EXPECT_THAT(ui_.prompts(), ElementsAre("\nSend telemetry? [y/N]", "  LXMF address (32 hex characters)",
                                         "  LXMF address (32 hex characters)"));
  EXPECT_THAT(ui_.lines(),
              ElementsAre("  an LXMF address is 32 hex characters (16 bytes); \"0x00\" is not hexadecimal",
                          "3-10: the board refused the telemetry target — the firmware is busy.",
                          on_line("3-2", settings::telemetry::describe(tracker)), awaiting_key_line("3-2")));
  // Both boards received the same tracker payload, the refusing board included, since the refusal
  // comes only after the frame is sent.
  EXPECT_THAT(payloads(first, type::kTelemetryTarget), ElementsAre(payload_of(tracker)));
  EXPECT_THAT(payloads(second, type::kTelemetryTarget), ElementsAre(payload_of(tracker)));
}

// Both no answer at all and "yep" count as not saying yes; either way the command succeeds with
// true and sends no frame, not even the probe.
TEST_F(SetTelemetry, NoToTheQuestionSendsNothingAndSucceeds) {
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered);
    SimBus bus;
    SimFirmware& sim = bus.board("3-2", 0);
    takes_targets(sim);
    ScriptedUi ui;
    if (answered) {
      ui.answer("yep");
    } else {
      ui.no_answer();
    }
    auto result = set_telemetry(catalogue_, bus.sysfs(), ui, {TelemetryPlan::Ask{}}, kQuick);
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_THAT(ui.lines(), ElementsAre("Telemetry left as it is; nothing was sent."));
    EXPECT_THAT(sim.received(), IsEmpty());
  }
}

// A console that fails while asking is returned as the command's error with its message unchanged,
// and the board receives nothing.
TEST_F(SetTelemetry, AFailingConsoleIsTheCommandsError) {
  SimFirmware& sim = bus_.board("3-2", 0);
  ui_.fail("stdin: Input/output error (os error 5)");
  auto result = set_telemetry(catalogue_, bus_.sysfs(), ui_, {TelemetryPlan::Ask{}}, kQuick);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "stdin: Input/output error (os error 5)");
  EXPECT_THAT(sim.received(), IsEmpty());
}

// ---- The step after a flash -----------------------------------------------------

class TelemetryStep : public testing::SimBusTest {
 protected:
  // Runs the post-flash step on board 3-2 under the label "board 1 (3-2)"; an empty optional means
  // the user kept telemetry as it was.
  std::expected<std::optional<flash::TelemetrySent>, flash::Error> step(const TelemetryPlan& plan) {
    return flash::set_telemetry_on(ui_, bus_.sysfs(), plan, bus_.device("3-2"), "board 1 (3-2)", kQuickStep);
  }
  // The first line the step prints before it sends, naming the stable path of ttyACM1 and the
  // target's description.
  std::string sending_line(const TelemetryTarget& target) {
    return "board 1 (3-2): sending the telemetry target to " +
           bus_.sysfs().stable_tty_path("ttyACM1").string() + " — " + settings::telemetry::describe(target);
  }
};

TEST_F(TelemetryStep, SendsTheTargetAndReports) {
  SimFirmware& sim = bus_.board("3-2", 0);
  // sources(0) makes the board report no position source, so the no-source line comes between the
  // on line and the awaiting-key line.
  takes_targets(sim, SimFirmware::Ack{}, sources(0));
  auto result = step(target_plan(kStation));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, (flash::TelemetrySent{kStation, control::Applied{}}));
  EXPECT_THAT(ui_.lines(), ElementsAre(sending_line(kStation), on_line("board 1 (3-2)", kStationText),
                                       no_source_line("board 1 (3-2)"), awaiting_key_line("board 1 (3-2)")));
}

// Off becomes the cleared target, and a refusal is returned as Refused{5} paired with that target
// rather than as an error.
TEST_F(TelemetryStep, ARefusalIsKeptWithItsReason) {
  SimFirmware& sim = bus_.board("3-2", 0);
  takes_targets(sim, SimFirmware::Refuse{5});
  auto result = step(kOff);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (flash::TelemetrySent{settings::telemetry::cleared(), control::Refused{5}}));
  EXPECT_EQ(ui_.lines().front(), sending_line(settings::telemetry::cleared()));
}

// Answering "no" leaves the optional empty, prints nothing and sends nothing.
TEST_F(TelemetryStep, KeepEndsQuietly) {
  SimFirmware& sim = bus_.board("3-2", 0);
  ui_.answer("no");
  auto result = step({TelemetryPlan::Ask{}});
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_value());
  EXPECT_THAT(ui_.lines(), IsEmpty());
  EXPECT_THAT(sim.received(), IsEmpty());
}

// Without a control port the step prints a single line, with no sending line, and records NoReply
// for the target.
TEST_F(TelemetryStep, AControlPortThatNeverAppearsIsNoReply) {
  bus_.board_without_port("3-2", 0);
  auto result = step(target_plan(kStation));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (flash::TelemetrySent{kStation, control::NoReply{}}));
  EXPECT_THAT(ui_.lines(), ElementsAre("board 1 (3-2): the firmware is on the board, but its transport port "
                                       "(if02) never appeared, so the telemetry target was not sent. Re-run "
                                       "`vexload --set-telemetry` once it enumerates."));
}

TEST_F(TelemetryStep, APortThatCannotBeOpenedReportsNoReply) {
  bus_.board("3-2", 0);
  // The board exists but its device node is removed, so opening the port fails after the sending
  // line was printed.
  std::filesystem::remove(bus_.tree().dev() / "ttyACM1");
  auto result = step(target_plan(kStation));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (flash::TelemetrySent{kStation, control::NoReply{}}));
  // Three lines: sending, the port failure with its reason in parentheses, then the usual no-reply
  // line.
  ASSERT_EQ(ui_.lines().size(), 3u);
  EXPECT_THAT(ui_.lines()[1], ::testing::StartsWith("board 1 (3-2): the transport port could not be used ("));
  EXPECT_EQ(
      ui_.lines()[2],
      "board 1 (3-2): the board did not answer the telemetry frame, so it is still on whatever target it "
      "had stored.");
}

TEST_F(TelemetryStep, AFailingConsoleIsTheSessionsError) {
  bus_.board("3-2", 0);
  // The yes is accepted, then the console fails at the address prompt; that failure ends the step
  // as an Io error.
  ui_.answer("y").fail("stdin: Input/output error (os error 5)");
  auto result = step({TelemetryPlan::Ask{}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<flash::Error::Io>(result.error().kind));
}

}  // namespace
}  // namespace vexload::control
