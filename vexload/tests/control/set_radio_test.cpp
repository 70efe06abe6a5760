// The radio of running boards against simulated firmware: the step after a
// flash (its questions, the envelope command and the older frame) and the
// one-shot transmit-power change.

#include "control/set_radio.hpp"
#include "control/set_tx_power.hpp"
#include "flash/radio_step.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bundle/catalogue.hpp"
#include "control/sentences.hpp"
#include "quillomer_core/envelope.hpp"
#include "quillomer_core/rnode.hpp"
#include "testing/scripted_ui.hpp"
#include "testing/sim_bus.hpp"
#include "testing/sim_firmware.hpp"
#include "ui/console.hpp"

namespace vexload::control {
namespace {

namespace type = quillomer_core::envelope::frame_type;
using quillomer_core::RadioConfig;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kQuick;
using testing::kQuickStep;
using testing::payloads;
using testing::ScriptedUi;
using testing::SimBus;
using testing::SimFirmware;
using Bytes = std::vector<std::uint8_t>;

// The default preset is the eu868 row. The question and the "no answer" cases rely on that.
const settings::radio::RadioSettings kEu868 = settings::radio::default_preset().settings;
const settings::radio::RadioSettings kUs915 = settings::radio::preset("us915")->settings;
const settings::radio::RadioSettings kAu915 = settings::radio::preset("au915")->settings;

// The eu868 row as the board is given it.
const Bytes kEu868Payload{
    0x33, 0xD2, 0xF3, 0xD8,  // frequency 869 463 000 Hz
    0x00, 0x01, 0xE8, 0x48,  // bandwidth 125 000 Hz
    0x08,                    // SF8
    0x05,                    // CR 4/5
    0x16,                    // 22 dBm
    0x00, 0x12,              // preamble 18 symbols
    0x01,                    // flag_a
    0x00,                    // flag_b
    0x00, 0x00,              // st_alock
    0x03, 0xE8,              // lt_alock 10.00 %
};

// The prompt starts with a newline, and the tests compare it in full against the first prompt.
const std::string kDefaultQuestion =
    "\nFlash default radio settings (eu868, ReticulumNet consensus: 869.463 MHz, SF8, BW125, CR4/5, 22 dBm)? "
    "[Y/n]";
// Shown in full after a "no" to the default question, and again after each rejected menu answer.
const std::string kMenu[] = {"  1) eu868 (ReticulumNet consensus)",
                             "  2) us915 (US community — see FCC note)", "  3) au915", "  4) custom"};

// The received older radio frames.
std::vector<Bytes> older_frames(const SimFirmware& sim) {
  // Envelope frames are skipped. A frame counts as an older radio frame only when its length is
  // exactly kLegacyFrameLen and it starts with the two 0xA4 bytes.
  std::vector<Bytes> out;
  for (const auto& frame : sim.received()) {
    if (frame.size() == quillomer_core::rnode::kLegacyFrameLen && frame[0] == 0xA4 && frame[1] == 0xA4) {
      out.push_back(frame);
    }
  }
  return out;
}

// Builds the frame that older_frames would keep. It can only match when 2 plus the payload size
// equals kLegacyFrameLen.
Bytes older_frame_of(const Bytes& payload) {
  Bytes frame{0xA4, 0xA4};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// ---- The questions ------------------------------------------------------------

TEST(RadioQuestions, AnswersPickTheSettings) {
  // Walks the interactive path. The default question comes first, then the menu after a no, then
  // the per-field entry for custom settings.
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> answers;  // nothing: no answer
    settings::radio::RadioSettings settings;
    std::vector<std::string> lines;
  };
  // The custom case changes only the spreading factor, so the expected settings are eu868 with sf
  // set to 9.
  settings::radio::RadioSettings sf9 = kEu868;
  sf9.sf = 9;
  const auto not_an_option = [](std::string_view answer) {
    return fmt::format("  \"{}\" is not one of the options; 1-4", answer);
  };
  std::vector<std::string> menu(std::begin(kMenu), std::end(kMenu));
  // Builds the expected lines as the menu once, then for each complaint the complaint followed by
  // the menu again. For example, two complaints give 4 + 1 + 4 + 1 + 4 = 14 lines.
  const auto menus = [&](std::vector<std::string> between) {
    std::vector<std::string> out = menu;
    for (const auto& line : between) {
      out.push_back(line);
      out.insert(out.end(), menu.begin(), menu.end());
    }
    return out;
  };
  // Notes on the cases: "nope" is not read as no and takes the default. " No " and "N" are read as
  // no, so answers are trimmed and case is ignored. "+2" is accepted as 2, while "2.0" and
  // out-of-range numbers are refused. In the custom case, "900" is refused and the frequency is
  // asked again, after which no answer, an empty answer and no answer again each keep the field's
  // default.
  const Case cases[] = {
      {"no answer takes eu868", {std::nullopt}, kEu868, {}},
      {"nope is not no", {"nope"}, kEu868, {}},
      {"y", {"y"}, kEu868, {}},
      {"an empty menu answer takes eu868", {" No ", std::nullopt}, kEu868, menus({})},
      {"+2 picks us915 and says its note",
       {"N", "+2"},
       kUs915,
       [&] {
         // An immediately invoked lambda, so that a const table entry can hold the menu plus one
         // extra line.
         auto lines = menus({});
         lines.emplace_back(settings::radio::kUs915Note);
         return lines;
       }()},
      {"every wrong menu answer shows the menu again",
       {"no", "0", "5", "-1", "abc", "2.0", "3"},
       kAu915,
       menus({not_an_option("0"), not_an_option("5"), not_an_option("-1"), not_an_option("abc"),
              not_an_option("2.0")})},
      {"custom: blanks keep the defaults, a bad value is asked again",
       {"n", "4", "900", std::nullopt, "", "9", std::nullopt, std::nullopt},
       sf9,
       [&] {
         auto lines = menus({});
         lines.emplace_back("  900 Hz is outside 150-960 MHz, which is what the SX1262 tunes");
         return lines;
       }()},
  };
  // A std::nullopt entry scripts no answer at all, which differs from answering an empty string.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUi ui;
    for (const auto& a : c.answers) {
      if (a) {
        ui.answer(*a);
      } else {
        ui.no_answer();
      }
    }
    auto decided = flash::decide_radio(ui, settings::radio::RadioPlan{settings::radio::RadioPlan::Ask{}});
    ASSERT_TRUE(decided) << decided.error().message();
    // Under an Ask plan every case here ends with settings chosen, never with the radio left
    // alone.
    ASSERT_TRUE(decided->has_value());
    EXPECT_EQ(**decided, c.settings);
    EXPECT_EQ(ui.lines(), c.lines);
    // No answer is left over, so the flow asked exactly as many questions as the case scripts.
    EXPECT_EQ(ui.pending(), 0u);
    ASSERT_FALSE(ui.prompts().empty());
    EXPECT_EQ(ui.prompts()[0], kDefaultQuestion);
  }
}

// The answers are: no, then custom, then a frequency and a bandwidth, then no answer for sf and cr
// so 8 and 5 stay, then -3 dBm. Each field prompt shows the eu868 value in brackets.
TEST(RadioQuestions, TheCustomEntryShowsEachFieldWithItsCurrentValue) {
  ScriptedUi ui;
  ui.answer("n").answer("4").answer("868100000").answer("250000").no_answer().no_answer().answer("-3");
  auto decided = flash::decide_radio(ui, settings::radio::RadioPlan{settings::radio::RadioPlan::Ask{}});
  ASSERT_TRUE(decided);
  EXPECT_EQ(**decided, (settings::radio::RadioSettings{868'100'000, 250'000, 8, 5, -3}));
  EXPECT_THAT(ui.prompts(), ElementsAre(kDefaultQuestion, "  preset [1]", "  frequency (Hz) [869463000]",
                                        "  bandwidth (Hz) [125000]", "  spreadingfactor [8]",
                                        "  codingrate [5]", "  txpower (dBm) [22]"));
}

// fail_when_exhausted turns any question into an error. A successful result with no prompts
// therefore proves that a command-line plan asks nothing.
TEST(RadioQuestions, PlansFromTheCommandLineAskNothing) {
  struct Case {
    const char* name;
    settings::radio::RadioPlan plan;
    std::optional<settings::radio::RadioSettings> settings;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"leave", {settings::radio::RadioPlan::Leave{}}, std::nullopt, {}},
      {"us915 says its note",
       {settings::radio::RadioPlan::Preset{*settings::radio::preset("us915")}},
       kUs915,
       {std::string(settings::radio::kUs915Note)}},
      {"custom", {settings::radio::RadioPlan::Custom{kAu915}}, kAu915, {}},
  };
  // Leave yields no settings. A preset still prints its note even though nothing is asked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUi ui;
    ui.fail_when_exhausted();
    auto decided = flash::decide_radio(ui, c.plan);
    ASSERT_TRUE(decided) << decided.error().message();
    EXPECT_EQ(*decided, c.settings);
    EXPECT_EQ(ui.lines(), c.lines);
    EXPECT_THAT(ui.prompts(), IsEmpty());
  }
}

// The console fails at the default question, at the menu, or at the first custom field. In each
// case the error comes back with its message unchanged.
TEST(RadioQuestions, AFailingConsoleEndsItWherever) {
  for (const std::size_t answered : {0u, 1u, 2u}) {
    SCOPED_TRACE(answered);
    ScriptedUi ui;
    const std::vector<std::string> before{"no", "4"};
    for (std::size_t i = 0; i < answered; ++i) ui.answer(before[i]);
    ui.fail("stdin: Input/output error (os error 5)");
    auto decided = flash::decide_radio(ui, settings::radio::RadioPlan{settings::radio::RadioPlan::Ask{}});
    ASSERT_FALSE(decided);
    EXPECT_EQ(decided.error().message(), "stdin: Input/output error (os error 5)");
  }
}

// ---- The step after a flash -----------------------------------------------------

class RadioStep : public testing::SimBusTest {
 protected:
  // Runs the step for the fixture's bus and console, using the label "board 1 (3-2)" and quick
  // step timings.
  std::expected<flash::RadioResult, flash::Error> step(const settings::radio::RadioPlan& plan,
                                                       std::string_view device = "3-2") {
    return flash::set_radio(ui_, bus_.sysfs(), plan, bus_.device(device), "board 1 (3-2)", kQuickStep);
  }

  // The first line the step prints names the stable path of the board's tty and the settings being
  // sent.
  std::string sending_line(const settings::radio::RadioSettings& settings) {
    const std::string path = bus_.sysfs().stable_tty_path("ttyACM1").string();
    return "board 1 (3-2): sending radio settings to " + path + " — " + settings.describe();
  }
};

// Shared by the refused, the silent and the older-frame-unanswered outcomes. None of them is an
// error of the step.
constexpr std::string_view kNotAcknowledged =
    "board 1 (3-2): the firmware flashed fine, but the board did not acknowledge the radio settings, so it "
    "is "
    "still on whatever it had stored — the compiled default on a board that never had any. Nothing is "
    "broken: "
    "re-run vexload, or set them from the host that binds the board.";

// A refusal or silence after the envelope command never falls back to the older frame. Only a
// missing capability, or an unanswered probe, sends it.
TEST_F(RadioStep, EachAnswerOfTheBoardHasItsStatusLineAndFrame) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> listed;  // nothing: the probe goes unanswered
    SimFirmware::Answer to_command;
    SimFirmware::Answer to_older;
    flash::RadioStatus status;
    std::string last_line;
    std::size_t commands;  // 0x01 frames expected
    bool older;            // whether the older frame went out
    // The probe's windows, and those of the command or the older frame.
    control::Schedule probe;
    control::Schedule command;
  };
  // A window the board answers in ends with the answer, so it is long: a
  // loaded machine's late answer still lands in it. A window nobody answers
  // in is waited out, so it is short; how often the request goes out then
  // does not depend on the machine.
  constexpr control::Schedule kAnswered{std::chrono::seconds(10), 2};
  // Used for the windows that go unanswered. The "no answer" case then expects exactly two command
  // frames.
  constexpr control::Schedule kWaitedOut = testing::kQuickTimings.command;
  const std::string persisted = "board 1 (3-2): radio settings written and persisted: " + kEu868.describe();
  // Refuse{8} still counts as persisted here, with a longer line. Refuse{3} and silence both end
  // in NotApplied. The older-frame answer in the refused case is Ack, which shows the fallback was
  // not tried.
  const Case cases[] = {
      {"applied",
       {{type::kRadioConfig}},
       SimFirmware::Ack{},
       SimFirmware::Silent{},
       flash::RadioStatus::Persisted,
       persisted,
       1,
       false,
       kAnswered,
       kAnswered},
      {"stored with the carrier off",
       {{type::kRadioConfig}},
       SimFirmware::Refuse{8},
       SimFirmware::Silent{},
       flash::RadioStatus::PersistedCarrierOff,
       persisted + ". The board booted with its LoRa carrier switched off (--media), so nothing is on the "
                   "air yet — it "
                   "comes up on these settings at the next reset.",
       1,
       false,
       kAnswered,
       kAnswered},
      {"refused",
       {{type::kRadioConfig}},
       SimFirmware::Refuse{3},
       SimFirmware::Ack{},
       flash::RadioStatus::NotApplied,
       std::string(kNotAcknowledged),
       1,
       false,
       kAnswered,
       kAnswered},
      {"no answer",
       {{type::kRadioConfig}},
       SimFirmware::Silent{},
       SimFirmware::Ack{},
       flash::RadioStatus::NotApplied,
       std::string(kNotAcknowledged),
       2,
       false,
       kAnswered,
       kWaitedOut},
      {"not listed: the older frame",
       {{type::kRadioQuery}},
       SimFirmware::Ack{},
       SimFirmware::Ack{},
       flash::RadioStatus::Persisted,
       persisted,
       0,
       true,
       kAnswered,
       kAnswered},
      {"probe unanswered: the older frame", std::nullopt, SimFirmware::Ack{}, SimFirmware::Ack{},
       flash::RadioStatus::Persisted, persisted, 0, true, kWaitedOut, kAnswered},
      {"older frame unanswered", std::nullopt, SimFirmware::Ack{}, SimFirmware::Silent{},
       flash::RadioStatus::NotApplied, std::string(kNotAcknowledged), 0, true, kWaitedOut, kWaitedOut},
  };
  // Each case builds its own bus, console and options, because the probe and command windows
  // differ per case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBus bus;
    SimFirmware& sim = bus.board("3-2", 0);
    // A std::nullopt list skips answer_capabilities, so the probe gets no reply.
    if (c.listed) sim.answer_capabilities(*c.listed);
    sim.on(type::kRadioConfig, c.to_command);
    sim.on_older_radio_frame(c.to_older);
    ScriptedUi ui;
    flash::StepOptions options = kQuickStep;
    options.timings.probe = c.probe;
    options.timings.command = c.command;
    // A Custom plan asks nothing, so the printed lines are only the step's own.
    auto result = flash::set_radio(ui, bus.sysfs(), {settings::radio::RadioPlan::Custom{kEu868}},
                                   bus.device("3-2"), "board 1 (3-2)", options);
    ASSERT_TRUE(result) << result.error().message();
    // The result carries the settings even when the board did not take them, so the caller knows
    // what was tried.
    EXPECT_EQ(*result, (flash::RadioResult{kEu868, c.status}));
    const std::string path = bus.sysfs().stable_tty_path("ttyACM1").string();
    EXPECT_THAT(ui.lines(),
                ElementsAre("board 1 (3-2): sending radio settings to " + path + " — " + kEu868.describe(),
                            c.last_line));
    // Every command frame is checked against the same bytes, so a resend must repeat the payload
    // exactly.
    const auto sent = payloads(sim, type::kRadioConfig);
    EXPECT_EQ(sent.size(), c.commands);
    for (const auto& payload : sent) EXPECT_EQ(payload, kEu868Payload);
    if (c.older) {
      // Contains rather than an exact match, since the older frame may go out more than once.
      EXPECT_THAT(older_frames(sim), ::testing::Contains(older_frame_of(kEu868Payload)));
    } else {
      EXPECT_THAT(older_frames(sim), IsEmpty());
    }
  }
}

