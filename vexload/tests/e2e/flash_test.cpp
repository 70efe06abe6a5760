// End-to-end: whole flash sessions of the built binary against simulated
// boards that reset through their UF2 bootloader, with the drive really
// mounted (a bind mount standing in for vfat) in a private mount namespace.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "bundle/manifest.hpp"
#include "flash_support.hpp"
#include "image/ihex.hpp"
#include "image/uf2.hpp"
#include "quillomer_core/envelope.hpp"
#include "quillomer_core/rnode.hpp"
#include "testing/e2e/flash_boards.hpp"
#include "testing/fixtures.hpp"
#include "testing/sim_bus.hpp"

namespace vexload {
namespace {

namespace fs = std::filesystem;
namespace type = quillomer_core::envelope::frame_type;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::SimBoard;
using testing::SimBoardSpec;
using testing::SimFirmware;
using testing::e2e::FlashBoards;
using testing::e2e::Input;
using testing::e2e::Result;
using testing::e2e::Terminal;
using Bytes = std::vector<std::uint8_t>;
using namespace e2e;

// The rak4631's application in the demo bundle is Intel HEX, converted on
// the way; the t114's is UF2, written as it is.
TEST_F(EndToEndFlash, ConvertsAHexEntryAndWritesAUf2EntryAsItIs) {
  SimBoardSpec a = t114("3-1");
  a.banner = {"[FW_BUILD] git_sha=7d758099e6a8 t=812\n"};
  SimBoardSpec b = testing::e2e::rak4631_spec("3-2");
  b.debug_tty = "ttyACM2";
  b.control_tty = "ttyACM3";
  b.block = "sdb";
  b.banner = {"[FW_BUILD] git_sha=d81794bfb5f6 t=640\n"};
  b.firmware = a.firmware;
  SimBoard& t114_board = bench_.board(a);
  SimBoard& rak = bench_.board(b);

  const Result r = run({"--yes"}, kDemoBundle);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(
      steady(r.out_lines()),
      ElementsAreArray(std::vector<std::string>{
          "vexload 0.10.0-dev — bundle 0.10.0-demo from 2025-06-01T12:00:00Z, built with arm-none-eabi-gcc "
          "12.2.1 "
          "(demo images, not firmware), carrying rak4631, t114",
          "Found 2 device(s):",
          "  3-1 [1209:0001] 0123456789ABCDEF: running Orvel T114 — probably a t114",
          "  3-2 [1209:0002] 5C3D2E1F0A9B8C7D: running Orvel RAK4631 — probably a rak4631",
          "",
          "3-1: 1200-baud touch on /dev/ttyACM0 — the bootloader takes about 5 s to appear",
          "3-1: confirmed t114 — Board-ID \"HT-n5262\", bootloader UF2 Bootloader 0.9.2",
          "3-1: SoftDevice 7.3.0 (bootloader and flash agree)",
          "",
          "3-1: this will",
          "  write orvel-t114.uf2 (git_sha=7d758099e6a8)",
          "  which writes: 0x27000-0x28000, 16 blocks",
          "",
          "3-1: overwrite the firmware on this t114? yes (--yes)",
          "3-1: copied application (8192 bytes, 16 blocks)",
          "3-1: back as Orvel T114 [1209:0001]",
          banner_line("3-1", "7d758099e6a8", "0123456789ABCDEF", "Orvel_T114", "ttyACM0", "812"),
          "3-1: sending the telemetry target to /dev/serial/by-id/usb-Orvel_Orvel_T114_0123456789ABCDEF-if02 "
          "— "
          "telemetry off — the stored target is cleared",
          "3-1: telemetry off — the board acknowledged the cleared target and stops reporting.",
          "3-2: 1200-baud touch on /dev/ttyACM2 — the bootloader takes about 5 s to appear",
          "3-2: confirmed rak4631 — Board-ID \"WisBlock-RAK4631-Board\", bootloader UF2 Bootloader 0.9.2 "
          "lib/nrfx (v2.0.0) lib/tinyusb (0.12.0-145-g9775e7691)",
          "3-2: SoftDevice 7.3.0 (bootloader and flash agree)",
          "",
          "3-2: this will",
          "  write orvel-rak4631.hex (git_sha=d81794bfb5f6)",
          "  which writes: 0x27000-0x27c00, 12 blocks",
          "",
          "3-2: overwrite the firmware on this rak4631? yes (--yes)",
          "3-2: copied application (6144 bytes, 12 blocks)",
          "3-2: back as Orvel RAK4631 [1209:0002]",
          banner_line("3-2", "d81794bfb5f6", "5C3D2E1F0A9B8C7D", "Orvel_RAK4631", "ttyACM2", "640"),
          "3-2: sending the telemetry target to "
          "/dev/serial/by-id/usb-Orvel_Orvel_RAK4631_5C3D2E1F0A9B8C7D-if02 "
          "— telemetry off — the stored target is cleared",
          "3-2: telemetry off — the board acknowledged the cleared target and stops reporting.",
          "",
          "2 of 2 board(s) confirmed running the firmware in this bundle.",
      }));

  // On the drives: the t114's UF2 byte for byte, the rak4631's HEX as the
  // UF2 blocks it converts to.
  EXPECT_THAT(t114_board.written(), ElementsAre("APP.UF2"));
  EXPECT_EQ(t114_board.image("APP.UF2"), read_bytes(kDemoBundle / "orvel-t114.uf2"));
  EXPECT_THAT(rak.written(), ElementsAre("APP.UF2"));
  const Bytes hex = read_bytes(kDemoBundle / "orvel-rak4631.hex");
  const auto spans = image::ihex::parse(std::string(hex.begin(), hex.end()));
  ASSERT_TRUE(spans);
  EXPECT_EQ(rak.image("APP.UF2"), encoded(image::uf2::Image::from_spans(*spans, kNrf)));
  EXPECT_THAT(bench_.mount_log(), ElementsAre("/dev/sda rw", "/dev/sdb rw"));
  for (const SimBoard* board : {&t114_board, &rak}) {
    EXPECT_EQ(board->touches(), 1u);
    ASSERT_EQ(board->taken().size(), 1u);
    EXPECT_EQ(board->taken()[0].declined, 0u);
  }
}

// Without --yes the person answers the overwrite question on standard input.
TEST_F(EndToEndFlash, TheOverwriteQuestionIsAnsweredOnStandardInput) {
  struct Case {
    const char* answer;
    int status;
    std::vector<std::string> written;
    std::vector<std::string> tail;  // the transcript from the question on
  };
  const Case cases[] = {
      {"y\n",
       0,
       {"APP.UF2"},
       {"3-2: overwrite the firmware on this t114? [y/N] 3-2: copied application (1024 bytes, 2 blocks)",
        "3-2: back as Orvel T114 [1209:0001]",
        banner_line("3-2", "abc1234", "0123456789ABCDEF", "Orvel_T114", "ttyACM0", "812"),
        "3-2: sending the telemetry target to /dev/serial/by-id/usb-Orvel_Orvel_T114_0123456789ABCDEF-if02 — "
        "telemetry off — the stored target is cleared",
        "3-2: telemetry off — the board acknowledged the cleared target and stops reporting.", "",
        "1 of 1 board(s) confirmed running the firmware in this bundle."}},
      {"n\n", 1, {}, {"3-2: overwrite the firmware on this t114? [y/N] 3-2: cancelled", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    FlashBoards bench(VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR, VEXLOAD_VFAT_BIND);
    SimBoard& board = bench.board(t114("3-2"));
    const Result r = run_flash(bench, {}, bundle_, {.stdin_text = c.answer});
    EXPECT_EQ(r.status, c.status) << r;
    const auto lines = steady(r.out_lines());
    ASSERT_GE(lines.size(), c.tail.size()) << r;
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.tail.size()), lines.end()),
              c.tail)
        << r;
    EXPECT_EQ(board.written(), c.written);
  }
}

TEST_F(EndToEndFlash, DryRunRebootsNothingAndWritesNothing) {
  SimBoardSpec running = t114("3-1");
  SimBoardSpec waiting = t114("3-2", "FEDCBA9876543210");
  waiting.in_bootloader = true;
  waiting.debug_tty = "ttyACM2";
  waiting.control_tty = "ttyACM3";
  waiting.block = "sdb";
  SimBoard& a = bench_.board(running);
  SimBoard& b = bench_.board(waiting);
  const Result r = run({"--dry-run"}, bundle_);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(
      r.out_lines(),
      ElementsAre(
          "vexload 0.10.0-dev — bundle 1.2.3 from an unknown date, built with an unrecorded "
          "compiler, carrying t114",
          "Found 2 device(s):", "  3-1 [1209:0001] 0123456789ABCDEF: running Orvel T114 — probably a t114",
          "  3-2 [239a:0071] FEDCBA9876543210: in its bootloader — probably a t114", "",
          "3-1: would enter the bootloader and confirm what it is there. --dry-run stops here, "
          "because rebooting a board is already a change to it.",
          "3-2: confirmed t114 — Board-ID \"HT-n5262\", bootloader UF2 Bootloader 0.9.2",
          "3-2: SoftDevice 7.3.0 (bootloader and flash agree)", "", "3-2: this will",
          "  write app.uf2 (git_sha=abc1234def)", "  which writes: 0x27000-0x27200, 2 blocks",
          "3-2: --dry-run, so nothing was written.", ""));
  // Read-only, so not even the FAT driver's dirty mark is written.
  EXPECT_THAT(bench_.mount_log(), ElementsAre("/dev/sdb ro"));
  EXPECT_EQ(a.touches(), 0u);
  EXPECT_THAT(a.written(), IsEmpty());
  EXPECT_THAT(b.written(), IsEmpty());
}

// Standard error a terminal, as at a bench: the write's progress line is drawn
// there and erased when the write ends, and the transcript is the same as
// without it; --quiet shows no progress line.
TEST_F(EndToEndFlash, TheProgressLineIsForATerminalOnly) {
  // "\rAPP.UF2: 0 of 2 blocks\e[K", redrawn up to "2 of 2" (with a rate once
  // there is one), then "\r\e[K".
  static const std::regex progress(
      "\rAPP\\.UF2: 0 of 2 blocks\x1b\\[K"
      "(\rAPP\\.UF2: [12] of 2 blocks(, [0-9]+\\.[0-9] KiB/s, [0-9]+:[0-9]{2} left)?\x1b\\[K)*"
      "\r\x1b\\[K");
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "not quiet");
    FlashBoards bench(VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR, VEXLOAD_VFAT_BIND);
    SimBoard& board = bench.board(t114("3-2"));
    std::vector<std::string> args{"--yes"};
    if (quiet) args.push_back("--quiet");
    const Result r = run_flash(bench, args, bundle_, {.err_on_a_terminal = true});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(board.written(), std::vector<std::string>{"APP.UF2"});
    if (quiet) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_TRUE(std::regex_match(r.err, progress)) << r;
    EXPECT_NE(r.err.find("2 of 2 blocks"), std::string::npos) << r;
    const auto lines = r.out_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "3-2: copied application (1024 bytes, 2 blocks)"),
              lines.end())
        << r;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "1 of 1 board(s) confirmed running the firmware in this bundle.");
  }
}

