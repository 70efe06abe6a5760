// --set-media against simulated boards: reading the carriers back, and the
// read-modify-write that keeps the carriers a request does not name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundle/catalogue.hpp"
#include "control/sentences.hpp"
#include "control/set_media.hpp"
#include "quillomer_core/envelope.hpp"
#include "testing/scripted_ui.hpp"
#include "testing/sim_bus.hpp"
#include "testing/sim_firmware.hpp"

namespace vexload::control {
namespace {

namespace type = quillomer_core::envelope::frame_type;
using settings::media::MediaRequest;
using settings::media::Switches;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kQuick;
using testing::payloads;
using testing::ScriptedUi;
using testing::SimBus;
using testing::SimFirmware;
using Bytes = std::vector<std::uint8_t>;

// Held as a std::string so the expected lines below can be built with operator+.
const std::string kExplanation{control::kNoEnvelopeExplanation};

// Carrier bitmaps of a media report: bit 0 LoRa, bit 1 BLE.
constexpr std::uint8_t kNone = 0, kLora = 1, kBle = 2, kBoth = 3;

// A media report: running carriers, then configured ones.
SimFirmware::Report report(std::uint8_t running, std::uint8_t configured) {
  // The payload is the two bitmaps, running first. For example, report(kBle, kBoth) says only BLE
  // runs while both carriers are configured on.
  return {type::kMediaReport, {running, configured}};
}

// kSetTail closes every successful set line. kLoraDownNote follows it whenever LoRa is configured
// on but not running, in both the read-back and the set expectations.
const std::string kSetTail = ". It survives resets; the board's own [MEDIA] line on if00 says the same.";
const std::string kLoraDownNote =
    " lora is configured on but not running: that carrier's driver was never started this boot, so it "
    "cannot be started now. Reset the board and check its [MEDIA] line.";

class FlowMedia : public testing::SimBusTest {
 protected:
  // Runs set_media with the fixture's catalogue, the bus's sysfs and the quick timings. The bool
  // is true only when every board ended well. Board trouble comes back as false with a line, not
  // as an error.
  std::expected<bool, sys::Error> run(SimBus& bus, ScriptedUi& ui, const MediaRequest& request) {
    return set_media(catalogue_, bus.sysfs(), ui, request, kQuick);
  }
};

TEST_F(FlowMedia, ReadBackSaysBothProfilesAndTheNoteAndSendsNothing) {
  struct Case {
    const char* name;
    std::uint8_t running, configured;
    std::string line;
  };
  // Each case pairs a running and a configured bitmap with the single line expected. Two
  // configured-but-not-running carriers are joined as "lora and ble". A board running a carrier it
  // has configured off is called contradictory, yet the run still counts as a success.
  const Case cases[] = {
      {"agreeing", kBoth, kBoth, "3-2: running lora=on ble=on, configured lora=on ble=on."},
      {"lora configured but not running", kBle, kBoth,
       "3-2: running lora=off ble=on, configured lora=on ble=on." + kLoraDownNote},
      {"both configured, neither running", kNone, kBoth,
       "3-2: running lora=off ble=off, configured lora=on ble=on. lora and ble is configured on but not "
       "running: that carrier's driver was never started this boot, so it cannot be started now. Reset the "
       "board and check its [MEDIA] line."},
      {"running what is configured off", kBoth, kBle,
       "3-2: running lora=on ble=on, configured lora=off ble=on. The board reports it is running lora=on "
       "ble=on while configured for lora=off ble=on, which its own rules should not allow; treat this board "
       "as "
       "unconfigured and re-read it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bus per case, so no scripted answers or received frames carry over between cases.
    SimBus bus;
    SimFirmware& sim = bus.board("3-2", 0);
    // The profile frame is listed and answered too. The zero count below therefore shows that
    // read-back chooses not to send it, not that it was refused.
    sim.answer_capabilities({type::kMediaProfile, type::kMediaQuery});
    sim.on(type::kMediaQuery, report(c.running, c.configured));
    sim.on(type::kMediaProfile, report(c.running, c.configured));
    ScriptedUi ui;
    auto result = run(bus, ui, MediaRequest::read_back());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(*result);
    EXPECT_THAT(ui.lines(), ElementsAre(c.line));
    // A read-back sends exactly one query, and that query has an empty payload.
    EXPECT_THAT(payloads(sim, type::kMediaQuery), ElementsAre(IsEmpty()));
    EXPECT_EQ(sim.count(type::kMediaProfile), 0u);
  }
}

// The board is read first; carriers the request does not name keep the
// board's configured value.
TEST_F(FlowMedia, SetSendsTheNamedCarriersAndKeepsTheOthers) {
  struct Case {
    const char* name;
    Switches named;
    std::uint8_t before_running, before_configured;  // the board's answer to the query
    std::uint8_t sent;                               // the profile byte
    std::uint8_t after_running;                      // the board's report after the frame
    std::string line;
  };
  // The profile byte is the board's configured bitmap with only the named carriers changed. In the
  // first case, kBoth with lora off clears bit 0 and gives kBle (2). In the last case, kBle with
  // lora on sets bit 0 and gives kBoth (3). LoRa still does not run after that, so the down note
  // follows.
  const Case cases[] = {
      {"lora off, ble kept on",
       {.lora = false, .ble = std::nullopt},
       kBoth,
       kBoth,
       kBle,
       kBle,
       "3-2: media profile set — running lora=off ble=on, configured lora=off ble=on" + kSetTail},
      // LoRa is configured on but not running: it is kept as configured.
      {"ble off, lora kept as configured",
       {.lora = std::nullopt, .ble = false},
       kBle,
       kBoth,
       kLora,
       kNone,
       "3-2: media profile set — running lora=off ble=off, configured lora=on ble=off" + kSetTail +
           kLoraDownNote},
      {"both named",
       {.lora = true, .ble = false},
       kBle,
       kBle,
       kLora,
       kLora,
       "3-2: media profile set — running lora=on ble=off, configured lora=on ble=off" + kSetTail},
      {"lora back on needs a reset",
       {.lora = true, .ble = std::nullopt},
       kBle,
       kBle,
       kBoth,
       kBle,
       "3-2: media profile set — running lora=off ble=on, configured lora=on ble=on" + kSetTail +
           kLoraDownNote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBus bus;
    SimFirmware& sim = bus.board("3-2", 0);
    sim.answer_capabilities({type::kMediaProfile, type::kMediaQuery});
    sim.on(type::kMediaQuery, report(c.before_running, c.before_configured));
    // The answer to the profile frame reports the byte that was sent as its configured bitmap. A
    // report whose configured bitmap differs is not taken as an answer (see "profile not taken"
    // below).
    sim.on(type::kMediaProfile, report(c.after_running, c.sent));
    ScriptedUi ui;
    auto result = run(bus, ui, MediaRequest::set(c.named));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(*result);
    EXPECT_THAT(ui.lines(), ElementsAre(c.line));
    // The board is read exactly once before it is written, which is the read half of the
    // read-modify-write.
    EXPECT_EQ(sim.count(type::kMediaQuery), 1u);
    // One profile frame, carrying the single computed byte.
    EXPECT_THAT(payloads(sim, type::kMediaProfile), ElementsAre(Bytes{c.sent}));
  }
}

// Every case here returns a value of false rather than an error. profiles_sent records how far
// each case got before it stopped.
TEST_F(FlowMedia, EveryOtherResultHasItsLineAndFails) {
  const std::string refused_no_gate =
      "3-2: this board's firmware carries no media gate — the profile was refused, not stored. Neither "
      "retrying nor rebooting helps; only firmware that honours the profile does. Measurements against this "
      "board cannot claim a single medium.";
  const std::string no_reply =
      "3-2: the board did not answer about its carriers, so it is still on whatever media profile it had.";
  const std::string unsupported =
      "3-2: this firmware speaks the envelope but has no media profile. Flash the current bundle first.";
  const std::string probe =
      "3-2: the board did not answer the capability probe, so its media profile was left alone. " +
      kExplanation;
  struct Case {
    const char* name;
    MediaRequest request;
    std::vector<std::uint8_t> listed;  // empty: the probe goes unanswered
    SimFirmware::Answer query;
    SimFirmware::Answer profile;
    std::string line;
    std::size_t profiles_sent;
  };
  const MediaRequest lora_off = MediaRequest::set({.lora = false, .ble = std::nullopt});
  // A refused query stops a set before any profile frame goes out, and its line uses the profile
  // wording. Refusal 5 gets the no-media-gate sentence whether it answers the query or the
  // profile. A set needs both frame types listed, while a read-back needs the query. A report
  // still showing kBoth after a kBle set gets the profile frame sent twice and then ends as no
  // reply.
  const Case cases[] = {
      {"read back refused: no media gate",
       MediaRequest::read_back(),
       {type::kMediaQuery},
       SimFirmware::Refuse{5},
       SimFirmware::Silent{},
       refused_no_gate,
       0},
      {"query refused during a set: nothing sent",
       lora_off,
       {type::kMediaQuery, type::kMediaProfile},
       SimFirmware::Refuse{4},
       report(kBle, kBle),
       "3-2: the board refused the media profile — the firmware is busy.",
       0},
      {"profile refused",
       lora_off,
       {type::kMediaQuery, type::kMediaProfile},
       report(kBoth, kBoth),
       SimFirmware::Refuse{3},
       "3-2: the board refused the media profile — the firmware refused the value.",
       1},
      {"profile refused: no media gate",
       lora_off,
       {type::kMediaQuery, type::kMediaProfile},
       report(kBoth, kBoth),
       SimFirmware::Refuse{5},
       refused_no_gate,
       1},
      {"query silent",
       lora_off,
       {type::kMediaQuery, type::kMediaProfile},
       SimFirmware::Silent{},
       report(kBle, kBle),
       no_reply,
       0},
      // The board keeps reporting its old configuration: that never answers
      // the frame, however often it comes.
      {"profile not taken",
       lora_off,
       {type::kMediaQuery, type::kMediaProfile},
       report(kBoth, kBoth),
       report(kBoth, kBoth),
       no_reply,
       2},
      {"probe unanswered", lora_off, {}, report(kBoth, kBoth), report(kBle, kBle), probe, 0},
      {"no media query",
       MediaRequest::read_back(),
       {type::kMediaProfile},
       report(kBoth, kBoth),
       report(kBoth, kBoth),
       unsupported,
       0},
      {"query but no profile frame",
       lora_off,
       {type::kMediaQuery},
       report(kBoth, kBoth),
       report(kBle, kBle),
       unsupported,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBus bus;
    SimFirmware& sim = bus.board("3-2", 0);
    // With no list the board is never told to answer the probe, which is how an unanswered probe
    // is simulated.
    if (!c.listed.empty()) sim.answer_capabilities(c.listed);
    sim.on(type::kMediaQuery, c.query);
    sim.on(type::kMediaProfile, c.profile);
    ScriptedUi ui;
    auto result = run(bus, ui, c.request);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(*result);
    EXPECT_THAT(ui.lines(), ElementsAre(c.line));
    // Counts every profile frame the board received, including any repeats.
    EXPECT_EQ(sim.count(type::kMediaProfile), c.profiles_sent);
  }
}

// The boards are added as 3-2 then 3-10, yet 3-10's line comes first. Lines follow the bus order,
// not the order in which the boards were added.
TEST_F(FlowMedia, TwoBoardsInBusOrderEachWithItsOwnProfile) {
  SimBus bus;
  SimFirmware& second = bus.board("3-2", 0);
  SimFirmware& first = bus.board("3-10", 1);
  // Each board keeps its own LoRa setting; only BLE is named.
  first.answer_capabilities({type::kMediaProfile, type::kMediaQuery});
  first.on(type::kMediaQuery, report(kBoth, kBoth));
  first.on(type::kMediaProfile, report(kLora, kLora));
  second.answer_capabilities({type::kMediaProfile, type::kMediaQuery});
  second.on(type::kMediaQuery, report(kBle, kBle));
  second.on(type::kMediaProfile, report(kNone, kNone));
  ScriptedUi ui;
  auto result = run(bus, ui, MediaRequest::set({.lora = std::nullopt, .ble = false}));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(*result);
  EXPECT_THAT(
      ui.lines(),
      ElementsAre(
          "3-10: media profile set — running lora=on ble=off, configured lora=on ble=off" + kSetTail,
          "3-2: media profile set — running lora=off ble=off, configured lora=off ble=off" + kSetTail));
  // Each byte comes from that board's own configuration with BLE cleared. For the first board,
  // kBoth becomes kLora; for the second, kBle becomes kNone.
  EXPECT_THAT(payloads(first, type::kMediaProfile), ElementsAre(Bytes{kLora}));
  EXPECT_THAT(payloads(second, type::kMediaProfile), ElementsAre(Bytes{kNone}));
}

// 3-10 lists only the announce frame, so it is unsupported and fails the run. 3-2 is still read
// back, and its line follows.
TEST_F(FlowMedia, OneBoardFailingDoesNotStopTheNext) {
  SimBus bus;
  SimFirmware& second = bus.board("3-2", 0);
  bus.board("3-10", 1).answer_capabilities({type::kAnnounce});
  second.answer_capabilities({type::kMediaQuery});
  second.on(type::kMediaQuery, report(kLora, kLora));
  ScriptedUi ui;
  auto result = run(bus, ui, MediaRequest::read_back());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(*result);
  EXPECT_THAT(ui.lines(),
              ElementsAre("3-10: this firmware speaks the envelope but has no media profile. Flash "
                          "the current bundle first.",
                          "3-2: running lora=on ble=off, configured lora=on ble=off."));
}

}  // namespace
}  // namespace vexload::control