// Leave prints nothing and sends nothing, not even the probe.
TEST_F(RadioStep, LeaveDoesNothingAtAll) {
  SimFirmware& sim = bus_.board("3-2", 0);
  auto result = step({settings::radio::RadioPlan::Leave{}});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (flash::RadioResult{std::nullopt, flash::RadioStatus::Untouched}));
  EXPECT_THAT(ui_.events(), IsEmpty());
  EXPECT_THAT(sim.received(), IsEmpty());
}

// The us915 note is printed before the sending line, and the frame then goes out with the us915
// row.
TEST_F(RadioStep, APresetNoteComesBeforeTheSending) {
  SimFirmware& sim = bus_.board("3-2", 0);
  sim.answer_capabilities({type::kRadioConfig});
  sim.on(type::kRadioConfig, SimFirmware::Ack{});
  auto result = step({settings::radio::RadioPlan::Preset{*settings::radio::preset("us915")}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, flash::RadioStatus::Persisted);
  EXPECT_THAT(ui_.lines(),
              ElementsAre(std::string(settings::radio::kUs915Note), sending_line(kUs915),
                          "board 1 (3-2): radio settings written and persisted: " + kUs915.describe()));
}

TEST_F(RadioStep, UnderYesTheQuestionTakesEu868) {
  SimFirmware& sim = bus_.board("3-2", 0);
  sim.answer_capabilities({type::kRadioConfig});
  sim.on(type::kRadioConfig, SimFirmware::Ack{});
  std::ostringstream out;
  // Assumed answers for the user and writes each question with its default to out. The default
  // question thus picks eu868 without a scripted answer.
  ui::Assumed assumed(false, out);
  auto result = flash::set_radio(assumed, bus_.sysfs(), {settings::radio::RadioPlan::Ask{}},
                                 bus_.device("3-2"), "board 1 (3-2)", kQuickStep);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (flash::RadioResult{kEu868, flash::RadioStatus::Persisted}));
  EXPECT_THAT(out.str(), ::testing::StartsWith(kDefaultQuestion + " — taking the default (--yes)\n"));
  EXPECT_THAT(payloads(sim, type::kRadioConfig), ElementsAre(kEu868Payload));
}