// Boards that end before anything is written: each says why on its line, and
// the drive it mounted to find out is unmounted again.
// A board refused before anything is written fails the run and is counted in
// its summary as "nothing was written"; a board that names another board than
// --board asked for is left alone and counts for nothing.
TEST_F(EndToEndFlash, RefusalsBeforeAnythingIsWritten) {
  const std::vector<std::string> nothing_written = {
      "", "0 of 1 board(s) confirmed running the firmware in this bundle.",
      "  3-2 (t114): nothing was written"};
  struct Case {
    const char* name;
    std::function<void(SimBoardSpec&)> setup;
    std::vector<std::string> extra_args;
    bool custom_bundle;  // the application lies outside the writable window
    std::string line;
    bool counted;  // whether the summary counts it
  };
  const Case cases[] = {
      {"unknown Board-ID",
       [](SimBoardSpec& s) { s.board_id = "Feather-nRF52840-Express"; },
       {},
       false,
       "3-2: the board on 3-2 says it is \"Feather-nRF52840-Express\", which this bundle does not carry (it "
       "carries rak4631, t114). Nothing was written.",
       true},
      {"another board than --board asked for",
       [](SimBoardSpec&) {},
       {"--board", "rak4631"},
       false,
       "3-2: asked to flash rak4631, but the board on 3-2 says it is t114 (\"HT-n5262\"). Nothing was "
       "written.",
       false},
      {"outside the writable window",
       [](SimBoardSpec&) {},
       {},
       true,
       "3-2: app.uf2: covers 0x27000-0xea100, which leaves the writable window 0x1000-0xea000 that t114's "
       "bootloader accepts. Nothing was written.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlashBoards bench(VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR, VEXLOAD_VFAT_BIND);
    SimBoardSpec spec = t114("3-2");
    c.setup(spec);
    SimBoard& board = bench.board(spec);
    const fs::path bundle = bench.dir() / "bundle";
    write_t114_bundle(bundle, c.custom_bundle ? image_at({0x27000, 0xEA000}) : app_, std::nullopt);
    std::vector<std::string> args = c.extra_args;
    args.push_back("--yes");
    const Result r = run_flash(bench, args, bundle);
    EXPECT_EQ(r.status, 1) << r;
    const auto lines = r.out_lines();
    std::vector<std::string> tail = {c.line, ""};
    if (c.counted) tail.insert(tail.end(), nothing_written.begin(), nothing_written.end());
    ASSERT_GE(lines.size(), tail.size()) << r;
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(tail.size()), lines.end()),
              tail)
        << r;
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.find("overwrite") != std::string::npos; }),
        0)
        << r;
    EXPECT_THAT(board.written(), IsEmpty());
  }
}

