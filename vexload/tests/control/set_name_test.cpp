// --set-name / --clear-name against simulated boards: the name step and the
// identity step on each board, and the runner they share with the other
// board commands.

#include "control/set_name.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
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
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kQuick;
using testing::payloads;
using testing::SimBus;
using testing::SimFirmware;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;

const std::string kExplanation{control::kNoEnvelopeExplanation};

// A node name report: flags (bit 0 custom, bit 1 Bluetooth stale), then each
// name behind its length byte.
SimFirmware::Report name_report(std::uint8_t flags, std::string_view mesh, std::string_view ble) {
  // The length bytes are each name's size cast to one byte, and the names follow as raw
  // characters.
  Bytes payload{flags, static_cast<std::uint8_t>(mesh.size())};
  payload.insert(payload.end(), mesh.begin(), mesh.end());
  payload.push_back(static_cast<std::uint8_t>(ble.size()));
  payload.insert(payload.end(), ble.begin(), ble.end());
  return {type::kNodeNameReport, payload};
}

// An identity report: flags (bit 0 probe hash present, bit 1 LXMF hash
// present), the identity hash 00 11 … ff, the probe hash ab × 16 and the LXMF
// hash 01 02 … 10; absent hashes are sent as zeros.
SimFirmware::Report identity_report(bool probe, bool lxmf) {
  // Bit 0 is the probe flag and bit 1 the LXMF flag. The identity hash bytes are i * 0x11 for i
  // from 0 to 15, giving 00 11 … ff. kIdentityBare prints "none" for absent hashes, so the flags,
  // not the zero bytes, decide what is shown.
  Bytes payload{static_cast<std::uint8_t>((probe ? 0x01 : 0) | (lxmf ? 0x02 : 0))};
  for (unsigned i = 0; i < 16; ++i) payload.push_back(static_cast<std::uint8_t>(i * 0x11));
  for (unsigned i = 0; i < 16; ++i) payload.push_back(probe ? 0xAB : 0x00);
  for (unsigned i = 0; i < 16; ++i) payload.push_back(lxmf ? static_cast<std::uint8_t>(i + 1) : 0x00);
  return {type::kIdentityReport, payload};
}

constexpr std::string_view kIdentityFull =
    "3-2: identity=00112233445566778899aabbccddeeff probe=abababababababababababababababab "
    "lxmf=0102030405060708090a0b0c0d0e0f10.";
constexpr std::string_view kIdentityBare =
    "3-2: identity=00112233445566778899aabbccddeeff probe=none lxmf=none.";
constexpr std::string_view kIdentitySilent = "3-2: the board did not answer about its identity hashes.";

settings::name::NameAction set(std::string_view text) {
  // A text that fails to parse fails the test here, but still yields a Set with a default NodeName
  // so the case table can be built.
  auto parsed = settings::name::parse_name(text);
  EXPECT_TRUE(parsed) << text;
  return {settings::name::NameAction::Set{parsed.value_or(settings::name::NodeName{})}};
}
const settings::name::NameAction kClear{settings::name::NameAction::Clear{}};
const settings::name::NameAction kReadBack{settings::name::NameAction::ReadBack{}};

// The frame code of the name step for an action.
std::uint8_t name_code(const settings::name::NameAction& action) {
  // Read-back uses the name query. Set and clear both go out as the node name frame.
  return std::holds_alternative<settings::name::NameAction::ReadBack>(action.kind) ? type::kNodeNameQuery
                                                                                   : type::kNodeName;
}

using RunningBoards = testing::SimBusTest;
using FlowName = testing::SimBusTest;

