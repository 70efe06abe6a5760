// End-to-end: --summarize of the built binary: the sample log's report, the
// colours of the lines it quotes, files it cannot read, and files no watch
// wrote (one endless line, one line of 100 MB), which may neither abort the
// run nor cost the memory of the line. These need root; without it they skip.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/e2e/bench.hpp"
#include "testing/sanitized.hpp"
#include "testing/temp_dir.hpp"
#include "watch/summarize.hpp"

namespace vexload {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using testing::TempDir;
using testing::e2e::Bench;
using testing::e2e::Input;
using testing::e2e::Result;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EndToEndSummarize : public ::testing::Test {
 protected:
  void SetUp() override { VEXLOAD_SKIP_WITHOUT_BENCH(); }

  Bench bench_{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR};
};

TEST_F(EndToEndSummarize, PrintsTheReportOfTheSampleLogAsItIs) {
  const std::string expected = read_file(fs::path(VEXLOAD_SOURCE_DIR) / "examples" / "watch-sample.summary");
  ASSERT_FALSE(expected.empty());
  // --quiet silences the transcript, never the report.
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    std::vector<std::string> args{"--summarize", "examples/watch-sample.log"};
    if (quiet) args.insert(args.begin(), "--quiet");
    const Result r = bench_.run(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
}

// The last-seen lines quote the log: on a terminal they keep their colours
// and show every other control escaped; a pipe gets them as they are.
TEST_F(EndToEndSummarize, OnATerminalTheQuotedLinesKeepOnlyTheirColours) {
  const TempDir dir;
  const std::string line =
      "2026-12-09T17:00:00+01:00 [LORA] RX 40 bytes \x1b[32mok\x1b[0m\x1b]0;T\x07\r flags=0x01 dst=4f2a91c0..";
  const fs::path log = dir.write("colours.log", line + "\n");
  const std::string escaped =
      "2026-12-09T17:00:00+01:00 [LORA] RX 40 bytes \x1b[32mok\x1b[0m\\u{1b}]0;T\\u{7}\\r flags=0x01 dst=4f2a91c0..";
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    const Result r = bench_.run({"--summarize", log.string()}, {.out_on_a_terminal = terminal});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find(terminal ? escaped : line), std::string::npos) << r;
  }
}

TEST_F(EndToEndSummarize, AFileThatCannotBeReadAsTextFailsTheRun) {
  const TempDir dir;
  const fs::path missing = dir.path() / "missing.log";
  const fs::path not_utf8 =
      dir.write("latin1.log", "2026-12-09T17:00:00+01:00 [LORA] RX 40 bytes \xe9t\xe9\n");
  for (const fs::path& path : {missing, not_utf8}) {
    SCOPED_TRACE(path.filename().string());
    const Result r = bench_.run({"--summarize", path.string()});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.err_lines().size(), 1u) << r;
    EXPECT_THAT(r.err, StartsWith("vexload: reading " + path.string() + ": "));
    EXPECT_GT(r.err.size(), ("vexload: reading " + path.string() + ": \n").size());
    EXPECT_TRUE(r.err.ends_with("\n"));
  }
}

// A summary may hold a buffer of the held limit, and the sanitizers' keeping
// of freed memory, more than one of short lines does: within the 16 MiB the
// summary of any file may take.
constexpr long kSlackKib = 16 * 1024;

// AddressSanitizer reserves far more address space at start than a limit on
// it leaves, so that run is left out of its build.
using testing::kAddressSanitizer;

const std::string kReceptions =
    "2026-12-09T17:52:01.000+01:00 [LORA] RX 167 bytes rssi=-96 snr=8.50 flags=0x01\n"
    "2026-12-09T18:02:11.000+01:00 [LORA] RX 40 bytes rssi=-101 snr=2.25 flags=0x00\n";

class EndToEndSummarizeLongLines : public ::testing::Test {
 protected:
  void SetUp() override {
    VEXLOAD_SKIP_WITHOUT_BENCH();
    // 64 MiB of short lines, every one a reception: long enough a run for
    // its memory to be sampled (lines that cannot count are passed over too
    // quickly for that), and read as two halves on two threads.
    const auto path = dir_.path() / "short-lines.log";
    std::string text;
    {
      std::ofstream out(path, std::ios::binary);
      std::string block;
      while (block.size() < (1 << 20)) block += kReceptions;
      for (int i = 0; i < 64; ++i) text += block;
      text += kReceptions;
      out << text;
    }
    small_ = bench_.run({"--summarize", path.string()}, Input{.limit = 60s});
    ASSERT_EQ(small_.status, 0) << small_;
    ASSERT_GT(small_.max_rss_kib, 0);
    EXPECT_EQ(small_.out, watch::summarize::report(text));
  }

  Bench bench_{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR};
  testing::TempDir dir_;
  Result small_;  // the summary of a file of short lines, for its memory
};

// /dev/zero is one endless line: the run ends at the line limit with an
// error, never an abort, holding hardly more than a summary of short lines.
TEST_F(EndToEndSummarizeLongLines, AnEndlessLineEndsTheRunWithAnError) {
  const std::string error =
      "vexload: reading /dev/zero: a line runs past 1073741824 bytes without a line feed; this is no watch "
      "log\n";
  const Result r = bench_.run({"--summarize", "/dev/zero"}, Input{.limit = 60s});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, error);
  EXPECT_EQ(r.out, "");
  EXPECT_LT(r.max_rss_kib, small_.max_rss_kib + kSlackKib)
      << "a summary of short lines holds " << small_.max_rss_kib;
  if (kAddressSanitizer) return;
  // The same under a limit of 256 MiB of address space.
  const Result limited = bench_.run_program(
      "/bin/sh", {"-c", "ulimit -v 262144 && exec \"$0\" --summarize /dev/zero", VEXLOAD_BINARY},
      Input{.limit = 60s});
  EXPECT_EQ(limited.status, 1) << limited;
  EXPECT_EQ(limited.err, error);
}

// A line of 100 MB that holds no marker is passed over: the report is that of
// the receptions around it, and the line costs no memory.
TEST_F(EndToEndSummarizeLongLines, AHundredMegabyteLineCostsNoMemory) {
  const auto path = dir_.path() / "long.log";
  {
    std::ofstream out(path, std::ios::binary);
    out << kReceptions.substr(0, kReceptions.find('\n') + 1);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 100; ++i) out << block;
    out << "\n" << kReceptions.substr(kReceptions.find('\n') + 1);
  }
  const Result r = bench_.run({"--summarize", path.string()}, Input{.limit = 60s});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, watch::summarize::report(kReceptions));
  EXPECT_EQ(r.err, "");
  EXPECT_LT(r.max_rss_kib, small_.max_rss_kib + kSlackKib)
      << "a summary of short lines holds " << small_.max_rss_kib;
}

}  // namespace
}  // namespace vexload