// Two t114s, one whose SoftDevice needs a remedy this bundle does not carry:
// the run counts both, lists the one that failed and exits 1. Under --quiet
// the failed board's error line is all it prints.
TEST_F(EndToEndFlash, ABoardThatFailsBeforeTheWriteFailsTheRun) {
  const std::string failed =
      "3-2: t114 needs SoftDevice >=7.0.1, <8.0.0 and the board has 6.1.1 (bootloader and flash agree), but "
      "this bundle carries no remedy for that. Nothing was written.";
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "loud");
    FlashBoards bench(VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR, VEXLOAD_VFAT_BIND);
    SimBoardSpec a = t114("3-1");
    SimBoardSpec b = t114("3-2", "FEDCBA9876543210");
    b.debug_tty = "ttyACM2";
    b.control_tty = "ttyACM3";
    b.block = "sdb";
    old_softdevice(b);
    SimBoard& confirmed = bench.board(a);
    SimBoard& refused = bench.board(b);
    const fs::path bundle = bench.dir() / "bundle";
    write_t114_bundle(bundle, app_, std::nullopt);
    std::vector<std::string> args = {"--yes"};
    if (quiet) args.emplace_back("--quiet");
    const Result r = run_flash(bench, args, bundle);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "") << r;
    if (quiet) {
      EXPECT_EQ(r.out, failed + "\n") << r;
    } else {
      const auto lines = r.out_lines();
      const std::vector<std::string> tail = {failed, "", "",
                                             "1 of 2 board(s) confirmed running the firmware in this bundle.",
                                             "  3-2 (t114): nothing was written"};
      ASSERT_GE(lines.size(), tail.size()) << r;
      EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(tail.size()), lines.end()),
                tail)
          << r;
    }
    EXPECT_THAT(confirmed.written(), ElementsAre("APP.UF2"));
    EXPECT_THAT(refused.written(), IsEmpty());
  }
}