TEST_F(FlowName, EveryResultOfBothStepsOnOneBoard) {
  struct Case {
    const char* name;
    settings::name::NameAction action;
    std::optional<Bytes> listed;  // nothing: the probe goes unanswered
    SimFirmware::Answer name_answer;
    SimFirmware::Answer identity_answer;
    std::vector<std::string> lines;
    bool result;
    std::optional<Bytes> sent;  // the name step's frame payload; nothing when none may go out
  };
  const Bytes all{type::kNodeName, type::kNodeNameQuery, type::kIdentityQuery};
  const Bytes greenhouse{0x01, 'G', 'r', 'e', 'e', 'n', 'h', 'o', 'u', 's',
                         'e',  ' ', 'r', 'e', 'l', 'a', 'y', ' ', '7'};
  // A set payload is 0x01 followed by the raw name, and a clear is 0x00 alone. Flag 0x02 means
  // Bluetooth still shows an earlier name. The name after a reset is cut to 11 bytes, so "Bench 4
  // north" (13 bytes) becomes "Bench 4 nor". A report naming anything other than the name that was
  // set counts as no answer. Refusal 4 reads as "still coming up". An identity refusal 5 prints
  // the same line as silence. The identity step runs and prints whatever the name step did.
  const Case cases[] = {
      {"set a name too long for Bluetooth",
       set("Greenhouse relay 7"),
       all,
       name_report(0x01, "Greenhouse relay 7", "Greenhouse"),
       identity_report(true, true),
       {"3-2: name set — mesh=Greenhouse relay 7 ble=Greenhouse src=flash. It survives resets; the board's "
        "own "
        "[NAME ] line on if00 says the same. Bluetooth shows Greenhouse rather than Greenhouse relay 7: a "
        "BLE "
        "device name may be at most 11 bytes, so the name is shortened there and left whole on the mesh.",
        std::string(kIdentityFull)},
       true,
       greenhouse},
      {"set while Bluetooth still advertises the boot name",
       set("Bench 4 north"),
       all,
       name_report(0x03, "Bench 4 north", "OV-1a2b3c4d"),
       identity_report(true, false),
       {"3-2: name set — mesh=Bench 4 north ble=OV-1a2b3c4d src=flash. It survives resets; the board's own "
        "[NAME ] line on if00 says the same. Bluetooth still advertises OV-1a2b3c4d: the advertisement is "
        "built "
        "once at boot and cannot be rebuilt while the radio is up. Reset the board and it will show Bench 4 "
        "nor "
        "— the mesh name is already in force.",
        "3-2: identity=00112233445566778899aabbccddeeff probe=abababababababababababababababab lxmf=none."},
       true,
       Bytes{0x01, 'B', 'e', 'n', 'c', 'h', ' ', '4', ' ', 'n', 'o', 'r', 't', 'h'}},
      {"clear while Bluetooth still advertises the old name",
       kClear,
       all,
       name_report(0x02, "Orvel-1a2b3c4d", "Bench 4"),
       identity_report(false, false),
       {"3-2: name cleared — mesh=Orvel-1a2b3c4d ble=Bench 4 src=derived. The board is back to the names "
        "derived from its identity. Bluetooth still advertises Bench 4: the advertisement is built once at "
        "boot "
        "and cannot be rebuilt while the radio is up. Reset the board and it will show its derived name — "
        "the "
        "mesh name is already in force.",
        std::string(kIdentityBare)},
       true,
       Bytes{0x00}},
      {"read back derived names",
       kReadBack,
       all,
       name_report(0x00, "Orvel-1a2b3c4d", "OV-1a2b3c4d"),
       identity_report(false, false),
       {"3-2: mesh=Orvel-1a2b3c4d ble=OV-1a2b3c4d src=derived.", std::string(kIdentityBare)},
       true,
       Bytes{}},
      {"firmware without a name still tells its identity",
       set("Bench 4"),
       all,
       SimFirmware::Refuse{5},
       identity_report(true, true),
       {"3-2: this board's firmware carries no node name — the name was refused, not stored. Neither "
        "retrying "
        "nor rebooting helps; only firmware that honours it does. The board stays on its derived Orvel-/OV- "
        "names.",
        std::string(kIdentityFull)},
       false,
       Bytes{0x01, 'B', 'e', 'n', 'c', 'h', ' ', '4'}},
      {"still coming up",
       kReadBack,
       all,
       SimFirmware::Refuse{4},
       SimFirmware::Refuse{4},
       {"3-2: the board is still coming up and cannot say what it is called yet. Nothing was written; run "
        "the "
        "command again in a second.",
        "3-2: the board cannot state its identity hashes yet; run the command again in a second."},
       false,
       Bytes{}},
      {"refused for another reason",
       set("Bench 4"),
       all,
       SimFirmware::Refuse{3},
       SimFirmware::Refuse{5},
       {"3-2: the board refused the name — the firmware refused the value.", std::string(kIdentitySilent)},
       false,
       Bytes{0x01, 'B', 'e', 'n', 'c', 'h', ' ', '4'}},
      {"no reply, and no identity query in the firmware",
       kClear,
       Bytes{type::kNodeName},
       SimFirmware::Silent{},
       identity_report(true, true),
       {"3-2: the board did not answer about its name, so it is still called whatever it was.",
        "3-2: this firmware does not report its identity hashes; flash the current bundle to read them here, "
        "or "
        "read the [IDENTITY] line on the debug port."},
       false,
       Bytes{0x00}},
      {"a report still showing the old name is no answer to a set",
       set("Bench 4"),
       all,
       name_report(0x01, "Bench 3", "Bench 3"),
       identity_report(false, false),
       {"3-2: the board did not answer about its name, so it is still called whatever it was.",
        std::string(kIdentityBare)},
       false,
       Bytes{0x01, 'B', 'e', 'n', 'c', 'h', ' ', '4'}},
      {"an acknowledgement is no answer either",
       kReadBack,
       all,
       SimFirmware::Ack{},
       SimFirmware::Silent{},
       {"3-2: the board did not answer about its name, so it is still called whatever it was.",
        std::string(kIdentitySilent)},
       false,
       Bytes{}},
      {"unsupported",
       set("Bench 4"),
       Bytes{type::kIdentityQuery},
       name_report(0x01, "Bench 4", "Bench 4"),
       identity_report(false, false),
       {"3-2: this firmware speaks the envelope but has no settable name. Flash the current bundle first.",
        std::string(kIdentityBare)},
       false,
       std::nullopt},
      {"probe unanswered",
       set("Bench 4"),
       std::nullopt,
       name_report(0x01, "Bench 4", "Bench 4"),
       identity_report(false, false),
       {"3-2: the board did not answer the capability probe, so its name was left alone. " + kExplanation,
        std::string(kIdentitySilent)},
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBus bus;
    SimFirmware& sim = bus.board("3-2", 0);
    if (c.listed) sim.answer_capabilities(*c.listed);
    // Only the frame code the action uses gets the name answer.
    sim.on(name_code(c.action), c.name_answer);
    sim.on(type::kIdentityQuery, c.identity_answer);

    testing::ScriptedUi ui;
    auto result = set_name(catalogue_, bus.sysfs(), ui, c.action, kQuick);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, c.result);
    // All lines are compared in order: the name step's line, then the identity step's line.
    EXPECT_EQ(ui.lines(), c.lines);
    // Payloads are taken under the same code the action sends on. For a read-back that is the
    // query, which carries an empty payload.
    const auto sent = payloads(sim, name_code(c.action));
    if (c.sent) {
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent.front(), *c.sent);
    } else {
      EXPECT_THAT(sent, IsEmpty());
    }
  }
}

