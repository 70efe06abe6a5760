// End-to-end: --summarize of the built binary on files no watch wrote: one
// endless line, and one line of 100 MB. Neither may abort the run or cost the
// memory of the line.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/e2e/bench.hpp"
#include "testing/temp_dir.hpp"
#include "watch/summarize.hpp"

namespace vexload {
namespace {

using testing::e2e::Bench;
using testing::e2e::Input;
using testing::e2e::Result;
using namespace std::chrono_literals;

// A summary may hold a buffer of the held limit more than one of short lines does.
constexpr long kSlackKib = 8 * 1024;

const std::string kReceptions =
    "2026-12-09T17:52:01.000+01:00 [LORA] RX 167 bytes rssi=-96 snr=8.50 flags=0x01\n"
    "2026-12-09T18:02:11.000+01:00 [LORA] RX 40 bytes rssi=-101 snr=2.25 flags=0x00\n";

class EndToEndSummarizeLongLines : public ::testing::Test {
 protected:
  void SetUp() override {
    VEXLOAD_SKIP_WITHOUT_BENCH();
    // 64 MiB of short lines: long enough a run for its memory to be sampled.
    const auto path = dir_.path() / "short-lines.log";
    {
      std::ofstream out(path, std::ios::binary);
      std::string block;
      while (block.size() < (1 << 20)) block += "[BOOT] an ordinary line of a board's log\n";
      for (int i = 0; i < 64; ++i) out << block;
      out << kReceptions;
    }
    small_ = bench_.run({"--summarize", path.string()}, Input{.limit = 60s});
    ASSERT_EQ(small_.status, 0) << small_;
    ASSERT_GT(small_.max_rss_kib, 0);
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
#if !defined(__SANITIZE_ADDRESS__)
  // The same under a limit of 256 MiB of address space (AddressSanitizer
  // reserves far more than that at start, so not in its build).
  const Result limited = bench_.run_program(
      "/bin/sh", {"-c", "ulimit -v 262144 && exec \"$0\" --summarize /dev/zero", VEXLOAD_BINARY},
      Input{.limit = 60s});
  EXPECT_EQ(limited.status, 1) << limited;
  EXPECT_EQ(limited.err, error);
#endif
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
