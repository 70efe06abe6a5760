// --management-identity / --clear-management against simulated boards, and
// the flash session's allow-list step for one booted board.

#include "control/set_mgmt.hpp"
#include "flash/mgmt_step.hpp"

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
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kQuick;
using testing::payloads;
using testing::SimBus;
using testing::SimFirmware;
using Bytes = std::vector<std::uint8_t>;

// Held as a std::string so expected lines can append it with operator+.
const std::string kExplanation{control::kNoEnvelopeExplanation};

// kA runs 00 to ff in steps of 0x11 and kB is its reverse, so the two lists' order is visible in
// the identities printed.
const settings::mgmt::Hash16 kA{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const settings::mgmt::Hash16 kB{0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88,
                                0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
// The lowercase hex of kA and kB, which is how the identities= field prints each hash.
constexpr std::string_view kAHex = "00112233445566778899aabbccddeeff";
constexpr std::string_view kBHex = "ffeeddccbbaa99887766554433221100";

// An allow-list state: flags (bit 0 read from flash, bit 1 serving), the
// count, then the hashes.
SimFirmware::Report state(std::uint8_t flags, const std::vector<settings::mgmt::Hash16>& list) {
  // The count byte is list.size() cast to one byte. The lists used here hold at most two hashes.
  Bytes payload{flags, static_cast<std::uint8_t>(list.size())};
  for (const auto& hash : list) payload.insert(payload.end(), hash.begin(), hash.end());
  return {type::kMgmtAllowState, payload};
}

// The allow-list frame's payload: the count, then the hashes in order.
Bytes sent(const std::vector<settings::mgmt::Hash16>& list) {
  // The same layout as a state report without the flags byte. An empty list is the one byte 0x00,
  // which is what a clear sends.
  Bytes payload{static_cast<std::uint8_t>(list.size())};
  for (const auto& hash : list) payload.insert(payload.end(), hash.begin(), hash.end());
  return payload;
}

// Joins string_views with no temporaries, since two string_views cannot be joined with operator+.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) out += part;
  return out;
}

constexpr std::string_view kSetTail =
    ". It survives resets; the board's own [MGMT] line on if00 says the same.";
constexpr std::string_view kServingNote =
    " The identities above are on the page; the board is serving the list it read at boot until it is reset.";
constexpr std::string_view kNotServingNote =
    " The board is not serving remote management yet: the management destination is created at boot. Reset "
    "the board and `rnstatus -R` / `orvstat -R` will answer for the identities above.";

using RunningBoards = testing::SimBusTest;
using FlowMgmt = testing::SimBusTest;

TEST_F(FlowMgmt, EveryOutcomeOnOneBoard) {
  struct Case {
    const char* name;
    settings::mgmt::MgmtRequest request;
    std::optional<Bytes> listed;  // nothing: the probe goes unanswered
    SimFirmware::Answer answer;
    std::string line;
    bool result;
    std::optional<Bytes> payload;  // of the request frame; nothing when none may go out
  };
  const Bytes both{type::kMgmtAllow, type::kMgmtAllowQuery};
  const auto set_ab = settings::mgmt::MgmtRequest::set({kA, kB});
  // The flags pick the notes. 0x01 (on flash, not serving) adds the reset note. 0x03 adds the
  // serving note, or the PREVIOUS-list warning when the list is empty. 0x00 prints src=unset.
  // Refusal 3 reads as "too long", 5 as no allow-list, 6 as a failed flash write and 0 as an
  // unnamed reason. A plain Ack counts as no answer.
  const Case cases[] = {
      {"set, not served until a reset", set_ab, both, state(0x01, {kA, kB}),
       cat({"3-2: allow-list set — allowed=2 serving=no src=flash identities=", kAHex, ",", kBHex, kSetTail,
            kNotServingNote}),
       true, sent({kA, kB})},
      {"set on a board serving its boot list", settings::mgmt::MgmtRequest::set({kA}), both,
       state(0x03, {kA}),
       cat({"3-2: allow-list set — allowed=1 serving=yes src=flash identities=", kAHex, kSetTail,
            kServingNote}),
       true, sent({kA})},
      {"clear on a board still serving", settings::mgmt::MgmtRequest::clear(), both, state(0x03, {}),
       "3-2: allow-list cleared — allowed=0 serving=yes src=flash identities=none. The board serves remote "
       "management to nobody. The board is still serving its PREVIOUS allow-list: the management destination "
       "is created at boot and cannot be withdrawn while the node runs. Reset the board to make this clear "
       "take effect.",
       true, Bytes{0x00}},
      {"clear on a board serving nobody", settings::mgmt::MgmtRequest::clear(), both, state(0x01, {}),
       "3-2: allow-list cleared — allowed=0 serving=no src=flash identities=none. The board serves remote "
       "management to nobody.",
       true, Bytes{0x00}},
      {"read back a board never given a list", settings::mgmt::MgmtRequest::read_back(), both,
       state(0x00, {}), "3-2: allowed=0 serving=no src=unset identities=none.", true, Bytes{}},
      {"read back a serving board", settings::mgmt::MgmtRequest::read_back(), Bytes{type::kMgmtAllowQuery},
       state(0x03, {kB}), cat({"3-2: allowed=1 serving=yes src=flash identities=", kBHex, ".", kServingNote}),
       true, Bytes{}},
      {"refused as too long", set_ab, both, SimFirmware::Refuse{3},
       "3-2: the board refused the list as too long — it holds at most 8 identities, and nothing was stored. "
       "Nothing was truncated either: the list on the board is the one it had.",
       false, sent({kA, kB})},
      {"firmware without an allow-list", set_ab, both, SimFirmware::Refuse{5},
       "3-2: this board's firmware carries no remote-management allow-list — the list was refused, not "
       "stored. "
       "Neither retrying nor rebooting helps; only firmware that honours it does. The board answers no "
       "rnstatus -R.",
       false, sent({kA, kB})},
      {"not written to flash", settings::mgmt::MgmtRequest::clear(), both, SimFirmware::Refuse{6},
       "3-2: the board could not write the allow-list to flash, so a reset would lose it and nothing is "
       "claimed. Retry; if it keeps failing the page is the suspect, and the board's own [TELEMETRY] persist "
       "lines on if00 say which write gave up.",
       false, Bytes{0x00}},
      {"refused for an unnamed reason", settings::mgmt::MgmtRequest::read_back(), both,
       SimFirmware::Refuse{0}, "3-2: the board refused the allow-list — an unnamed reason.", false, Bytes{}},
      {"no reply", settings::mgmt::MgmtRequest::read_back(), both, SimFirmware::Silent{},
       "3-2: the board did not answer about its allow-list, so whoever was on it still is.", false, Bytes{}},
      {"an acknowledgement is no answer", set_ab, both, SimFirmware::Ack{},
       "3-2: the board did not answer about its allow-list, so whoever was on it still is.", false,
       sent({kA, kB})},
      {"unsupported: the board reads its list but takes none", set_ab, Bytes{type::kMgmtAllowQuery},
       state(0x01, {kA, kB}),
       "3-2: this firmware speaks the envelope but has no remote-management allow-list. Flash the current "
       "bundle first.",
       false, std::nullopt},
      {"probe unanswered", set_ab, std::nullopt, state(0x01, {kA, kB}),
       "3-2: the board did not answer the capability probe, so its allow-list was left alone. " +
           kExplanation,
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBus bus;
    SimFirmware& sim = bus.board("3-2", 0);
    if (c.listed) sim.answer_capabilities(*c.listed);
    // Set and clear both carry a list and go out as kMgmtAllow, while read-back uses
    // kMgmtAllowQuery. The answer is attached to that one code only.
    const std::uint8_t code = c.request.list ? type::kMgmtAllow : type::kMgmtAllowQuery;
    sim.on(code, c.answer);

    testing::ScriptedUi ui;
    auto result = set_mgmt(catalogue_, bus.sysfs(), ui, c.request, kQuick);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, c.result);
    EXPECT_THAT(ui.lines(), ElementsAre(c.line));
    const auto frames = payloads(sim, code);
    // Only the first frame is compared, so the check holds however often the frame was sent. When
    // no payload is expected, not even one frame may have gone out.
    if (c.payload) {
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames.front(), *c.payload);
    } else {
      EXPECT_THAT(frames, IsEmpty());
    }
  }
}