// 3-10 comes first in bus order. Its refused name and its identity line come out, then both of
// 3-2's lines, so one board's failure neither stops the next nor lets the run succeed.
TEST_F(RunningBoards, NameOnTwoBoardsInBusOrderOneFailingFailsTheRun) {
  SimFirmware& second = bus_.board("3-2", 0);
  SimFirmware& first = bus_.board("3-10", 1);
  first.answer_capabilities({type::kNodeName, type::kIdentityQuery});
  first.on(type::kNodeName, SimFirmware::Refuse{5});
  first.on(type::kIdentityQuery, identity_report(false, false));
  second.answer_capabilities({type::kNodeName, type::kIdentityQuery});
  second.on(type::kNodeName, name_report(0x01, "Bench 4", "Bench 4"));
  second.on(type::kIdentityQuery, identity_report(false, false));
  auto result = set_name(catalogue_, bus_.sysfs(), ui_, set("Bench 4"), kQuick);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(*result);
  ASSERT_EQ(ui_.lines().size(), 4u);
  EXPECT_THAT(ui_.lines()[0], StartsWith("3-10: this board's firmware carries no node name"));
  EXPECT_EQ(ui_.lines()[1], "3-10: identity=00112233445566778899aabbccddeeff probe=none lxmf=none.");
  EXPECT_EQ(ui_.lines()[2],
            "3-2: name set — mesh=Bench 4 ble=Bench 4 src=flash. It survives resets; the board's own [NAME ] "
            "line on if00 says the same.");
  EXPECT_EQ(ui_.lines()[3], kIdentityBare);
}