// One board's session after the person agreed, from the overwrite question to
// the summary: what the bootloader and the booted firmware did decides the
// lines, the exit status and what landed on the drive.
struct AfterAgreement {
  const char* name;
  std::function<void(SimBoardSpec&)> setup;
  bool remedy_bundle;
  int status;
  std::vector<std::string> written;
  std::vector<std::string> tail;  // the transcript from the question on
};

void PrintTo(const AfterAgreement& c, std::ostream* os) { *os << c.name; }

class EndToEndFlashAfterAgreement : public EndToEndFlash,
                                    public ::testing::WithParamInterface<AfterAgreement> {};

TEST_P(EndToEndFlashAfterAgreement, LinesStatusAndDrive) {
  const AfterAgreement& c = GetParam();
  SimBoardSpec spec = t114("3-2");
  c.setup(spec);
  SimBoard& board = bench_.board(spec);
  // Room for the session's own waits: 20 s for a board to come back, 15 s for its banner.
  const Result r = run({"--yes"}, c.remedy_bundle ? remedy_bundle_ : bundle_, {.limit = 70s});
  EXPECT_EQ(r.status, c.status) << r;
  const auto lines = steady(r.out_lines());
  const auto question =
      std::find(lines.begin(), lines.end(), "3-2: overwrite the firmware on this t114? yes (--yes)");
  ASSERT_NE(question, lines.end()) << r;
  EXPECT_EQ(std::vector<std::string>(question + 1, lines.end()), c.tail) << r;
  EXPECT_EQ(board.written(), c.written);
  // The remedy's block below the window is declined by the bootloader.
  for (const auto& taken : board.taken()) EXPECT_EQ(taken.declined, taken.name == "SD.UF2" ? 1u : 0u);
}

