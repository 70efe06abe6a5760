// End-to-end: --verbose on the real binary. Its log goes to standard error
// only, --quiet leaves it on, and it shows the bus, the ports with their
// settings, each frame, each mount, read, write, flush and unmount, and each
// wait.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flash_support.hpp"
#include "quillomer_core/envelope.hpp"
#include "testing/e2e/flash_boards.hpp"
#include "testing/e2e/sim_boards.hpp"

namespace vexload {
namespace {

using ::testing::Contains;
using ::testing::ContainsRegex;
using testing::e2e::Result;
using testing::e2e::SimBoards;
using namespace e2e;

// The lines of the verbose log: the seconds since the start in brackets.
std::vector<std::string> log_lines(const std::vector<std::string>& lines) {
  static const std::regex stamped(R"(^\[ *[0-9]+\.[0-9]{3}\] .*)");
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    if (std::regex_match(line, stamped)) kept.push_back(line.substr(line.find("] ") + 2));
  }
  return kept;
}

// Whether one of `lines` matches `pattern` whole.
::testing::Matcher<const std::vector<std::string>&> has(const std::string& pattern) {
  return Contains(::testing::MatchesRegex(pattern));
}

TEST(EndToEndVerbose, ACommandLogsTheBusThePortAndEachFrameOnStandardErrorOnly) {
  VEXLOAD_SKIP_WITHOUT_BENCH();
  SimBoards boards(VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR);
  boards.board("3-2", 0, testing::e2e::SimBoard::applying(type::kAnnounce));
  const Result r = boards.run({"--announce", "--json", "--quiet", "--verbose"});
  EXPECT_EQ(r.status, 0) << r;
  // Standard output is the document alone.
  EXPECT_TRUE(nlohmann::json::accept(r.out)) << r;
  EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("frame sent")));

  const auto log = log_lines(r.err_lines());
  EXPECT_THAT(log, has(R"(bus: 2 device\(s\) in /.*/sys/bus/usb/devices)")) << r;
  EXPECT_THAT(log, Contains("bus: 3-2 1209:0001 serial 0000000000000010 if00=ttyACM0 if02=ttyACM1"));
  EXPECT_THAT(log, has(R"(wait for the tty of 3-2 interface 2: over after [0-9.]+ m?s)"));
  EXPECT_THAT(log, has(R"(port /dev/.*if02: opened: .*)"));
  EXPECT_THAT(
      log,
      has(R"(port /dev/.*if02: set raw, DTR and RTS raised: 115200 baud, 8 bits, raw, CLOCAL on, HUPCL (on|off), CRTSCTS off)"));
  EXPECT_THAT(
      log, Contains("frame sent, attempt 1 of 2: capability query (0x04), 0 payload bytes: a4 a5 04 00 00"));
  EXPECT_THAT(
      log,
      has(R"(frame received [0-9.]+ m?s after the write, the answer: capability report \(0x83\), [0-9]+ payload bytes: a4 a5 83 .*)"));
  EXPECT_THAT(log, Contains("frame sent, attempt 1 of 3: announce (0x0f), 0 payload bytes: a4 a5 0f 00 00"));
  EXPECT_THAT(
      log,
      has(R"(frame received [0-9.]+ m?s after the write, the answer: ack \(0x81\), 1 payload bytes: a4 a5 81 00 01 0f)"));
  // Every line of standard error is the log's but the transcript's: --quiet kept
  // the one, not the other.
  EXPECT_EQ(log.size(), r.err_lines().size()) << r;

  const Result plain = boards.run({"--announce", "--json", "--quiet"});
  EXPECT_EQ(plain.status, 0) << plain;
  EXPECT_EQ(plain.err, "");
}

TEST(EndToEndVerbose, AFlashLogsItsTouchWaitsAndEveryDriveOperationWithItsDuration) {
  VEXLOAD_SKIP_WITHOUT_BENCH();
  FlashBoards bench(VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR, VEXLOAD_VFAT_BIND);
  (void)bench.board(t114("3-2"));
  const fs::path bundle = bench.dir() / "bundle";
  write_t114_bundle(bundle, image_at({0x27000, 0x27100}), std::nullopt);
  const Result r = run_flash(bench, {"--yes", "--verbose"}, bundle);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(steady(r.out_lines()), Contains(kBanner)) << r;
  EXPECT_THAT(log_lines(r.out_lines()), ::testing::IsEmpty());

  const std::string took = R"([0-9.]+ m?s)";
  const auto log = log_lines(r.err_lines());
  EXPECT_THAT(log, has(R"(port /dev/ttyACM0: set to 1200 baud: 1200 baud, 8 bits, raw, .*)")) << r;
  EXPECT_THAT(log, Contains("port /dev/ttyACM0: DTR dropped"));
  EXPECT_THAT(log, Contains("port /dev/ttyACM0: closed after the touch"));
  EXPECT_THAT(log, has("wait for 3-2 in its bootloader: over after " + took));
  EXPECT_THAT(log, Contains("bus: changed: 3-2 239a:0071 serial 0123456789ABCDEF if02=sda"));
  EXPECT_THAT(log, has(R"(mount: /dev/sda at /.*/vexload-[^ ]+ \(vfat, read-write\) in )" + took));
  EXPECT_THAT(log, has(R"(read: /.*/vexload-[^/]+/INFO_UF2.TXT, [0-9]+ bytes in )" + took));
  // Every block but the last is flushed before the last goes on its own.
  const std::string file = R"(write: /.*/vexload-[^/]+/APP\.UF2 )";
  EXPECT_THAT(log, has(file + "bytes 0-512 of 1024 written in " + took + ", flushed in " + took));
  EXPECT_THAT(log, has(file + "bytes 512-1024 of 1024 written in " + took + ", flushed in " + took));
  EXPECT_THAT(log, has(R"(unmount: /.*/vexload-[^ ]+ in )" + took));
  EXPECT_THAT(log, has("wait for 3-2 to leave the bus: over after " + took));
  EXPECT_THAT(log, has("wait for 3-2 running its application: over after " + took));
  EXPECT_THAT(
      log,
      has("wait for the build banner on /dev/serial/by-id/.*-if00: heard git_sha=abc1234 after " + took));
}

}  // namespace
}  // namespace vexload