TEST_F(RunningBoards, NameOnTwoBoardsBothSetSucceeds) {
  for (auto [label, index] : {std::pair{"3-2", 0u}, std::pair{"3-10", 1u}}) {
    SimFirmware& sim = bus_.board(label, index);
    sim.answer_capabilities({type::kNodeName, type::kIdentityQuery});
    sim.on(type::kNodeName, name_report(0x01, "Bench 4", "Bench 4"));
    sim.on(type::kIdentityQuery, identity_report(false, false));
  }
  auto result = set_name(catalogue_, bus_.sysfs(), ui_, set("Bench 4"), kQuick);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(*result);
  // Two lines per board: each board's name line, then its identity line.
  EXPECT_EQ(ui_.lines().size(), 4u);
}

// The runner every structured command uses. A board's lines are held until it
// is known whether it took the command: a board that did not, or whose port
// failed, shows them as error lines, which --quiet does not silence.
TEST_F(RunningBoards, RunnerReportsAStepsPortErrorAndGoesOn) {
  bus_.board("3-2", 0);
  bus_.board("3-10", 1);
  bus_.board("3-20", 2);
  std::filesystem::remove(bus_.dev() / "ttyACM5");  // 3-20 is listed, but its node is gone
  std::vector<std::string> stepped;
  // "no board" is the text the runner is given for when it finds no board.
  auto result = run_on_boards(
      catalogue_, bus_.sysfs(), ui_, kQuick, "no board",
      [&](const bus::ReachableBoard& b, control::Port&, ui::Ui& ui) -> std::expected<bool, sys::Error> {
        stepped.push_back(b.name);
        ui.say(b.name + ": asked");
        if (b.name == "3-10") return std::unexpected(sys::other("the line went dead"));
        return true;
      });
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(*result);
  // 3-20 is never stepped: its port cannot be opened, so the runner reports it without calling the
  // step.
  EXPECT_THAT(stepped, ElementsAre("3-10", "3-2"));
  ASSERT_EQ(ui_.lines().size(), 4u);
  EXPECT_EQ(ui_.lines()[0], "3-10: asked");
  EXPECT_EQ(ui_.lines()[1], "3-10: the transport port could not be used (the line went dead)");
  EXPECT_EQ(ui_.lines()[2], "3-2: asked");
  EXPECT_THAT(ui_.lines()[3], StartsWith("3-20: the transport port could not be used ("));
  // 3-10's own "asked" line becomes an error line because its step failed, while 3-2's line does
  // not.
  EXPECT_THAT(ui_.errors(), ElementsAre(ui_.lines()[0], ui_.lines()[1], ui_.lines()[3]));
}

TEST_F(RunningBoards, RunnerSucceedsOnlyWhenEveryStepDoes) {
  bus_.board("3-2", 0);
  // A step that returns false without an error still turns its board's held line into an error
  // line.
  for (const bool step_result : {true, false}) {
    SCOPED_TRACE(step_result);
    testing::ScriptedUi ui;
    auto result = run_on_boards(
        catalogue_, bus_.sysfs(), ui, kQuick, "no board",
        [&](const bus::ReachableBoard&, control::Port&, ui::Ui& board_ui) -> std::expected<bool, sys::Error> {
          board_ui.say("3-2: answered");
          return step_result;
        });
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, step_result);
    EXPECT_THAT(ui.lines(), ElementsAre("3-2: answered"));
    EXPECT_EQ(ui.errors().size(), step_result ? 0u : 1u);
  }
}

// A board whose port never appears gets its own line, the "no board" text is not shown, and the
// run fails.
TEST_F(RunningBoards, NameWithOnlyUnreachableBoardsSaysNoNoBoardLine) {
  bus_.board_without_port("3-2", 0);
  auto result = set_name(catalogue_, bus_.sysfs(), ui_, kReadBack, kQuick);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(*result);
  EXPECT_THAT(ui_.lines(),
              ElementsAre("3-2: the transport port (if02) never appeared, so nothing was sent."));
}

}  // namespace
}  // namespace vexload::control
