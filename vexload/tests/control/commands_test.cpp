// The one-shot commands against simulated boards: a captured sysfs tree whose
// transport ttys are pseudo-terminals answered by the simulated firmware.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bundle/catalogue.hpp"
#include "control/commands.hpp"
#include "control/sentences.hpp"
#include "control/set_media.hpp"
#include "control/set_mgmt.hpp"
#include "control/set_name.hpp"
#include "control/set_position.hpp"
#include "control/set_telemetry.hpp"
#include "control/set_tx_power.hpp"
#include "quillomer_core/envelope.hpp"
#include "testing/scripted_ui.hpp"
#include "testing/sim_bus.hpp"
#include "testing/sim_firmware.hpp"

namespace vexload::control {
namespace {

namespace fs = std::filesystem;
namespace type = quillomer_core::envelope::frame_type;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kQuick;
using testing::ScriptedUi;
using testing::SimBus;
using testing::SimFirmware;

// Held as a std::string so the expected lines below can append it with +.
const std::string kExplanation{control::kNoEnvelopeExplanation};

using Command =
    std::function<std::expected<bool, sys::Error>(const bundle::Catalogue&, const bus::usb::Sysfs&, ui::Ui&)>;

using FlowCommands = testing::SimBusTest;

// A host clock stopped at `secs`.
UnixSeconds at(std::uint64_t secs) {
  // The lambda captures the value, so every read of this clock returns the same second.
  return [secs] { return secs; };
}

// One row per command form: the request code the simulator must receive, how to run the command,
// the payload expected on the wire, and the two lines the user can see.
struct Case {
  const char* name;
  std::uint8_t code;
  Command command;
  std::vector<std::uint8_t> payload;  // of the command frame
  // Printed alone, with a false result, when no running board is on the bus.
  std::string no_board;
  std::string applied;  // for board 3-2
};

std::vector<Case> cases() {
  const auto& o = kQuick;
  // Payloads are big-endian. 1700000000 becomes 0x6553F100 padded to eight bytes, 1500 ms becomes
  // 0x05DC, 250 ms becomes 0x00FA, and a value of zero becomes two zero bytes.
  return {
      {"set_time",
       type::kWallTime,
       [&](const auto& c, const auto& s, auto& u) { return set_time(c, s, u, at(1700000000), o); },
       {0x00, 0x00, 0x00, 0x00, 0x65, 0x53, 0xF1, 0x00},
       "No running Orvel on the bus. --set-time talks to flashed boards; a board in its bootloader has no "
       "clock "
       "to set.",
       "3-2: time set — the board stamps from unix 1700000000 now (source=host)."},
      {"announce",
       type::kAnnounce,
       [&](const auto& c, const auto& s, auto& u) { return announce(c, s, u, o); },
       {},
       "No running Orvel on the bus. --announce talks to flashed boards; a board in its bootloader has "
       "nothing "
       "to announce.",
       "3-2: announce sent. The board logs [ANNOUNCE] sent dst=… reason=host and the usual BLE_TX_PKT lines "
       "on "
       "its debug port (if00); read those to see which carriers took it."},
      {"set_tx_spacing",
       type::kTxSpacing,
       [&](const auto& c, const auto& s, auto& u) { return set_tx_spacing(c, s, u, 1500, o); },
       {0x05, 0xDC},
       "No running Orvel on the bus. --set-tx-spacing talks to flashed boards; a board in its bootloader has "
       "no "
       "transmit path to space.",
       "3-2: transmit spacing set to 1500 ms. The board logs [LORA_TX_SPACING] intended_ms=… waited_ms=… "
       "gap_ms=… on its debug port (if00) at every key-up; gap_ms is the gap that was actually on the air. "
       "Not "
       "persisted: a reset returns it to the default."},
      {"set_tx_spacing 0",
       type::kTxSpacing,
       [&](const auto& c, const auto& s, auto& u) { return set_tx_spacing(c, s, u, 0, o); },
       {0x00, 0x00},
       "No running Orvel on the bus. --set-tx-spacing talks to flashed boards; a board in its bootloader has "
       "no "
       "transmit path to space.",
       "3-2: transmit spacing back to the compiled default — the board imposes no gap and transmits as it "
       "does "
       "out of the box."},
      {"set_ble_tx_gap",
       type::kBleTxGap,
       [&](const auto& c, const auto& s, auto& u) { return set_ble_tx_gap(c, s, u, 250, o); },
       {0x00, 0xFA},
       "No running Orvel on the bus. --set-ble-tx-gap talks to flashed boards; a board in its bootloader has "
       "no "
       "Bluetooth links to pace.",
       "3-2: BLE transmit gap set to 250 ms (compiled default: 100 ms). The board logs [BLE ] tx_gap_ms=250 "
       "now "
       "and BLE_TX_GAP conn=… waited_ms=… on its debug port (if00) for every packet it defers. Not "
       "persisted: a "
       "reset restores the default."},
      {"set_ble_tx_gap 0",
       type::kBleTxGap,
       [&](const auto& c, const auto& s, auto& u) { return set_ble_tx_gap(c, s, u, 0, o); },
       {0x00, 0x00},
       "No running Orvel on the bus. --set-ble-tx-gap talks to flashed boards; a board in its bootloader has "
       "no "
       "Bluetooth links to pace.",
       "3-2: BLE transmit gap disabled — the board imposes no gap between packets on a connection until a "
       "reset "
       "restores the 100 ms default."},
      {"store_storm",
       type::kStoreStorm,
       [&](const auto& c, const auto& s, auto& u) {
         // Count goes first, then record size, each in two bytes: 20 is 0x0014 and 304 is 0x0130.
         return store_storm(c, s, u, {.count = 20, .bytes = 304}, o);
       },
       {0x00, 0x14, 0x01, 0x30},
       "No running Orvel on the bus. --store-storm talks to flashed boards; a board in its bootloader has no "
       "store mounted.",
       "3-2: storm accepted — 20 records of 304 B are being appended now. The board logs STORE storm "
       "records=… "
       "appended=… and one STORE op_fail line per flash operation the SoftDevice refused, on its debug port "
       "(if00). The records are tagged as synthetic; nothing is persisted as configuration."},
      {"set_pn_config",
       type::kPnConfig,
       [&](const auto& c, const auto& s, auto& u) { return set_pn_config(c, s, u, 0xFF, 3, o); },
       {0xFF, 0x03},
       "No running Orvel on the bus. --stamp-cost/--peering-cost talk to flashed boards; a board in its "
       "bootloader has no config page owner.",
       "3-2: persisted. Takes effect at the next reset; the boot PN_CONFIG line on the debug port (if00) "
       "proves what came up."},
  };
}

// The payload of the last frame of type `code` the simulator received.
std::vector<std::uint8_t> last_payload(const SimFirmware& sim, std::uint8_t code) {
  // Every payload of that type, in arrival order. The last one belongs to the command just run,
  // since several rows share a code and one simulator.
  const auto frames = testing::payloads(sim, code);
  // A marker that no row expects. An empty vector would wrongly match announce, whose expected
  // payload is empty.
  if (frames.empty()) return {0xEE};  // none
  return frames.back();
}

// Every command for running boards, each form of it, with the one line it says
// when no running board is on the bus.
struct NoBoardCase {
  std::string name;
  Command command;
  std::string line;
};

std::vector<NoBoardCase> no_board_cases() {
  std::vector<NoBoardCase> rows;
  // cases() returns a fresh vector, so its commands and no-board lines can be moved out.
  for (auto& c : cases()) rows.push_back({c.name, std::move(c.command), std::move(c.no_board)});
  const auto named = [](std::string_view text) {
    // A name that fails to parse fails the test but still yields a row, carrying a default name.
    auto parsed = settings::name::parse_name(text);
    EXPECT_TRUE(parsed) << text;
    return settings::name::NameAction{
        settings::name::NameAction::Set{parsed.value_or(settings::name::NodeName{})}};
  };
  const std::string media =
      "No running Orvel on the bus. --set-media talks to flashed boards; a board in its bootloader has no carriers to configure.";
  const std::string position =
      "No running Orvel on the bus. --set-position and --clear-position talk to flashed boards; a board in its bootloader has no position to configure.";
  const std::string node_name =
      "No running Orvel on the bus. --set-name talks to flashed boards; a board in its bootloader has no name to configure.";
  // Each request is copied into the returned command, which is stored in a row and runs after this
  // helper has returned.
  const auto media_request = [&](settings::media::MediaRequest request) {
    return [request](const auto& c, const auto& s, auto& u) { return set_media(c, s, u, request, kQuick); };
  };
  const auto position_request = [&](settings::position::PositionRequest request) {
    return [request](const auto& c, const auto& s, auto& u) {
      return set_fixed_position(c, s, u, request, kQuick);
    };
  };
  const auto name_action = [&](settings::name::NameAction action) {
    return [action](const auto& c, const auto& s, auto& u) { return set_name(c, s, u, action, kQuick); };
  };
  // Rows of the same family share one line: both media forms, both position forms, and all three
  // name actions.
  rows.push_back({"set_media read back", media_request(settings::media::MediaRequest::read_back()), media});
  rows.push_back({"set_media",
                  media_request(settings::media::MediaRequest::set({.lora = true, .ble = std::nullopt})),
                  media});
  rows.push_back({"set_fixed_position",
                  position_request(settings::position::PositionRequest::set(settings::position::FixedPosition{
                      .altitude = std::nullopt, .latitude = 52'520'000, .longitude = 13'400'000})),
                  position});
  rows.push_back(
      {"clear position", position_request(settings::position::PositionRequest::clear()), position});
  rows.push_back({"set_name", name_action(named("Bench 4")), node_name});
  rows.push_back({"clear name", name_action(settings::name::NameAction{settings::name::NameAction::Clear{}}),
                  node_name});
  rows.push_back({"read name",
                  name_action(settings::name::NameAction{settings::name::NameAction::ReadBack{}}),
                  node_name});
  rows.push_back(
      {"set_mgmt read back",
       [](const auto& c, const auto& s, auto& u) {
         return set_mgmt(c, s, u, settings::mgmt::MgmtRequest::read_back(), kQuick);
       },
       "No running Orvel on the bus. --management-identity talks to flashed boards; a board in its bootloader has no allow-list to configure."});
  rows.push_back(
      {"set_tx_power",
       [](const auto& c, const auto& s, auto& u) { return set_tx_power(c, s, u, 10, kQuick); },
       "No running Orvel on the bus. --set-tx-power talks to flashed boards; a board in its bootloader has no radio to configure."});
  rows.push_back(
      {"set_telemetry",
       [](const auto& c, const auto& s, auto& u) {
         return set_telemetry(
             c, s, u, settings::telemetry::TelemetryPlan{settings::telemetry::TelemetryPlan::Off{}}, kQuick);
       },
       "No running Orvel on the bus. --set-telemetry talks to flashed boards; a board in its bootloader has no telemetry to configure."});
  return rows;
}

// On an empty bus and on one whose only board is in its bootloader.
TEST_F(FlowCommands, NoRunningBoardSaysOneLineAndFails) {
  // A fresh bus per pass, so only the second pass holds a bootloader.
  for (const bool bootloader : {false, true}) {
    SimBus bus;
    if (bootloader) bus.bootloader_board();
    for (const auto& c : no_board_cases()) {
      SCOPED_TRACE(fmt::format("{}{}", c.name, bootloader ? ", a bootloader on the bus" : ""));
      ScriptedUi ui;
      auto result = c.command(catalogue_, bus.sysfs(), ui);
      ASSERT_TRUE(result) << result.error().message();
      // Not an error: the command completes, returns false and prints exactly its one line.
      EXPECT_FALSE(*result);
      EXPECT_THAT(ui.lines(), ElementsAre(c.line));
    }
  }
}

TEST_F(FlowCommands, OneBoardAppliesEachCommandWithItsLineAndFrame) {
  // One simulated board is used for every row, so answers and capabilities are reset per row
  // below.
  SimFirmware& sim = bus_.board("3-2", 0);
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // Only this row's code is listed as supported, and the board acks it.
    sim.answer_capabilities({c.code});
    sim.on(c.code, SimFirmware::Ack{});
    ScriptedUi ui;
    auto result = c.command(catalogue_, bus_.sysfs(), ui);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(*result);
    EXPECT_THAT(ui.lines(), ElementsAre(c.applied));
    // Checks the bytes that reached the board, not just the line the user saw.
    EXPECT_EQ(last_payload(sim, c.code), c.payload);
  }
}

TEST_F(FlowCommands, TwoBoardsInByteOrderTheFirstRefusingTheSecondApplying) {
  SimFirmware& second = bus_.board("3-2", 0);
  // 3-10 sorts before 3-2 byte by byte ('1' is less than '2'), so it is handled first even though
  // it was added second.
  SimFirmware& first = bus_.board("3-10", 1);
  first.answer_capabilities({type::kStoreStorm});
  // Refuse{4} is rendered as the "busy" wording below.
  first.on(type::kStoreStorm, SimFirmware::Refuse{4});
  second.answer_capabilities({type::kStoreStorm});
  second.on(type::kStoreStorm, SimFirmware::Ack{});
  auto result = store_storm(catalogue_, bus_.sysfs(), ui_, {.count = 1, .bytes = 0}, kQuick);
  ASSERT_TRUE(result) << result.error().message();
  // One refusal makes the whole run false, even though the second board applied the storm.
  EXPECT_FALSE(*result);
  EXPECT_THAT(
      ui_.lines(),
      ElementsAre("3-10: the board refused the storm — the firmware is busy. A busy board is either still "
                  "running the previous storm or has no store mounted this boot; its STORE mount line on "
                  "if00 says which.",
                  "3-2: storm accepted — 1 records of 0 B are being appended now. The board logs STORE "
                  "storm records=… appended=… and one STORE op_fail line per flash operation the "
                  "SoftDevice refused, on its debug port (if00). The records are tagged as synthetic; "
                  "nothing is persisted as configuration."));
}

TEST_F(FlowCommands, EveryOutcomeOfSetTimeHasItsLineAndOnlyAppliedSucceeds) {
  struct OutcomeCase {
    const char* name;
    std::vector<std::uint8_t> listed;
    SimFirmware::Answer answer;
    std::string line;
    bool sent;  // whether the wall-time frame went out
  };
  const OutcomeCase outcomes[] = {
      {"refused, unnamed reason",
       {type::kWallTime},
       SimFirmware::Refuse{0},
       "3-2: the board refused the time — an unnamed reason.",
       true},
      {"no reply",
       {type::kWallTime},
       SimFirmware::Silent{},
       "3-2: the board did not answer the wall-time frame.",
       true},
      {"unsupported",
       {type::kAnnounce},
       SimFirmware::Ack{},
       "3-2: this firmware speaks the envelope but does not accept the wall-time frame.",
       false},
  };
  for (const auto& c : outcomes) {
    SCOPED_TRACE(c.name);
    // A fresh bus per case, so frame counts start at zero.
    SimBus bus;
    SimFirmware& sim = bus.board("3-2", 0);
    sim.answer_capabilities(c.listed);
    sim.on(type::kWallTime, c.answer);
    ScriptedUi ui;
    auto result = set_time(catalogue_, bus.sysfs(), ui, at(42), kQuick);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(*result);
    EXPECT_THAT(ui.lines(), ElementsAre(c.line));
    // In the unsupported case the probe lists only announce, so set_time stops before sending any
    // wall-time frame.
    EXPECT_EQ(sim.count(type::kWallTime) > 0, c.sent);
  }
}

// A board whose answer to the first wall-time frame was lost is told the time
// of the attempt it answers, and the line says that time.
TEST_F(FlowCommands, EachWallTimeAttemptCarriesTheTimeItIsSentAt) {
  SimFirmware& sim = bus_.board("3-2", 0);
  sim.answer_capabilities({type::kWallTime});
  // The first wall-time frame goes unanswered and the next one is acked.
  sim.on(type::kWallTime, SimFirmware::Rule(SimFirmware::Ack{}).after_ignoring(1));
  std::uint64_t clock = 1700000000;
  // The host clock moves on by the length of a reply window between reads.
  auto result =
      set_time(catalogue_, bus_.sysfs(), ui_, [&] { return std::exchange(clock, clock + 4); }, kQuick);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(*result);
  EXPECT_THAT(testing::payloads(sim, type::kWallTime),
              ElementsAre(testing::Bytes{0x00, 0x00, 0x00, 0x00, 0x65, 0x53, 0xF1, 0x00},    // 1700000000
                          testing::Bytes{0x00, 0x00, 0x00, 0x00, 0x65, 0x53, 0xF1, 0x04}));  // 1700000004
  // The line reports the time of the attempt that was acknowledged, not the first one.
  EXPECT_THAT(ui_.lines(),
              ElementsAre("3-2: time set — the board stamps from unix 1700000004 now (source=host)."));
}

TEST_F(FlowCommands, AnUnansweredProbeSendsNoCommandAndExplains) {
  // No capabilities are set, so the capability probe goes unanswered.
  SimFirmware& sim = bus_.board("3-2", 0);
  auto result = announce(catalogue_, bus_.sysfs(), ui_, kQuick);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(*result);
  EXPECT_THAT(ui_.lines(),
              ElementsAre("3-2: the board did not answer the capability probe, so no announce was "
                          "requested. " +
                          kExplanation));
  // The probe is sent twice before the command gives up. The announce itself never goes out.
  EXPECT_EQ(sim.count(type::kCapabilityQuery), 2u);
  EXPECT_EQ(sim.count(type::kAnnounce), 0u);
}

TEST_F(FlowCommands, TheCostsSayWhyNothingWasSentToABoardThatCannotTakeThem) {
  struct OutcomeCase {
    const char* name;
    std::optional<std::vector<std::uint8_t>> listed;  // none: the probe goes unanswered
    std::string line;
  };
  const OutcomeCase outcomes[] = {
      {"probe unanswered", std::nullopt,
       "3-2: the board did not answer the capability probe, so nothing was sent. " + kExplanation},
      {"unsupported",
       {{type::kAnnounce}},
       "3-2: this firmware speaks the envelope but carries no propagation node. Flash the current bundle "
       "first."},
  };
  for (const auto& c : outcomes) {
    SCOPED_TRACE(c.name);
    SimBus bus;
    SimFirmware& sim = bus.board("3-2", 0);
    // Leaving the capabilities unset is how the unanswered-probe case is made.
    if (c.listed) sim.answer_capabilities(*c.listed);
    ScriptedUi ui;
    // Costs of 7 and 0xFF. Their encoding is not checked here, because no frame may be sent.
    auto result = set_pn_config(catalogue_, bus.sysfs(), ui, 7, 0xFF, kQuick);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(*result);
    EXPECT_THAT(ui.lines(), ElementsAre(c.line));
    EXPECT_EQ(sim.count(type::kPnConfig), 0u);
  }
}

TEST_F(FlowCommands, ABoardWithoutAControlPortCostsItsLineAndTheResult) {
  SimFirmware& sim = bus_.board("3-10", 1);
  sim.answer_capabilities({type::kWallTime});
  sim.on(type::kWallTime, SimFirmware::Ack{});
  // 3-10 can take the time, while 3-2 is listed but never shows its transport port.
  bus_.board_without_port("3-2", 0);
  auto result = set_time(catalogue_, bus_.sysfs(), ui_, at(7), kQuick);
  ASSERT_TRUE(result) << result.error().message();
  // False because one board could not be reached, even though 3-10 set its time.
  EXPECT_FALSE(*result);
  // The board search speaks first, before any board is talked to.
  EXPECT_THAT(ui_.lines(), ElementsAre("3-2: the transport port (if02) never appeared, so nothing was sent.",
                                       "3-10: time set — the board stamps from unix 7 now (source=host)."));
}

TEST_F(FlowCommands, OnlyUnreachableBoardsGiveNoNoBoardLine) {
  bus_.board_without_port("3-2", 0);
  // A listed running board without its port still counts as present. The only line is its port
  // message, never the no-board line.
  auto result = announce(catalogue_, bus_.sysfs(), ui_, kQuick);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(*result);
  EXPECT_THAT(ui_.lines(),
              ElementsAre("3-2: the transport port (if02) never appeared, so nothing was sent."));
}

TEST_F(FlowCommands, APortThatCannotBeOpenedCostsItsLineAndTheNextStillRuns) {
  SimFirmware& later = bus_.board("3-2", 0);
  later.answer_capabilities({type::kAnnounce});
  later.on(type::kAnnounce, SimFirmware::Ack{});
  bus_.board("3-10", 1);
  // After this removal sysfs still lists the port, but opening it fails with the operating
  // system's error.
  fs::remove(bus_.dev() / "ttyACM3");  // listed, but its node is gone
  auto result = announce(catalogue_, bus_.sysfs(), ui_, kQuick);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(*result);
  // Two lines only: the failure for 3-10, then 3-2 handled as usual.
  ASSERT_EQ(ui_.lines().size(), 2u);
  EXPECT_THAT(ui_.lines()[0], ::testing::StartsWith("3-10: the transport port could not be used ("));
  // The operating system's message and error number are carried into the line as they are.
  EXPECT_THAT(ui_.lines()[0], ::testing::EndsWith("No such file or directory (os error 2))"));
  EXPECT_THAT(ui_.lines()[1], ::testing::StartsWith("3-2: announce sent."));
}

TEST_F(FlowCommands, AnUnreadableDeviceListIsTheCommandsError) {
  // Paths that do not exist, so reading the device list fails.
  const bus::usb::Sysfs sysfs(bus_.dir() / "nowhere", bus_.dir() / "dev");
  auto result = set_time(catalogue_, sysfs, ui_, at(1), kQuick);
  ASSERT_FALSE(result);
  // An unreadable list is an error result rather than a false one, and nothing is written to the
  // UI.
  EXPECT_THAT(ui_.lines(), IsEmpty());
}

}  // namespace
}  // namespace vexload::control
