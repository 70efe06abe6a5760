// The flash session against simulated boards: a captured sysfs tree that the
// boards change as they reset, drives that are directories behind the mount
// seam, and debug ports that are pseudo-terminals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "flash/enter.hpp"
#include "flash/session.hpp"
#include "testing/bundle_writer.hpp"
#include "testing/fixtures.hpp"
#include "testing/scripted_ui.hpp"
#include "testing/sim_bootloader.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::flash {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScriptedUi;
using testing::SimBoard;
using testing::SimBoardSpec;

// The family stamped, with its flag, on every block image_at builds.
constexpr std::uint32_t kNrf = 0xADA52840;

// Each 256-byte block is filled with its address shifted right by 8, so blocks can be told apart:
// 0x27000 fills with 0x70 and 0x27100 with 0x71.
image::uf2::Image image_at(std::vector<std::uint32_t> addrs) {
  image::uf2::Image image;
  for (const auto addr : addrs) {
    image::uf2::Block block;
    block.target_addr = addr;
    block.data.assign(256, static_cast<std::uint8_t>(addr >> 8));
    block.flags = image::uf2::kFlagFamilyIdPresent;
    block.family_id = kNrf;
    image.blocks.push_back(block);
  }
  return image;
}

std::string bytes_of(const image::uf2::Image& image) {
  auto bytes = image.encode();
  // An encoding failure gives an empty string.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// A console that does what a person does when asked for hands: double-taps
// the board, then answers as scripted.
class HandsUi final : public ui::Ui {
 public:
  // Keeps a reference, so the ScriptedUi must outlive this object.
  explicit HandsUi(ScriptedUi& inner) : inner_(inner) {}
  std::function<void()> on_hands;
  void say(std::string_view line) override { inner_.say(line); }
  void error(std::string_view line) override { inner_.error(line); }
  std::expected<bool, sys::Error> confirm(std::string_view q) override { return inner_.confirm(q); }
  std::expected<std::optional<std::string>, sys::Error> ask(std::string_view p) override {
    return inner_.ask(p);
  }
  // on_hands runs only after the scripted wait succeeded, so a failed wait leaves the board
  // untouched.
  std::expected<void, sys::Error> wait_for_human(std::string_view instruction) override {
    auto done = inner_.wait_for_human(instruction);
    if (done && on_hands) on_hands();
    return done;
  }

 private:
  ScriptedUi& inner_;
};

class FlowSession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = bundle::Catalogue::builtin();
    ASSERT_TRUE(loaded) << loaded.error().message();
    catalogue_ = std::move(*loaded);
    // The tmp directory handed to the drive Host must exist before the run.
    fs::create_directories(dir_.path() / "tmp");
    options_.enumerate_timeout = 3s;
    // The banner wait shows up in the "in the 2 s after the reset" verdict lines below.
    options_.banner_timeout = 2s;
    // The second field is the root flag, which some tests later turn off through host.root.
    options_.host = drive::Host{&drives_, true, dir_.path() / "tmp"};
    // The configuration steps after a flash have tests of their own; here a
    // test adds the ones it looks at.
    options_.post_flash = {};
    write_bundle(true);
  }

  // Writes a bundle at version 1.2.3 with the app, and the SoftDevice remedy when asked, then
  // reloads the manifest so bundle_ matches the files. A nullopt git_sha gives a manifest that
  // records no expected build.
  void write_bundle(bool with_remedy, std::optional<std::string> git_sha = "abc1234def") {
    testing::BundleWriter writer("1.2.3");
    writer.app("t114", {.file = "app.uf2", .bytes = bytes_of(app_image_), .git_sha = std::move(git_sha)});
    if (with_remedy) writer.softdevice("t114", {.file = "sd.uf2", .bytes = bytes_of(sd_image_)});
    writer.write(dir_.path() / "bundle");
    auto loaded = bundle::manifest::load(dir_.path() / "bundle", catalogue_);
    ASSERT_TRUE(loaded) << loaded.error().message();
    bundle_ = std::move(*loaded);
  }

  // Each board gets a drive directory named after spec.name. The SimBoard lives behind a
  // unique_ptr, so the returned reference stays valid as more boards are added, until boards_ is
  // cleared.
  SimBoard& board(SimBoardSpec spec = {}) {
    const auto drive = dir_.path() / ("drive-" + spec.name);
    boards_.push_back(std::make_unique<SimBoard>(tree_, drives_, drive, std::move(spec)));
    return *boards_.back();
  }

  std::expected<std::vector<Outcome>, Error> run(ui::Ui& ui) {
    // Every simulated board is started before the scan, so it is on the bus when flash::run
    // enumerates.
    for (auto& b : boards_) b->start();
    return flash::run(catalogue_, bundle_, tree_.sysfs(), ui, options_);
  }
  std::expected<std::vector<Outcome>, Error> run() { return run(ui_); }

  // Matches a whole line exactly; prefix checks use starts_with instead.
  bool said(std::string_view line) const {
    return std::find(ui_.lines().begin(), ui_.lines().end(), line) != ui_.lines().end();
  }

  // Declared first because tree_ and the drive paths are built from its path.
  testing::TempDir dir_;
  testing::SysfsTree tree_{dir_.path() / "bus"};
  testing::SimDrives drives_;
  bundle::Catalogue catalogue_;
  bundle::manifest::Manifest bundle_;
  Options options_;
  ScriptedUi ui_;
  // Two blocks of 256 data bytes, 0x27000-0x27200. The copied size reads 1024 bytes because a UF2
  // file stores each block in 512 bytes.
  image::uf2::Image app_image_ = image_at({0x27000, 0x27100});
  // The block at 0x0 is under 0x1000, so the remedy reports one declined block and spans
  // 0x0-0x1100.
  image::uf2::Image sd_image_ = image_at({0x0, 0x1000});
  std::vector<std::unique_ptr<SimBoard>> boards_;
};