// When the port never appears there is no sending line, only the explanation. The planned settings
// still come back with NotApplied.
TEST_F(RadioStep, AControlPortThatNeverAppearsSendsNothing) {
  bus_.board_without_port("3-2", 0);
  auto result = step({settings::radio::RadioPlan::Custom{kAu915}});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (flash::RadioResult{kAu915, flash::RadioStatus::NotApplied}));
  EXPECT_THAT(
      ui_.lines(),
      ElementsAre("board 1 (3-2): the firmware is on the board, but its transport port (if02) never "
                  "appeared, so the radio settings were not sent. The board is running whatever it had "
                  "stored. Re-run vexload once it enumerates to set them."));
}

// The port is listed in sysfs but cannot be opened. That is still a status and not an error, and
// three lines are printed: sending, the open failure, and not acknowledged.
TEST_F(RadioStep, APortThatCannotBeOpenedIsSaidAndNothingIsStored) {
  bus_.board("3-2", 0);
  std::filesystem::remove(bus_.tree().dev() / "ttyACM1");  // listed, but its node is gone
  auto result = step({settings::radio::RadioPlan::Custom{kEu868}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, flash::RadioStatus::NotApplied);
  ASSERT_EQ(ui_.lines().size(), 3u);
  EXPECT_THAT(ui_.lines()[1], ::testing::StartsWith("board 1 (3-2): the transport port could not be used ("));
  EXPECT_EQ(ui_.lines()[2], kNotAcknowledged);
}

// The question comes before any frame, so a failing console ends the step as an Io error with
// nothing sent.
TEST_F(RadioStep, AFailingConsoleIsTheSessionsError) {
  SimFirmware& sim = bus_.board("3-2", 0);
  ui_.fail("stdin: Input/output error (os error 5)");
  auto result = step({settings::radio::RadioPlan::Ask{}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<flash::Error::Io>(result.error().kind));
  EXPECT_THAT(sim.received(), IsEmpty());
}

// ---- --set-tx-power ---------------------------------------------------------------

// What a board reports: odd airtime locks, flags and a trailer, so that an
// echo that loses any of them shows.
RadioConfig reported_config() {
  RadioConfig config;
  config.frequency = 868'100'000;
  config.bandwidth = 250'000;
  config.preamble = 24;
  config.st_alock = 150;
  config.lt_alock = 2500;
  config.trailer = 0x0102;
  config.sf = 9;
  config.cr = 6;
  config.txpower = 14;
  config.flag_a = false;
  config.flag_b = true;
  return config;
}

// Encoded with the same function the tests use for the expected config frame, so a faithful echo
// matches byte for byte.
SimFirmware::Report radio_report(const RadioConfig& config) {
  return SimFirmware::Report{type::kRadioReport, quillomer_core::rnode::radio_config_payload(config)};
}

// Lists both the query and the config type. The power change needs both, as the unsupported cases
// below show.
void answers_radio(SimFirmware& sim, SimFirmware::Answer to_config) {
  sim.answer_capabilities({type::kRadioQuery, type::kRadioConfig});
  sim.on(type::kRadioQuery, radio_report(reported_config()));
  sim.on(type::kRadioConfig, std::move(to_config));
}

// old_dbm is the power the board reported, which is 14 from reported_config in every use here.
std::string power_applied(std::string_view label, int old_dbm, int new_dbm) {
  return fmt::format(
      "{}: transmit power {} -> {} dBm requested. The other radio settings came back off the board and went "
      "out "
      "again unchanged. The board states what it programmed on its debug port (if00) as [SX_TX_POWER] "
      "requested_dbm=… tx_params_dbm=… clamped=… — read that line before measuring the point; a value "
      "outside "
      "the part's -9..=22 range is clamped there, not here. Persisted: a reset comes back on this power.",
      label, old_dbm, new_dbm);
}

// Reuses RadioStep only for its bus_, ui_ and catalogue_.
class SetTxPower : public RadioStep {};

TEST_F(SetTxPower, OnlyThePowerChangesAndTheRestGoesBackAsReported) {
  // Both values lie outside -9..=22, and they go out unchanged. The expected line says clamping is
  // left to the board.
  for (const std::int8_t dbm : {std::int8_t{30}, std::int8_t{-12}}) {
    // Widened to int so the trace prints a number rather than a character.
    SCOPED_TRACE(int{dbm});
    SimBus bus;
    SimFirmware& sim = bus.board("3-2", 0);
    answers_radio(sim, SimFirmware::Ack{});
    ScriptedUi ui;
    auto result = set_tx_power(catalogue_, bus.sysfs(), ui, dbm, kQuick);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(*result);
    EXPECT_THAT(ui.lines(), ElementsAre(power_applied("3-2", 14, dbm)));
    // Everything but txpower must come back as reported, including the trailer, the locks and the
    // flags.
    RadioConfig expected = reported_config();
    expected.txpower = dbm;
    EXPECT_THAT(payloads(sim, type::kRadioConfig),
                ElementsAre(quillomer_core::rnode::radio_config_payload(expected)));
  }
}

TEST_F(SetTxPower, ABoardThatCannotReportItsSettingsIsLeftAlone) {
  // Ends with a space, because each case appends its own reason to it.
  const std::string not_reported =
      "3-2: the board did not report its current radio settings, so nothing was sent. A config frame carries "
      "every parameter at once; writing one without knowing the other values would set the power and move "
      "the modulation with it. ";
  const std::string probe =
      "3-2: the board did not answer the capability probe, so the power was not changed. " +
      std::string(control::kNoEnvelopeExplanation);
  const std::string unsupported =
      "3-2: this firmware speaks the envelope but takes no radio configuration. Flash the current bundle "
      "first.";
  // The report is cut to 17 bytes, which drops the long-term lock and the trailer.
  RadioConfig short_report = reported_config();
  short_report.trailer = 0;
  Bytes short_payload = quillomer_core::rnode::radio_config_payload(short_report);
  short_payload.resize(17);  // ends after st_alock

  struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> listed;
    SimFirmware::Answer to_query;
    std::string line;
    std::size_t queries;  // radio queries expected
  };
  // Missing either the query type or the config type yields the same unsupported line, and no
  // query is sent. Silence gets two queries under kQuick. Every other answer gets one.
  const Case cases[] = {
      {"probe unanswered", std::nullopt, SimFirmware::Silent{}, probe, 0},
      {"no radio configuration listed", {{type::kRadioQuery}}, SimFirmware::Silent{}, unsupported, 0},
      {"no radio query listed", {{type::kRadioConfig}}, SimFirmware::Silent{}, unsupported, 0},
      {"busy: not running",
       {{type::kRadioQuery, type::kRadioConfig}},
       SimFirmware::Refuse{4},
       not_reported +
           "The board refused the radio query — the firmware is busy. It answered, so this is its state and "
           "not a timeout or old firmware: no radio is running on this boot, and no power can be set on a "
           "modem that was never keyed. Read the board's carriers with --set-media given no value: if LoRa "
           "is configured on and not running, a reset starts it; if it is configured off, switch it on with "
           "--set-media first. bundle::Flashing changes nothing here.",
       1},
      {"refused otherwise",
       {{type::kRadioQuery, type::kRadioConfig}},
       SimFirmware::Refuse{1},
       not_reported +
           "The board refused the radio query itself — the firmware does not accept this frame type. This "
           "firmware cannot be swept read-modify-write; flash the current bundle first.",
       1},
      {"silent",
       {{type::kRadioQuery, type::kRadioConfig}},
       SimFirmware::Silent{},
       not_reported +
           "The board declared in its capability report that it accepts the radio query and then answered "
           "nothing readable to it within 3500 ms across 3 attempts. That silence is a board-side fault of "
           "its "
           "own: read its debug port (if00) before flashing anything.",
       2},
      {"a report without the airtime locks",
       {{type::kRadioQuery, type::kRadioConfig}},
       SimFirmware::Report{type::kRadioReport, short_payload},
       not_reported +
           "Its radio report ended before the airtime locks, and a frame without them would clear the "
           "duty-cycle limit it runs under. Flash the current bundle first.",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBus bus;
    SimFirmware& sim = bus.board("3-2", 0);
    if (c.listed) sim.answer_capabilities(*c.listed);
    sim.on(type::kRadioQuery, c.to_query);
    // Config and older-frame answers are registered, so the zero counts below show the tool
    // withheld both frames.
    sim.on(type::kRadioConfig, SimFirmware::Ack{});
    sim.on_older_radio_frame(SimFirmware::Ack{});
    ScriptedUi ui;
    auto result = set_tx_power(catalogue_, bus.sysfs(), ui, 10, kQuick);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(*result);
    EXPECT_THAT(ui.lines(), ElementsAre(c.line));
    EXPECT_EQ(sim.count(type::kRadioQuery), c.queries);
    EXPECT_EQ(sim.count(type::kRadioConfig), 0u);
    EXPECT_EQ(sim.older_radio_frames(), 0u);
  }
}

// Refuse{8} counts as a failure for a power change, unlike the flash step where it counts as
// persisted.
TEST_F(SetTxPower, ARefusalOrSilenceToTheConfigurationFails) {
  struct Case {
    const char* name;
    SimFirmware::Answer to_config;
    std::string line;
  };
  const Case cases[] = {
      {"carrier off is a failure here", SimFirmware::Refuse{8},
       "3-2: the board refused the radio configuration — the value is on the board's flash page and takes "
       "effect at the next reset, but the carrier it configures did not come up on this boot, so nothing is "
       "running it yet."},
      {"silent", SimFirmware::Silent{},
       "3-2: the board did not answer the radio-config frame, so it is still on whatever power it had."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBus bus;
    answers_radio(bus.board("3-2", 0), c.to_config);
    ScriptedUi ui;
    auto result = set_tx_power(catalogue_, bus.sysfs(), ui, 5, kQuick);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(*result);
    EXPECT_THAT(ui.lines(), ElementsAre(c.line));
  }
}

// The refusing board makes the run false, but 3-2 still gets its new power, with 14 reported and
// 17 requested.
TEST_F(SetTxPower, TwoBoardsInBusOrderOneRefusing) {
  answers_radio(bus_.board("3-2", 0), SimFirmware::Ack{});
  answers_radio(bus_.board("3-10", 1), SimFirmware::Refuse{3});
  auto result = set_tx_power(catalogue_, bus_.sysfs(), ui_, 17, kQuick);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_THAT(ui_.lines(),
              ElementsAre("3-10: the board refused the radio configuration — the firmware refused the value.",
                          power_applied("3-2", 14, 17)));
}

// The board without a port makes the run false, yet 3-10 is still reached and changed.
TEST_F(SetTxPower, AnUnreachableBoardCostsTheRunButNotTheOthers) {
  answers_radio(bus_.board("3-10", 1), SimFirmware::Ack{});
  bus_.board_without_port("3-2", 0);
  auto result = set_tx_power(catalogue_, bus_.sysfs(), ui_, 2, kQuick);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_THAT(ui_.lines(), ElementsAre("3-2: the transport port (if02) never appeared, so nothing was sent.",
                                       power_applied("3-10", 14, 2)));
}

}  // namespace
}  // namespace vexload::control