const AfterAgreement kAfterAgreement[] = {
    {"remedy_takes",
     old_softdevice,
     true,
     0,
     {"SD.UF2", "APP.UF2"},
     {"3-2: copied SoftDevice (1024 bytes, 2 blocks, 1 of them declined)",
      "3-2: SoftDevice now 7.3.0 (bootloader and flash agree)",
      "3-2: copied application (1024 bytes, 2 blocks)", "3-2: back as Orvel T114 [1209:0001]", kBanner,
      kTelemetryOff[0], kTelemetryOff[1], "",
      "1 of 1 board(s) confirmed running the firmware in this bundle."}},
    {"remedy_does_not_take",
     [](SimBoardSpec& s) {
       old_softdevice(s);
       s.remedy_word = 6001001;
       s.remedy_softdevice_line = "S140 6.1.1";
     },
     true,
     1,
     {"SD.UF2"},
     {"3-2: copied SoftDevice (1024 bytes, 2 blocks, 1 of them declined)",
      "3-2: SoftDevice now 6.1.1 (bootloader and flash agree)",
      "3-2: t114 still reports SoftDevice 6.1.1 (bootloader and flash agree) after the remedy was written, "
      "and it "
      "needs >=7.0.1, <8.0.0. The application was NOT written — writing it onto the wrong SoftDevice "
      "produces a "
      "board that goes dark. The board is in its bootloader and can be flashed again.",
      "", "", "0 of 1 board(s) confirmed running the firmware in this bundle.",
      "  3-2 (t114): the SoftDevice remedy was written, but the application was not"}},
    // The bootloader restarts the old application after the SoftDevice: the
    // board is touched into its bootloader again before the application goes on.
    {"old_application_after_remedy",
     [](SimBoardSpec& s) {
       old_softdevice(s);
       s.remedy_boots_app = true;
     },
     true,
     0,
     {"SD.UF2", "APP.UF2"},
     {"3-2: copied SoftDevice (1024 bytes, 2 blocks, 1 of them declined)",
      "3-2: 1200-baud touch on /dev/ttyACM0 — the bootloader takes about 5 s to appear",
      "3-2: SoftDevice now 7.3.0 (bootloader and flash agree)",
      "3-2: copied application (1024 bytes, 2 blocks)", "3-2: back as Orvel T114 [1209:0001]", kBanner,
      kTelemetryOff[0], kTelemetryOff[1], "",
      "1 of 1 board(s) confirmed running the firmware in this bundle."}},
    // A stale banner of the new build sits in the port before the host opens
    // it; the fresh one after the flush names the old build.
    {"wrong_build",
     [](SimBoardSpec& s) {
       s.stale = {"[FW_BUILD] git_sha=abc1234 t=90000\n"};
       s.banner = {"[FW_BUILD] git_sha=0ld0ld0 t=700\n"};
     },
     false,
     1,
     {"APP.UF2"},
     {"3-2: copied application (1024 bytes, 2 blocks)", "3-2: back as Orvel T114 [1209:0001]",
      "3-2: the board reports git_sha=0ld0ld0, not abc1234def, read as a [FW_BUILD] banner line on "
      "/dev/serial/by-id/usb-Orvel_Orvel_T114_0123456789ABCDEF-if00 (/dev/ttyACM0), … s after that port was "
      "flushed, the line stamped t=700 ms of board uptime. The write did not take.",
      kTelemetryOff[0], kTelemetryOff[1], "",
      "0 of 1 board(s) confirmed running the firmware in this bundle.",
      "  3-2 (t114): the write did not take — the board reports git_sha=0ld0ld0, not abc1234def — read as a "
      "[FW_BUILD] banner line on /dev/serial/by-id/usb-Orvel_Orvel_T114_0123456789ABCDEF-if00 "
      "(/dev/ttyACM0), … s "
      "after that port was flushed, the line stamped t=700 ms of board uptime"}},
    // A one-character revision is a prefix of every build that starts with
    // it, and names none of them.
    {"one_character_revision",
     [](SimBoardSpec& s) { s.banner = {"[FW_BUILD] git_sha=a t=700\n"}; },
     false,
     1,
     {"APP.UF2"},
     {"3-2: copied application (1024 bytes, 2 blocks)", "3-2: back as Orvel T114 [1209:0001]",
      "3-2: the board reports git_sha=a, not abc1234def, read as a [FW_BUILD] banner line on "
      "/dev/serial/by-id/usb-Orvel_Orvel_T114_0123456789ABCDEF-if00 (/dev/ttyACM0), … s after that port was "
      "flushed, the line stamped t=700 ms of board uptime. The write did not take.",
      kTelemetryOff[0], kTelemetryOff[1], "",
      "0 of 1 board(s) confirmed running the firmware in this bundle.",
      "  3-2 (t114): the write did not take — the board reports git_sha=a, not abc1234def — read as a "
      "[FW_BUILD] banner line on /dev/serial/by-id/usb-Orvel_Orvel_T114_0123456789ABCDEF-if00 "
      "(/dev/ttyACM0), … s "
      "after that port was flushed, the line stamped t=700 ms of board uptime"}},
    {"not_back",
     [](SimBoardSpec& s) { s.app_comes_back = false; },
     false,
     1,
     {"APP.UF2"},
     {"3-2: copied application (1024 bytes, 2 blocks)", "3-2: the application never came back.", "",
      "0 of 1 board(s) confirmed running the firmware in this bundle.",
      "  3-2 (t114): the application never came back"}},
    {"unknown",
     [](SimBoardSpec& s) { s.banner.clear(); },
     false,
     2,
     {"APP.UF2"},
     {"3-2: copied application (1024 bytes, 2 blocks)", "3-2: back as Orvel T114 [1209:0001]",
      "3-2: re-enumerated, but which build it is running is unknown — no [FW_BUILD] line arrived on the "
      "debug "
      "port (if00) in the 15 s after the reset.",
      kTelemetryOff[0], kTelemetryOff[1], "",
      "0 of 1 board(s) confirmed running the firmware in this bundle.",
      "  3-2 (t114): flashed, and the running build is unknown — no [FW_BUILD] line arrived on the debug "
      "port "
      "(if00) in the 15 s after the reset",
      "Exit 2: every board took the write and none contradicted it, so this is not a failed flash — it is a "
      "flash "
      "nobody could read back. Exit 1 is reserved for a board that did not come back or that named a "
      "different "
      "build."}},
};

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndFlashAfterAgreement, ::testing::ValuesIn(kAfterAgreement),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// After the flash the radio, telemetry and allow-list steps ask on standard
// input and send what the person chose to the firmware on the control port.
TEST_F(EndToEndFlash, PostFlashStepsAskOnStandardInput) {
  const Bytes address{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  SimBoardSpec spec = t114("3-2");
  spec.firmware = [address](SimFirmware& sim) {
    sim.answer_capabilities(
        {type::kRadioConfig, type::kTelemetryTarget, type::kPositionSourceQuery, type::kMgmtAllow});
    sim.on(type::kRadioConfig, SimFirmware::Ack{});
    sim.on(type::kTelemetryTarget, SimFirmware::Ack{});
    // Neither GPS nor a fixed position to report from.
    sim.on(type::kPositionSourceQuery, SimFirmware::Report{type::kPositionSourceReport, {0x00}});
    // The list as stored: read from flash (bit 0), serving (bit 1), one identity.
    Bytes state{0x03, 0x01};
    state.insert(state.end(), address.begin(), address.end());
    sim.on(type::kMgmtAllow, SimFirmware::Report{type::kMgmtAllowState, state});
  };
  SimBoard& board = bench_.board(spec);
  // Overwrite: yes. Radio: not the default, preset 2 (us915). Telemetry: yes,
  // to the address. Allow-list: yes, one identity, then an empty line.
  const std::string hex = "00112233445566778899aabbccddeeff";
  const Result r =
      run_flash(bench_, {}, bundle_, {.stdin_text = "y\nn\n2\ny\n" + hex + "\ny\n" + hex + "\n\n"},
                /*post_flash_asks=*/true);
  EXPECT_EQ(r.status, 0) << r;
  const auto lines = steady(r.out_lines());
  const auto banner = std::find(lines.begin(), lines.end(), kBanner);
  ASSERT_NE(banner, lines.end()) << r;
  const std::string port = "/dev/serial/by-id/usb-Orvel_Orvel_T114_0123456789ABCDEF-if02";
  const std::string settings = "freq=914875000 bw=125000 sf=8 cr=4/5 txpower=22dBm preamble=18 lt_alock=0";
  const std::string target = "target=" + hex + " profile=station key=resolved over the air";
  EXPECT_THAT(
      std::vector<std::string>(banner + 1, lines.end()),
      ElementsAreArray(std::vector<std::string>{
          "",
          "Flash default radio settings (eu868, ReticulumNet consensus: 869.463 MHz, SF8, BW125, CR4/5, 22 "
          "dBm)? "
          "[Y/n]   1) eu868 (ReticulumNet consensus)",
          "  2) us915 (US community — see FCC note)",
          "  3) au915",
          "  4) custom",
          "  preset [1] us915 uses the common community 125 kHz setting, which does NOT meet FCC "
          "15.247(a)(2) "
          "(>=500 kHz occupied bandwidth for non-hopping systems). You are choosing the widely-used "
          "community "
          "profile; ensure this is lawful for your deployment.",
          "3-2: sending radio settings to " + port + " — " + settings,
          "3-2: radio settings written and persisted: " + settings,
          "",
          "Send telemetry? [y/N]   LXMF address (32 hex characters) 3-2: sending the telemetry target to " +
              port + " — " + target,
          "3-2: telemetry on — " + target + ".",
          "3-2: target stored; nothing will be sent until a position source exists — set one with "
          "--set-position. Sending the position is what switches the reports on, so this board reports "
          "[TELEMETRY] target=… state=no-position-source until it has one.",
          "3-2: the node has no key for that address yet, so it asks the mesh for one; it reports "
          "[TELEMETRY] "
          "target=… state=awaiting-key on its debug port (if00) until an announce answers, then state=ready.",
          "",
          "Allow remote status queries (rnstatus -R)? [y/N]   management identity hash (32 hex characters)   "
          "management identity hash (32 hex characters) 3-2: sending the management allow-list to " +
              port + " — 1 identities",
          "3-2: allow-list set — allowed=1 serving=yes src=flash identities=" + hex +
              ". It survives resets; the board's own [MGMT] line on if00 says the same. The identities above "
              "are "
              "on the page; the board is serving the list it read at boot until it is reset.",
          "",
          "1 of 1 board(s) confirmed running the firmware in this bundle.",
      }));
  EXPECT_EQ(r.err, "");

  // What the firmware received, request by request.
  const auto received = board.received();
  std::vector<std::uint8_t> types;
  for (const Bytes& frame : received) types.push_back(frame.size() > 2 ? frame[2] : 0);
  EXPECT_THAT(types, ElementsAre(type::kCapabilityQuery, type::kRadioConfig, type::kCapabilityQuery,
                                 type::kTelemetryTarget, type::kPositionSourceQuery, type::kCapabilityQuery,
                                 type::kMgmtAllow));
  // The us915 row: the typical radio on 914.875 MHz, with no airtime lock.
  quillomer_core::RadioConfig us915 = testing::with_frequency(testing::kTypicalRadio, 914'875'000);
  us915.lt_alock = 0;
  EXPECT_THAT(testing::payloads(received, type::kRadioConfig),
              ElementsAre(quillomer_core::rnode::radio_config_payload(us915)));
  Bytes station{0x02};  // profile station, the address, no key
  station.insert(station.end(), address.begin(), address.end());
  station.push_back(0x00);
  EXPECT_THAT(testing::payloads(received, type::kTelemetryTarget), ElementsAre(station));
  Bytes allow{0x01};  // one identity
  allow.insert(allow.end(), address.begin(), address.end());
  EXPECT_THAT(testing::payloads(received, type::kMgmtAllow), ElementsAre(allow));
}

// A board that fails after the person agreed still counts against the run.
TEST_F(EndToEndFlash, ABoardFailingAfterAgreementFailsTheRun) {
  SimBoard& good = bench_.board(t114("3-1"));
  SimBoardSpec stuck = t114("3-2", "FEDCBA9876543210");
  stuck.debug_tty = "ttyACM2";
  stuck.control_tty = "ttyACM3";
  stuck.block = "sdb";
  old_softdevice(stuck);
  stuck.remedy_word = 6001001;
  stuck.remedy_softdevice_line = "S140 6.1.1";
  SimBoard& bad = bench_.board(stuck);
  const Result r = run({"--yes"}, remedy_bundle_);
  EXPECT_EQ(r.status, 1) << r;
  const auto lines = r.out_lines();
  ASSERT_GE(lines.size(), 3u) << r;
  EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
              ElementsAre("", "1 of 2 board(s) confirmed running the firmware in this bundle.",
                          "  3-2 (t114): the SoftDevice remedy was written, but the application was not"));
  EXPECT_THAT(good.written(), ElementsAre("APP.UF2"));
  EXPECT_THAT(bad.written(), ElementsAre("SD.UF2"));
}