TEST_F(FlowSession, FlashesARunningBoardAndConfirmsItsBuild) {
  SimBoard& sim = board();
  ui_.confirm_with(true);
  std::vector<std::string> configured;
  // Records label, device id and device name, and marks the radio step as run, to show that
  // post_flash steps get the confirmed device and may fill in its Outcome.
  options_.post_flash = {[&](ui::Ui&, const bus::usb::Sysfs&, const Options&, const bus::usb::Device& device,
                             std::string_view label, Outcome& outcome) -> std::expected<void, Error> {
    configured.push_back(fmt::format("{} {} {}", label, device.id, device.name));
    outcome.radio = StepStatus::Ran;
    return {};
  }};
  auto outcomes = run();
  ASSERT_TRUE(outcomes) << outcomes.error().message();

  const auto& lines = ui_.lines();
  // The last line is checked by prefix and suffix only, because its middle is not fixed here.
  ASSERT_EQ(lines.size(), 12u) << ::testing::PrintToString(lines);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 12),
            (std::vector<std::string>{
                "Found 1 device(s):",
                "  3-2 [1209:0001] 0123456789ABCDEF: running Orvel T114 — probably a t114",
                "",
                fmt::format("3-2: 1200-baud touch on {} — the bootloader takes about 5 s to appear",
                            (tree_.dev() / "ttyACM0").string()),
                "3-2: confirmed t114 — Board-ID \"HT-n5262\", bootloader UF2 Bootloader 0.9.2",
                "3-2: SoftDevice 7.3.0 (bootloader and flash agree)",
                "\n3-2: this will",
                "  write app.uf2 (git_sha=abc1234def)",
                "  which writes: 0x27000-0x27200, 2 blocks",
                "3-2: copied application (1024 bytes, 2 blocks)",
                "3-2: back as Orvel T114 [1209:0001]",
                lines[11],
            }));
  // The board's banner says git_sha=abc1234, seven characters that begin the manifest's
  // abc1234def, and that counts as confirmed.
  EXPECT_THAT(lines[11],
              ::testing::StartsWith("3-2: running git_sha=abc1234, read as a [FW_BUILD] banner line on "));
  EXPECT_THAT(lines[11], ::testing::EndsWith(", the line stamped t=812 ms of board uptime. Done."));
  EXPECT_THAT(ui_.prompts(), ElementsAre("\n3-2: overwrite the firmware on this t114?"));

  ASSERT_EQ(outcomes->size(), 1u);
  const Outcome& outcome = outcomes->front();
  EXPECT_EQ(outcome.name, "3-2");
  EXPECT_EQ(outcome.board, "t114");
  EXPECT_TRUE(outcome.confirmed());
  // No remedy was needed, so the Outcome has no SoftDevice write.
  EXPECT_FALSE(outcome.softdevice);
  EXPECT_EQ(outcome.radio, StepStatus::Ran);
  EXPECT_EQ(exit_code(*outcomes), 0);
  EXPECT_THAT(configured, ElementsAre("3-2 1209:0001 3-2"));

  EXPECT_EQ(sim.touches(), 1u);
  EXPECT_THAT(sim.written(), ElementsAre("APP.UF2"));
  const auto written = sim.image("APP.UF2");
  EXPECT_EQ(std::string(written.begin(), written.end()), bytes_of(app_image_));
}