// 3-10 lists only kMgmtAllow, which does not cover a read-back, so it is unsupported. 3-2's line
// still follows, and the run fails.
TEST_F(RunningBoards, MgmtOnTwoBoardsInBusOrderOneUnsupportedFailsTheRun) {
  SimFirmware& second = bus_.board("3-2", 0);
  SimFirmware& first = bus_.board("3-10", 1);
  first.answer_capabilities({type::kMgmtAllow});
  second.answer_capabilities({type::kMgmtAllowQuery});
  second.on(type::kMgmtAllowQuery, state(0x00, {}));
  auto result = set_mgmt(catalogue_, bus_.sysfs(), ui_, settings::mgmt::MgmtRequest::read_back(), kQuick);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(*result);
  EXPECT_THAT(ui_.lines(), ElementsAre("3-10: this firmware speaks the envelope but has no remote-management "
                                       "allow-list. Flash the current bundle first.",
                                       "3-2: allowed=0 serving=no src=unset identities=none."));
}

// The flash session's step, on a board that has just booted.
class FlowMgmtStep : public RunningBoards {
 protected:
  // Every step test starts with a board that accepts the allow-list frame and reports state 0x01
  // with {kA}, whatever is sent. That is the state kSetA renders.
  void SetUp() override {
    RunningBoards::SetUp();
    sim_ = &bus_.board("3-2", 0);
    sim_->answer_capabilities({type::kMgmtAllow});
    sim_->on(type::kMgmtAllow, state(0x01, {kA}));
  }