// A port whose HUPCL was cleared (`stty -hupcl`, a udev rule) does not drop
// DTR when the touch closes it: the board still restarts into its bootloader,
// since the touch drops DTR itself, and nobody is asked to double-tap.
TEST_F(EndToEndFlash, APortThatDoesNotHangUpOnCloseStillTakesTheTouch) {
  SimBoardSpec spec = t114("3-2");
  spec.hupcl = false;
  SimBoard& board = bench_.board(spec);
  const Result r = run({"--yes"}, bundle_);
  EXPECT_EQ(r.status, 0) << r;
  const auto lines = r.out_lines();
  const auto touch =
      std::find(lines.begin(), lines.end(),
                "3-2: 1200-baud touch on /dev/ttyACM0 — the bootloader takes about 5 s to appear");
  ASSERT_NE(touch, lines.end()) << r;
  ASSERT_NE(touch + 1, lines.end()) << r;
  EXPECT_EQ(touch[1], "3-2: confirmed t114 — Board-ID \"HT-n5262\", bootloader UF2 Bootloader 0.9.2") << r;
  EXPECT_EQ(board.touches(), 1u);
  EXPECT_THAT(board.written(), ElementsAre("APP.UF2"));
}

// A board that ignores the touch is put into its bootloader by hand: the
// person reads the instruction, double-taps RESET and presses Enter.
TEST_F(EndToEndFlash, ABoardThatIgnoresTheTouchIsDoubleTapped) {
  SimBoardSpec spec = t114("3-2");
  spec.answers_touch = false;
  SimBoard& board = bench_.board(spec);
  bool asked = false;
  const Result r = run({}, bundle_, {.limit = 60s, .person = [&](Terminal& terminal) {
                                       // The touch goes unanswered for the session's 20 s first.
                                       asked = terminal.wait_for("A drive appears when it worked.", 40s);
                                       if (!asked) return;
                                       board.double_tap();
                                       terminal.type("\n");
                                       if (terminal.wait_for("overwrite the firmware on this t114?", 20s))
                                         terminal.type("y\n");
                                     }});
  ASSERT_TRUE(asked) << r;
  EXPECT_EQ(r.status, 0) << r;
  const auto lines = r.out_lines();
  const auto touch =
      std::find(lines.begin(), lines.end(),
                "3-2: 1200-baud touch on /dev/ttyACM0 — the bootloader takes about 5 s to appear");
  ASSERT_NE(touch, lines.end()) << r;
  ASSERT_GE(lines.end() - touch, 6) << r;
  EXPECT_THAT(
      std::vector<std::string>(touch + 1, touch + 6),
      ElementsAre("3-2: nothing appeared.", "3-2: no software trigger worked, so this one needs hands.",
                  "The board on 3-2 has to be put into its bootloader by hand:",
                  "  press RESET twice, quickly — the second press within about half a second of the first.",
                  ::testing::StartsWith("  A drive appears when it worked.")))
      << r;
  EXPECT_EQ(board.touches(), 1u);
  EXPECT_THAT(board.written(), ElementsAre("APP.UF2"));
}