// The board has 6.1.1 both in flash and by the bootloader's word, so the remedy is planned and
// written before the application.
TEST_F(FlowSession, WritesTheSoftDeviceRemedyFirst) {
  SimBoardSpec spec;
  spec.flash_word = 6001001;
  spec.softdevice_line = "S140 6.1.1";
  SimBoard& sim = board(spec);
  ui_.confirm_with(true);
  auto outcomes = run();
  ASSERT_TRUE(outcomes) << outcomes.error().message();
  EXPECT_THAT(sim.written(), ElementsAre("SD.UF2", "APP.UF2"));
  const auto& lines = ui_.lines();
  const auto plan = std::find(lines.begin(), lines.end(), "\n3-2: this will");
  ASSERT_NE(plan, lines.end());
  EXPECT_EQ(
      std::vector<std::string>(plan + 1, plan + 6),
      (std::vector<std::string>{
          "  install SoftDevice sd.uf2 first — the board has 6.1.1, and t114 needs >=7.0.1, <8.0.0. Writing "
          "our application onto the wrong one produces a board that goes dark.",
          "  which writes: 0x0-0x1100, 2 blocks, of which 1 below 0x1000 are declined by the bootloader (the "
          "MBR; harmless, and they never land)",
          "  its licence, LICENSE-softdevice.txt, ships with it",
          "  write app.uf2 (git_sha=abc1234def)",
          "  which writes: 0x27000-0x27200, 2 blocks",
      }));
  // 1024 bytes for two 512-byte UF2 blocks, with the block at 0x0 declined.
  EXPECT_TRUE(said("3-2: copied SoftDevice (1024 bytes, 2 blocks, 1 of them declined)"));
  // After the remedy the simulated board reports 7.3.0 by default, so the application write goes
  // ahead.
  EXPECT_TRUE(said("3-2: SoftDevice now 7.3.0 (bootloader and flash agree)"));
  // The identity is checked again after the remedy, but said only once.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("3-2: confirmed "); }),
            1);
  ASSERT_EQ(outcomes->size(), 1u);
  ASSERT_TRUE(outcomes->front().softdevice);
  EXPECT_EQ(outcomes->front().softdevice->declined, 1u);
  EXPECT_TRUE(outcomes->front().confirmed());
}