  // The enumerate limit defaults to zero, and the timings come from kQuick.
  std::expected<void, flash::Error> step(settings::mgmt::MgmtPlan plan,
                                         std::chrono::milliseconds limit = 0ms) {
    const flash::StepOptions options{.enumerate_timeout = limit, .timings = kQuick.timings};
    return flash::set_mgmt_on(ui_, bus_.sysfs(), plan, bus_.sysfs().device("3-2"), "3-2", options);
  }

  // The by-id path of the board's interface 2 under the simulated dev tree. The step names this
  // path in its "sending" line.
  [[nodiscard]] std::string port_path() const {
    return (bus_.dev() / "serial" / "by-id" /
            testing::SysfsTree::by_id_name(testing::running_t114("3-2", 0), 2))
        .string();
  }

  SimFirmware* sim_ = nullptr;
};

const std::string kSetA = cat(
    {"3-2: allow-list set — allowed=1 serving=no src=flash identities=", kAHex, kSetTail, kNotServingNote});

TEST_F(FlowMgmtStep, AskedAtTheConsoleSendsWhatWasTyped) {
  // The answers are consumed in order: "y" to the question, one identity in uppercase between
  // angle brackets, then an empty line to end the list. The frame still carries kA, so the
  // brackets are dropped and uppercase hex is accepted.
  ui_.answer("y").answer(cat({"<", "00112233445566778899AABBCCDDEEFF", ">"})).answer("");
  auto done = step(settings::mgmt::MgmtPlan{settings::mgmt::MgmtPlan::Ask{}});
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_THAT(
      ui_.lines(),
      ElementsAre("3-2: sending the management allow-list to " + port_path() + " — 1 identities", kSetA));
  EXPECT_THAT(payloads(*sim_, type::kMgmtAllow), ElementsAre(sent({kA})));
}

