// End-to-end: a bootloader drive that goes away under the built binary while
// it writes an image, and a board that never comes back from its bootloader.
// The preloaded stand-in for vfat (testing/preload) makes the binary's own
// write, fsync, close or umount2 on the drive fail where the drive goes
// (VEXLOAD_BENCH_FAULT), or lets writes land in a page cache whose flush
// then fails, as on a real drive.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "flash_support.hpp"

namespace vexload {
namespace {

using namespace e2e;
using testing::SimBoard;
using testing::SimBoardSpec;

// Where the drive goes, and what the session then says, returns and leaves on
// the board.
struct DriveFault {
  const char* name;
  std::string fault;  // VEXLOAD_BENCH_FAULT; empty for none
  std::function<void(SimBoardSpec&)> setup;
  bool remedy_bundle;
  int status;
  std::vector<std::string> written;  // the images the bootloader took
  // The transcript from the overwrite question on; $TMP stands for the run's
  // temporary directory and vexload-XXXXXX for the mount point's name.
  std::vector<std::string> tail;
  // Standard error a terminal, so the image goes in watched runs under a
  // progress line.
  bool err_on_a_terminal = false;
};

void PrintTo(const DriveFault& c, std::ostream* os) { *os << c.name; }

class EndToEndFlashFaults : public EndToEndFlash, public ::testing::WithParamInterface<DriveFault> {};

// The lines with the mount point's random name, and the run's temporary
// directory, written as in the table.
std::vector<std::string> placed(std::vector<std::string> lines, const std::string& tmp) {
  static const std::regex mount_point("/vexload-[A-Za-z0-9]{6}/");
  for (auto& line : lines) {
    for (auto at = line.find(tmp); at != std::string::npos; at = line.find(tmp))
      line.replace(at, tmp.size(), "$TMP");
    line = std::regex_replace(line, mount_point, "/vexload-XXXXXX/");
  }
  return lines;
}

TEST_P(EndToEndFlashFaults, LinesStatusAndDrive) {
  const DriveFault& c = GetParam();
  SimBoardSpec spec = t114("3-2");
  if (c.setup) c.setup(spec);
  SimBoard& board = bench_.board(spec);
  Input input{.err_on_a_terminal = c.err_on_a_terminal};
  if (!c.fault.empty()) input.env.emplace("VEXLOAD_BENCH_FAULT", c.fault);
  // run() checks that no mount and no mount point is left behind.
  const Result r = run({"--yes"}, c.remedy_bundle ? remedy_bundle_ : bundle_, input);
  EXPECT_EQ(r.status, c.status) << r;
  EXPECT_FALSE(r.killed_at_limit) << r;
  if (c.err_on_a_terminal) {
    EXPECT_NE(r.err.find(" of 2 blocks"), std::string::npos) << r;  // the progress line was drawn
  } else {
    EXPECT_EQ(r.err, "");
  }
  const auto lines = placed(steady(r.out_lines()), bench_.tmp().string());
  const auto question =
      std::find(lines.begin(), lines.end(), "3-2: overwrite the firmware on this t114? yes (--yes)");
  ASSERT_NE(question, lines.end()) << r;
  EXPECT_EQ(std::vector<std::string>(question + 1, lines.end()), c.tail) << r;
  EXPECT_EQ(board.written(), c.written);
}

constexpr const char* kMidFlush =
    "3-2: the drive went away mid-flush, which is what a bootloader rebooting on the last block looks like — "
    "not a failure";
constexpr const char* kCopied = "3-2: copied application (1024 bytes, 2 blocks)";
constexpr const char* kBack = "3-2: back as Orvel T114 [1209:0001]";
constexpr const char* kConfirmed = "1 of 1 board(s) confirmed running the firmware in this bundle.";

// The application image is two blocks, 1024 bytes.
const DriveFault kDriveFaults[] = {
    // The drive goes once the first block is in: the bootloader never had
    // the last one, so nothing is claimed and it stays in its bootloader.
    {"gone_before_the_last_block",
     "write:512",
     {},
     false,
     1,
     {},
     {"3-2: writing $TMP/vexload-XXXXXX/APP.UF2: Input/output error (os error 5)", "", "",
      "0 of 1 board(s) confirmed running the firmware in this bundle.", "  3-2 (t114): nothing was written"}},
    // The drive goes once it holds the first block, and the writes only
    // reached the page cache: the flush of the blocks before the last one
    // fails, so the last block is never sent and nothing is claimed, with or
    // without a progress line.
    {"gone_before_the_last_block_in_the_page_cache",
     "flush:512",
     {},
     false,
     1,
     {},
     {"3-2: writing $TMP/vexload-XXXXXX/APP.UF2: Input/output error (os error 5)", "", "",
      "0 of 1 board(s) confirmed running the firmware in this bundle.", "  3-2 (t114): nothing was written"}},
    {"gone_before_the_last_block_in_the_page_cache_under_a_progress_line",
     "flush:512",
     {},
     false,
     1,
     {},
     {"3-2: writing $TMP/vexload-XXXXXX/APP.UF2: Input/output error (os error 5)", "", "",
      "0 of 1 board(s) confirmed running the firmware in this bundle.", "  3-2 (t114): nothing was written"},
     true},
    // A SoftDevice cut short is no reason to go on: the application is never
    // written on top of it.
    {"remedy_gone_before_its_last_block_in_the_page_cache",
     "flush:512",
     old_softdevice,
     true,
     1,
     {},
     {"3-2: writing $TMP/vexload-XXXXXX/SD.UF2: Input/output error (os error 5)", "", "",
      "0 of 1 board(s) confirmed running the firmware in this bundle.", "  3-2 (t114): nothing was written"}},
    // The drive goes as the last block lands: the bootloader restarted on it.
    {"gone_on_the_last_block",
     "write:1024",
     {},
     false,
     0,
     {"APP.UF2"},
     {kCopied, kMidFlush, kBack, kBanner, kTelemetryOff[0], kTelemetryOff[1], "", kConfirmed}},
    // Every byte reached the drive, and it went at the last block's flush.
    {"gone_at_the_last_flush",
     "flush:1024",
     {},
     false,
     0,
     {"APP.UF2"},
     {kCopied, kMidFlush, kBack, kBanner, kTelemetryOff[0], kTelemetryOff[1], "", kConfirmed}},
    {"gone_at_the_last_flush_under_a_progress_line",
     "flush:1024",
     {},
     false,
     0,
     {"APP.UF2"},
     {kCopied, kMidFlush, kBack, kBanner, kTelemetryOff[0], kTelemetryOff[1], "", kConfirmed},
     true},
    // A failing close is of no consequence: the bytes were flushed.
    {"gone_at_the_close",
     "close",
     {},
     false,
     0,
     {"APP.UF2"},
     {kCopied, kBack, kBanner, kTelemetryOff[0], kTelemetryOff[1], "", kConfirmed}},
    {"gone_at_the_unmount",
     "umount",
     {},
     false,
     0,
     {"APP.UF2"},
     {kCopied, kBack, kBanner, kTelemetryOff[0], kTelemetryOff[1], "", kConfirmed}},
    // The SoftDevice's drive goes on its last block too; the session follows
    // the board back into its bootloader and writes the application.
    {"remedy_and_application_gone_on_their_last_blocks",
     "write:1024",
     old_softdevice,
     true,
     0,
     {"SD.UF2", "APP.UF2"},
     {"3-2: copied SoftDevice (1024 bytes, 2 blocks, 1 of them declined)", kMidFlush,
      "3-2: SoftDevice now 7.3.0 (bootloader and flash agree)", kCopied, kMidFlush, kBack, kBanner,
      kTelemetryOff[0], kTelemetryOff[1], "", kConfirmed}},
    // After the SoftDevice the board comes back neither as its bootloader
    // nor as its application: after the session's two 20 s waits it asks for
    // hands, which --yes cannot give.
    {"bootloader_never_comes_back",
     "",
     [](SimBoardSpec& s) {
       old_softdevice(s);
       s.remedy_comes_back = false;
     },
     true,
     1,
     {"SD.UF2"},
     {"3-2: copied SoftDevice (1024 bytes, 2 blocks, 1 of them declined)",
      "3-2: no software trigger worked, so this one needs hands.",
      "3-2: this board needs a step that cannot be automated, and --yes was given:",
      "The board on 3-2 has to be put into its bootloader by hand:",
      "  press RESET twice, quickly — the second press within about half a second of the first.",
      "  A drive appears when it worked.", "", "",
      "0 of 1 board(s) confirmed running the firmware in this bundle.",
      "  3-2 (t114): the SoftDevice remedy was written, but the application was not"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndFlashFaults, ::testing::ValuesIn(kDriveFaults),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A hostile board: its serial, product, bootloader title and banner carry
// escape sequences, carriage returns, backspaces and a C1 control. None of
// them reaches the terminal as a control, and its text is still there to
// read, escaped; the banner's revision with escape bytes after it is no
// revision of this bundle.
TEST_F(EndToEndFlash, AHostileBoardsTextReachesTheTerminalEscaped) {
  SimBoardSpec spec = t114("3-2",
                           "AB\x1b]0;PWNED\x07"
                           "CD");
  spec.product = "Orvel \x1b[31mRED\x1b[0m\rOVER\b\b";
  spec.title =
      "UF2 Bootloader\x1b[2J\xc2\x9b"
      "1;1H";
  spec.banner = {"[FW_BUILD] git_sha=abc1234\x1b]0;BANNER\x07 t=812\n"};
  bench_.board(spec);
  const Result r = run({"--yes"}, bundle_);
  EXPECT_EQ(r.status, 1) << r;
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(r.out[i]);
    EXPECT_TRUE(byte >= 0x20 || byte == '\n' || byte == '\t') << "control byte " << int{byte} << " at " << i;
    EXPECT_FALSE(byte == 0xC2 && i + 1 < r.out.size() && static_cast<unsigned char>(r.out[i + 1]) < 0xA0)
        << "C1 control at " << i;
  }
  const std::string out = r.out;
  for (
      const char* seen : {
          "  3-2 [1209:0001] AB\\u{1b}]0;PWNED\\u{7}CD: running Orvel \\u{1b}[31mRED\\u{1b}[0m\\rOVER\\u{8}\\u{8} — "
          "probably a t114",
          "3-2: confirmed t114 — Board-ID \"HT-n5262\", bootloader UF2 Bootloader\\u{1b}[2J\\u{9b}1;1H",
          "3-2: back as Orvel \\u{1b}[31mRED\\u{1b}[0m\\rOVER\\u{8}\\u{8} [1209:0001]",
          "the board reports git_sha=abc1234\\u{1b}]0;BANNER\\u{7}, not abc1234def",
      }) {
    EXPECT_NE(out.find(seen), std::string::npos) << seen << "\n" << r;
  }
}

// A temporary directory that is missing or is a file ends the run with an
// error naming it, before any board is touched.
TEST_F(EndToEndFlash, AnUnusableTemporaryDirectoryIsAnErrorBeforeAnythingIsTouched) {
  const fs::path file = bench_.dir() / "a-file";
  std::ofstream(file) << "not a directory\n";
  struct Case {
    std::string tmpdir;
    std::string err;
  };
  const Case cases[] = {
      {"/nonexistent",
       "vexload: the temporary directory /nonexistent: No such file or directory (os error 2)"},
      {file.string(),
       "vexload: the temporary directory " + file.string() + ": Not a directory (os error 20)"},
  };
  SimBoard& board = bench_.board(t114("3-2"));
  for (const Case& c : cases) {
    for (const char* mode : {"--dry-run", "--yes"}) {
      SCOPED_TRACE(c.tmpdir + " " + mode);
      Input input;
      input.env.emplace("TMPDIR", c.tmpdir);
      const Result r = run({mode}, bundle_, input);
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_THAT(r.err_lines(), ::testing::ElementsAre(c.err));
    }
  }
  EXPECT_EQ(board.touches(), 0u);
  EXPECT_THAT(bench_.mount_log(), IsEmpty());
}

}  // namespace
}  // namespace vexload