// Every board the run meant to flash leaves an Outcome, also when it failed
// before anything was written; one that names another board than --board
// asked for leaves none. The failure line is an error line.
TEST_F(FlowSession, BoardsThatFailCountAgainstTheRun) {
  struct Case {
    const char* name;
    std::function<void(SimBoardSpec&)> setup;
    bool with_remedy;
    std::optional<std::string> board;
    std::vector<std::string> written;
    std::string line;       // the board's failure line
    bool asked = false;     // whether the overwrite question comes
    std::string summary{};  // describe of the board's Outcome; empty for none
    // false runs the board without root, where the drive must come from a desktop mount.
    bool root = true;
  };
  // "no remedy" fails because flash's 6.1.1 is what is checked, although the bootloader says
  // 7.3.0. Only "the remedy did not take" reaches the overwrite question and writes something
  // (SD.UF2). "another board than asked" leaves no Outcome. With the touch ignored, the hands
  // prompt meets an exhausted script. The 300 ms desktop wait is printed as 0 s.
  const Case cases[] = {
      {"no remedy in the bundle",
       [](SimBoardSpec& s) { s.flash_word = 6001001; },
       false,
       std::nullopt,
       {},
       "3-2: t114 needs SoftDevice >=7.0.1, <8.0.0 and the board has 6.1.1 in flash, but the bootloader "
       "reports "
       "7.3.0, but this bundle carries no remedy for that. Nothing was written.",
       false,
       "nothing was written"},
      {"the remedy did not take",
       [](SimBoardSpec& s) {
         s.flash_word = 6001001;
         s.softdevice_line = "S140 6.1.1";
         s.remedy_word = 6001001;
         s.remedy_softdevice_line = "S140 6.1.1";
       },
       true,
       std::nullopt,
       {"SD.UF2"},
       "3-2: t114 still reports SoftDevice 6.1.1 (bootloader and flash agree) after the remedy was written, "
       "and it "
       "needs >=7.0.1, <8.0.0. The application was NOT written — writing it onto the wrong SoftDevice "
       "produces a "
       "board that goes dark. The board is in its bootloader and can be flashed again.",
       true,
       "the SoftDevice remedy was written, but the application was not"},
      {"another board than asked",
       [](SimBoardSpec&) {},
       true,
       "rak4631",
       {},
       "3-2: asked to flash rak4631, but the board on 3-2 says it is t114 (\"HT-n5262\"). Nothing was "
       "written."},
      {"no Board-ID",
       [](SimBoardSpec& s) { s.board_id.reset(); },
       true,
       std::nullopt,
       {},
       "3-2: the bootloader on 3-2 published no Board-ID, so there is nothing to confirm and nothing may be "
       "written to it",
       false,
       "nothing was written"},
      {"the touch ignored and nobody there",
       [](SimBoardSpec& s) { s.answers_touch = false; },
       true,
       std::nullopt,
       {},
       "3-2: the scripted console has no answer left",
       false,
       "nothing was written"},
      // Nobody mounted its drive in the (here shortened) wait for a desktop.
      {"not root: the board is left in its bootloader",
       [](SimBoardSpec&) {},
       true,
       std::nullopt,
       {},
       "3-2: no desktop mounted the bootloader drive within 0 s, and mounting it needs root: let your desktop mount it (open it in the file manager) and run vexload again, or run vexload with sudo",
       false,
       "nothing was written",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boards_.clear();
    // A fresh console per case, so lines, errors and answers from the previous case do not count.
    ui_ = ScriptedUi{};
    if (c.asked) ui_.confirm_with(true);
    // Any question beyond the scripted answers fails with "the scripted console has no answer
    // left", which ends that board's attempt.
    ui_.fail_when_exhausted();
    write_bundle(c.with_remedy);
    options_.board = c.board;
    options_.enumerate_timeout = 600ms;
    options_.host.root = c.root;
    options_.host.desktop_wait = 300ms;
    SimBoardSpec spec;
    c.setup(spec);
    SimBoard& sim = board(spec);
    auto outcomes = run();
    ASSERT_TRUE(outcomes) << outcomes.error().message();
    // An empty summary means the case expects no Outcome at all, as for the board that names
    // another board than --board.
    if (c.summary.empty()) {
      EXPECT_THAT(*outcomes, IsEmpty());
    } else {
      ASSERT_EQ(outcomes->size(), 1u);
      EXPECT_EQ(outcomes->front().name, "3-2");
      EXPECT_EQ(outcomes->front().board, "t114");
      EXPECT_EQ(outcomes->front().describe(), c.summary);
      EXPECT_EQ(exit_code(*outcomes), 1);
    }
    EXPECT_TRUE(said(c.line)) << ::testing::PrintToString(ui_.lines());
    // The failure line must be the only error line, while other lines stay ordinary output.
    EXPECT_THAT(ui_.errors(), ElementsAre(c.line));
    EXPECT_EQ(ui_.lines().back(), "");
    EXPECT_EQ(sim.written(), c.written);
    // Boards are dropped before 3-2 is unplugged, so the next case can plug a fresh board at the
    // same port.
    boards_.clear();
    tree_.unplug("3-2");
  }
}

TEST_F(FlowSession, VerdictsAfterTheWrite) {
  struct Case {
    const char* name;
    std::function<void(SimBoardSpec&)> setup;
    std::optional<std::string> git_sha;
    std::string line;     // said after the write
    std::string summary;  // Outcome::describe
    int exit;
    bool configured;
  };
  // A wrong build and a board that never comes back exit 1, while an unknown build exits 2. Only a
  // board that came back gets its post_flash steps. A banner from before the reset ("stale") does
  // not count, and with no recorded git_sha even a matching banner leaves the build unknown.
  const Case cases[] = {
      {"another build", [](SimBoardSpec& s) { s.banner = {"[FW_BUILD] git_sha=0000000 t=5\n"}; },
       "abc1234def", "3-2: the board reports git_sha=0000000, not abc1234def, ",
       "the write did not take — the board reports "
       "git_sha=0000000, not abc1234def — ",
       1, true},
      {"silent", [](SimBoardSpec& s) { s.banner.clear(); }, "abc1234def",
       "3-2: re-enumerated, but which build it is running is unknown — no [FW_BUILD] line arrived on the "
       "debug "
       "port (if00) in the 2 s after the reset.",
       "flashed, and the running build is unknown — no [FW_BUILD] line arrived on the debug port (if00) in "
       "the 2 "
       "s after the reset",
       2, true},
      {"stale banner only",
       [](SimBoardSpec& s) {
         s.stale = {"[FW_BUILD] git_sha=abc1234\n"};
         s.banner.clear();
       },
       "abc1234def",
       "3-2: re-enumerated, but which build it is running is unknown — no [FW_BUILD] line arrived",
       "flashed, and the running build is unknown — no [FW_BUILD]", 2, true},
      {"no debug port", [](SimBoardSpec& s) { s.debug_port = false; }, "abc1234def",
       "3-2: re-enumerated, but which build it is running is unknown — the debug port (if00) never appeared.",
       "flashed, and the running build is unknown — the debug port (if00) never appeared", 2, true},
      {"nothing recorded", [](SimBoardSpec&) {}, std::nullopt,
       "3-2: re-enumerated, but which build it is running is unknown — the board reports git_sha=abc1234, "
       "but the "
       "manifest records no expected build",
       "flashed, and the running build is unknown — the board reports git_sha=abc1234, but", 2, true},
      {"never back", [](SimBoardSpec& s) { s.app_comes_back = false; }, "abc1234def",
       "3-2: the application never came back.", "the application never came back", 1, false},
      {"never rebooted", [](SimBoardSpec& s) { s.restarts = false; }, "abc1234def",
       "3-2: the bootloader is still on the bus, so the board never rebooted into what was written.",
       "the application never came back", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boards_.clear();
    ui_ = ScriptedUi{};
    ui_.confirm_with(true);
    write_bundle(true, c.git_sha);
    // Long enough for the board to come back, yet it bounds the wait in the never-back cases.
    options_.enumerate_timeout = 1500ms;
    bool configured = false;
    options_.post_flash = {[&](ui::Ui&, const bus::usb::Sysfs&, const Options&, const bus::usb::Device&,
                               std::string_view, Outcome&) -> std::expected<void, Error> {
      configured = true;
      return {};
    }};
    SimBoardSpec spec;
    c.setup(spec);
    board(spec);
    auto outcomes = run();
    ASSERT_TRUE(outcomes) << outcomes.error().message();
    ASSERT_EQ(outcomes->size(), 1u) << ::testing::PrintToString(ui_.lines());
    // Matched by prefix, since some verdict lines go on past the part fixed here.
    EXPECT_TRUE(std::any_of(ui_.lines().begin(), ui_.lines().end(), [&](const std::string& l) {
      return l.starts_with(c.line);
    })) << ::testing::PrintToString(ui_.lines());
    EXPECT_THAT(outcomes->front().describe(), ::testing::StartsWith(c.summary));
    EXPECT_EQ(exit_code(*outcomes), c.exit);
    EXPECT_EQ(configured, c.configured);
    boards_.clear();
    tree_.unplug("3-2");
  }
}

TEST_F(FlowSession, DoubleTapWhenTheTouchIsIgnored) {
  SimBoardSpec spec;
  spec.answers_touch = false;
  SimBoard& sim = board(spec);
  HandsUi hands(ui_);
  // Pressing RESET twice is simulated only when the console's hands prompt is answered.
  hands.on_hands = [&] { sim.double_tap(); };
  // done() answers the hands wait; the overwrite question is then answered yes.
  ui_.done().confirm_with(true);
  options_.enumerate_timeout = 600ms;
  auto outcomes = run(hands);
  ASSERT_TRUE(outcomes) << outcomes.error().message();
  ASSERT_EQ(outcomes->size(), 1u) << ::testing::PrintToString(ui_.lines());
  EXPECT_TRUE(said("3-2: nothing appeared."));
  EXPECT_TRUE(said("3-2: no software trigger worked, so this one needs hands."));
  EXPECT_THAT(ui_.prompts(),
              Contains("The board on 3-2 has to be put into its bootloader by hand:\n  press RESET "
                       "twice, quickly — the second press within about half a second of the first.\n "
                       " A drive appears when it worked."));
  // The touch is tried once before the board is handed to a person.
  EXPECT_EQ(sim.touches(), 1u);
}

TEST_F(FlowSession, TheProgramsStepsAfterAFlashAreRadioTelemetryThenAllowList) {
  board();
  // The telemetry question is left unanswered, yet its step still counts as run, as do the Leave
  // radio plan and the Skip management plan.
  ui_.confirm_with(true).no_answer();  // overwrite: yes; send telemetry: the default, no
  options_.post_flash = default_post_flash();
  options_.radio = settings::radio::RadioPlan{settings::radio::RadioPlan::Leave{}};
  options_.management = settings::mgmt::MgmtPlan{settings::mgmt::MgmtPlan::Skip{}};
  auto outcomes = run();
  ASSERT_TRUE(outcomes) << outcomes.error().message();
  EXPECT_THAT(ui_.prompts(),
              ElementsAre("\n3-2: overwrite the firmware on this t114?", "\nSend telemetry? [y/N]"));
  ASSERT_EQ(outcomes->size(), 1u);
  EXPECT_EQ(outcomes->front().radio, StepStatus::Ran);
  EXPECT_EQ(outcomes->front().telemetry, StepStatus::Ran);
  EXPECT_EQ(outcomes->front().management, StepStatus::Ran);
}

TEST_F(FlowSession, ANoToTheFirstBoardDoesNotStopTheSecond) {
  SimBoardSpec second;
  second.name = "3-2";
  second.serial = "00000000000000B2";
  SimBoardSpec first;
  first.name = "3-1";
  first.serial = "00000000000000B1";
  // The second board gets its own block device and ttys, so the two simulated boards do not share
  // a drive or port.
  first.block = "sdb";
  first.debug_tty = "ttyACM2";
  first.control_tty = "ttyACM3";
  SimBoard& sim2 = board(second);
  SimBoard& sim1 = board(first);
  // Answers are taken in prompt order: no for 3-1, yes for 3-2, even though 3-2 was added first.
  ui_.confirm_with(false).confirm_with(true);
  auto outcomes = run();
  ASSERT_TRUE(outcomes) << outcomes.error().message();
  EXPECT_THAT(ui_.prompts(), ElementsAre("\n3-1: overwrite the firmware on this t114?",
                                         "\n3-2: overwrite the firmware on this t114?"));
  EXPECT_TRUE(said("3-1: cancelled"));
  // A cancelled board leaves no Outcome, and the run goes on to the next one.
  ASSERT_EQ(outcomes->size(), 1u);
  EXPECT_EQ(outcomes->front().name, "3-2");
  EXPECT_THAT(sim1.written(), IsEmpty());
  EXPECT_THAT(sim2.written(), ElementsAre("APP.UF2"));
}

TEST_F(FlowSession, DryRun) {
  struct Case {
    const char* name;
    bool in_bootloader;
    bool root;
    std::vector<std::string> tail;  // the lines after the device list
  };
  const Case cases[] = {
      {"running",
       false,
       true,
       {"3-2: would enter the bootloader and confirm what it is there. --dry-run stops here, because "
        "rebooting a "
        "board is already a change to it."}},
      {"in its bootloader, not root",
       true,
       false,
       {"3-2: already in its bootloader. Reading INFO_UF2.TXT off it needs root, or the drive mounted by your desktop, so run --dry-run under sudo "
        "to "
        "see the identity and SoftDevice check too."}},
      {"in its bootloader, root",
       true,
       true,
       {"3-2: confirmed t114 — Board-ID \"HT-n5262\", bootloader UF2 Bootloader 0.9.2",
        "3-2: SoftDevice 7.3.0 (bootloader and flash agree)", "\n3-2: this will",
        "  write app.uf2 (git_sha=abc1234def)", "  which writes: 0x27000-0x27200, 2 blocks",
        "3-2: --dry-run, so nothing was written.", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boards_.clear();
    ui_ = ScriptedUi{};
    options_.dry_run = true;
    options_.host.root = c.root;
    SimBoardSpec spec;
    spec.in_bootloader = c.in_bootloader;
    SimBoard& sim = board(spec);
    auto outcomes = run();
    ASSERT_TRUE(outcomes) << outcomes.error().message();
    EXPECT_THAT(*outcomes, IsEmpty());
    // The first three lines are the device list: the header, the device line and a blank.
    ASSERT_GE(ui_.lines().size(), 3u);
    EXPECT_EQ(std::vector<std::string>(ui_.lines().begin() + 3, ui_.lines().end()), c.tail);
    EXPECT_THAT(ui_.prompts(), IsEmpty());
    // A dry run never touches or writes to a board, whichever state the board is in.
    EXPECT_EQ(sim.touches(), 0u);
    EXPECT_THAT(sim.written(), IsEmpty());
    boards_.clear();
    tree_.unplug("3-2");
  }
}

// The run fails for want of a board, so the lines are error lines that --quiet
// does not silence; a dry run does not fail, and says them as a transcript.
TEST_F(FlowSession, NoBoardAttached) {
  for (const bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run);
    ui_ = ScriptedUi{};
    options_.dry_run = dry_run;
    auto outcomes = run();
    ASSERT_TRUE(outcomes) << outcomes.error().message();
    EXPECT_THAT(*outcomes, IsEmpty());
    EXPECT_THAT(
        ui_.lines(),
        ElementsAre("No board vexload knows is attached.", "It flashes: rak4631, t114. Nothing to do.",
                    "If one is plugged in, what it is running neither enumerates nor answers the 1200-baud "
                    "touch, so there is nothing here to knock on.",
                    "Double-tap RESET to hold it in its bootloader, then run this again."));
    // Without --dry-run all four lines are error lines; with it, none are.
    EXPECT_EQ(ui_.errors().size(), dry_run ? 0u : 4u);
  }
}

// An unknown or unflashable --board fails as a Manifest error before the bus is read, since the
// sysfs tree given here does not exist and nothing is printed.
TEST_F(FlowSession, BoardOptionIsCheckedBeforeTheBus) {
  struct Case {
    const char* board;
    std::string error;
  };
  const Case cases[] = {
      {"t1000", "vexload knows no board \"t1000\"; it knows rak4631, t114"},
      {"solarnode", ""},  // not flashable: the catalogue's own text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board);
    options_.board = c.board;
    // Neither directory exists.
    const bus::usb::Sysfs missing(dir_.path() / "no-such-tree", dir_.path() / "dev");
    auto outcomes = flash::run(catalogue_, bundle_, missing, ui_, options_);
    ASSERT_FALSE(outcomes);
    ASSERT_TRUE(std::holds_alternative<Error::Manifest>(outcomes.error().kind));
    if (!c.error.empty()) {
      EXPECT_EQ(outcomes.error().message(), c.error);
    }
    EXPECT_THAT(ui_.lines(), IsEmpty());
  }
}

TEST(ExitCode, WalksTheOutcomes) {
  // Builds an Outcome with the given verdict, with an application write unless written is false.
  const auto with = [](std::optional<flash::Verdict> verdict, bool written = true) {
    Outcome o;
    o.verdict = std::move(verdict);
    if (written) o.application = drive::Written{};
    return o;
  };
  const flash::Verdict confirmed{flash::Verdict::Confirmed{}};
  const flash::Verdict unknown{flash::Verdict::Unknown{"r"}};
  const flash::Verdict wrong{flash::Verdict::WrongBuild{}};
  const flash::Verdict not_back{flash::Verdict::NotBack{}};
  struct Case {
    const char* name;
    std::vector<Outcome> outcomes;
    int status;
  };
  // A wrong build or a board not back gives 1 wherever it sits in the list. An unknown verdict, or
  // one never read back after a write, gives 2. An Outcome with nothing written gives 1.
  const Case cases[] = {
      {"none", {}, 0},
      {"all confirmed", {with(confirmed), with(confirmed)}, 0},
      {"one unknown", {with(confirmed), with(unknown)}, 2},
      {"unknown then wrong", {with(unknown), with(wrong)}, 1},
      {"not back first", {with(not_back), with(unknown)}, 1},
      {"never read back", {with(std::nullopt)}, 2},
      {"nothing written", {with(std::nullopt, false)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exit_code(c.outcomes), c.status);
  }
}

TEST(EnterBootloader, ABoardWithoutADebugTtyIsNotTouched) {
  auto catalogue = bundle::Catalogue::builtin();
  ASSERT_TRUE(catalogue);
  testing::TempDir dir;
  testing::SysfsTree tree(dir.path());
  auto device = testing::running_t114("3-2", "0123456789ABCDEF", "ttyACM0", "ttyACM1");
  // With the first interface's tty gone there is no port to touch, so the board goes straight to
  // the hands prompt.
  device.interfaces.front().tty.reset();
  tree.plug(device);
  ScriptedUi ui;
  // Makes the hands wait fail with this message, which enter_bootloader returns as its error.
  ui.fail("--yes cannot press a button");
  auto entered = enter_bootloader(*catalogue, tree.sysfs(), ui, 0ms,
                                  bus::Candidate{tree.sysfs().device("3-2"), "t114", false});
  ASSERT_FALSE(entered);
  EXPECT_EQ(entered.error().message(), "--yes cannot press a button");
  EXPECT_THAT(ui.lines(), ElementsAre("3-2: no software trigger worked, so this one needs hands."));
}

TEST(ReportWrite, Lines) {
  struct Case {
    const char* name;
    drive::Written written;
    std::vector<std::string> lines;
  };
  // The fields are the file name, an optional flush error, bytes, blocks and declined blocks. A
  // non-zero declined count adds the declined clause, and a flush error adds the line that a
  // vanished drive is not a failure.
  const Case cases[] = {
      {"plain", {"APP.UF2", std::nullopt, 1024, 2, 0}, {"3-2: copied application (1024 bytes, 2 blocks)"}},
      {"declined and vanished",
       {"SD.UF2", "EIO", 1536, 3, 1},
       {"3-2: copied SoftDevice (1536 bytes, 3 blocks, 1 of them declined)",
        "3-2: the drive went away mid-flush, which is what a bootloader rebooting on the last block looks "
        "like — "
        "not a failure"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUi ui;
    // The label is picked from the declined count only so that one loop can cover both cases.
    report_write(ui, "3-2", c.written.declined != 0 ? "SoftDevice" : "application", c.written);
    EXPECT_EQ(ui.lines(), c.lines);
  }
}

TEST(ReportSummary, CountsAndExplains) {
  const auto outcome = [](std::string name, flash::Verdict verdict) {
    Outcome o;
    o.name = std::move(name);
    o.board = "t114";
    o.verdict = std::move(verdict);
    o.application = drive::Written{};
    return o;
  };
  ScriptedUi ui;
  // Only the board that is not confirmed gets a detail line; the status of 2 is explained by the
  // closing line.
  const int status =
      report_summary(ui, {outcome("3-1", flash::Verdict{flash::Verdict::Confirmed{}}),
                          outcome("3-2", flash::Verdict{flash::Verdict::Unknown{"it was quiet"}})});
  EXPECT_EQ(status, 2);
  EXPECT_THAT(
      ui.lines(),
      ElementsAre("\n1 of 2 board(s) confirmed running the firmware in this bundle.",
                  "  3-2 (t114): flashed, and the running build is unknown — it was quiet",
                  "Exit 2: every board took the write and none contradicted it, so this is not a failed "
                  "flash — it is a flash nobody could read back. Exit 1 is reserved for a board that did "
                  "not come back or that named a different build."));
}

}  // namespace
}  // namespace vexload::flash