// Ctrl-C, Ctrl-\, or a service manager's SIGTERM or SIGHUP, at the overwrite
// question (the drive mounted) or during a wait, and the reader of standard
// output going away (`| head`): the mount is undone, the mount point removed,
// and the process ends as the signal would end it.
struct Interrupted {
  const char* name;
  int signal;
  std::string when;  // the output the signal follows
  std::function<void(SimBoardSpec&)> setup;
  bool drive_mounted;  // whether a mount point exists when the signal comes
  // The images the board took; not looked at when absent.
  std::optional<std::vector<std::string>> written;
};

void PrintTo(const Interrupted& c, std::ostream* os) { *os << c.name; }

class EndToEndFlashInterrupted : public EndToEndFlash, public ::testing::WithParamInterface<Interrupted> {};

TEST_P(EndToEndFlashInterrupted, UndoesTheMountAndEndsAsTheSignal) {
  const Interrupted& c = GetParam();
  SimBoardSpec spec = t114("3-2");
  c.setup(spec);
  SimBoard& board = bench_.board(spec);
  bool reached = false;
  std::vector<std::string> tmp_then;
  const Result r = run({}, bundle_, {.limit = 40s, .person = [&](Terminal& terminal) {
                                       reached = terminal.wait_for(c.when, 30s);
                                       if (!reached) return;
                                       tmp_then = bench_.tmp_entries();
                                       if (c.signal != SIGPIPE) {
                                         terminal.signal(c.signal);
                                         return;
                                       }
                                       // Nobody reads the transcript any more; the
                                       // image goes, and the line after it is the
                                       // first write that finds no reader.
                                       terminal.close_output();
                                       terminal.type("y\n");
                                     }});
  ASSERT_TRUE(reached) << r;
  EXPECT_EQ(r.signal, c.signal) << r;
  EXPECT_EQ(r.status, -1) << r;
  EXPECT_FALSE(r.killed_at_limit) << r;
  EXPECT_EQ(tmp_then.size(), c.drive_mounted ? 1u : 0u);
  if (c.written) {
    EXPECT_EQ(board.written(), *c.written);
  }
  // run() checks that nothing is mounted and the temporary directory is empty.
}