TEST_F(FlowMgmtStep, NothingToSendTouchesNoPort) {
  struct Case {
    const char* name;
    settings::mgmt::MgmtPlan plan;
    std::vector<std::string> answers;
    std::vector<std::string> lines;
  };
  // Skip prints nothing, a declined question prints nothing, and an accepted question with no
  // identity typed prints one line. None of them opens the port.
  const Case cases[] = {
      {"--no-management", settings::mgmt::MgmtPlan{settings::mgmt::MgmtPlan::Skip{}}, {}, {}},
      {"declined", settings::mgmt::MgmtPlan{settings::mgmt::MgmtPlan::Ask{}}, {"n"}, {}},
      {"no identity typed",
       settings::mgmt::MgmtPlan{settings::mgmt::MgmtPlan::Ask{}},
       {"yes", ""},
       {"  no identity given, so nothing is sent: the board keeps whatever allow-list it already had, and "
        "`--clear-management` is what empties one"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedUi ui;
    for (const auto& answer : c.answers) ui.answer(answer);
    auto done = flash::set_mgmt_on(ui, bus_.sysfs(), c.plan, bus_.sysfs().device("3-2"), "3-2",
                                   flash::StepOptions{.enumerate_timeout = 0ms});
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(ui.lines(), c.lines);
    // No scripted answer is left over, so each plan asked exactly as many questions as it was
    // given answers.
    EXPECT_EQ(ui.pending(), 0u);
  }
  // Checked after the loop, so not one of the three plans sent anything to the board.
  EXPECT_THAT(sim_->received(), IsEmpty());
}

TEST_F(FlowMgmtStep, BoardTroubleIsALineAndNeverAnError) {
  // Refusal 6 replaces the SetUp answer for this test only.
  sim_->on(type::kMgmtAllow, SimFirmware::Refuse{6});
  auto refused = step(settings::mgmt::MgmtPlan{settings::mgmt::MgmtPlan::Set{{kA, kB}}});
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_THAT(ui_.lines(),
              ElementsAre("3-2: sending the management allow-list to " + port_path() + " — 2 identities",
                          ::testing::StartsWith("3-2: the board could not write the allow-list to flash")));

  testing::ScriptedUi ui;
  // Removing the node leaves the port's by-id link dangling. The step still succeeds, and its
  // second line reports the unusable port.
  std::filesystem::remove(bus_.dev() / "ttyACM1");  // the by-id link now leads nowhere
  auto unusable =
      flash::set_mgmt_on(ui, bus_.sysfs(), settings::mgmt::MgmtPlan{settings::mgmt::MgmtPlan::Set{{kA}}},
                         bus_.sysfs().device("3-2"), "3-2", flash::StepOptions{.enumerate_timeout = 0ms});
  ASSERT_TRUE(unusable) << unusable.error().message();
  ASSERT_EQ(ui.lines().size(), 2u);
  EXPECT_THAT(ui.lines()[1], ::testing::StartsWith("3-2: the transport port could not be used ("));
}

TEST_F(FlowMgmtStep, APortThatNeverAppearsIsSaidAndNothingSent) {
  // Re-adding 3-2 without a port makes the step wait for if02 up to its zero limit, then report it
  // and send nothing.
  bus_.board_without_port("3-2", 0);
  auto done = step(settings::mgmt::MgmtPlan{settings::mgmt::MgmtPlan::Set{{kA}}});
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_THAT(
      ui_.lines(),
      ElementsAre("3-2: the firmware is on the board, but its transport port (if02) never appeared, so the "
                  "management allow-list was not sent. Re-run `vexload --management-identity` once it "
                  "enumerates."));
  EXPECT_THAT(sim_->received(), IsEmpty());
}

// A failing console is the one case that makes the step itself fail, with an Io error carrying the
// UI's own message.
TEST_F(FlowMgmtStep, AFailingConsoleIsTheStepsError) {
  ui_.fail("reading standard input failed");
  auto done = step(settings::mgmt::MgmtPlan{settings::mgmt::MgmtPlan::Ask{}});
  ASSERT_FALSE(done);
  EXPECT_TRUE(std::holds_alternative<flash::Error::Io>(done.error().kind));
  EXPECT_EQ(done.error().message(), "reading standard input failed");
  EXPECT_THAT(sim_->received(), IsEmpty());
}

}  // namespace
}  // namespace vexload::control