const std::vector<std::string> kNothingTaken{};

const Interrupted kInterrupted[] = {
    {"sigint_at_the_question", SIGINT, "overwrite the firmware on this t114? [y/N] ", [](SimBoardSpec&) {},
     true, kNothingTaken},
    {"sigterm_at_the_question", SIGTERM, "overwrite the firmware on this t114? [y/N] ", [](SimBoardSpec&) {},
     true, kNothingTaken},
    {"sighup_at_the_question", SIGHUP, "overwrite the firmware on this t114? [y/N] ", [](SimBoardSpec&) {},
     true, kNothingTaken},
    {"sigquit_at_the_question", SIGQUIT, "overwrite the firmware on this t114? [y/N] ", [](SimBoardSpec&) {},
     true, kNothingTaken},
    // Whether the board took the image before the run ended depends on when
    // it looked, so that is left alone.
    {"output_closed_by_its_reader_at_the_question", SIGPIPE, "overwrite the firmware on this t114? [y/N] ",
     [](SimBoardSpec&) {}, true, std::nullopt},
    {"sigint_waiting_for_the_bootloader", SIGINT, "the bootloader takes about 5 s to appear",
     [](SimBoardSpec& s) { s.answers_touch = false; }, false, kNothingTaken},
};

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndFlashInterrupted, ::testing::ValuesIn(kInterrupted),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vexload
