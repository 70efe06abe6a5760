// Reading and judging the firmware's build banner.

#include <gtest/gtest.h>

#include <thread>

#include "flash/verify.hpp"
#include "sys/serial_port.hpp"
#include "testing/pty.hpp"

namespace vexload::flash {
namespace {

using namespace std::chrono_literals;

// The cases fix the rules: only words after the [FW_BUILD] tag are read, and the last git_sha
// there wins. A [PERSISTENT_LOG] tag ahead of the build tag rejects the line, while one after it
// does not. An empty value or another key yields nothing, and no-break and em spaces split words
// as ASCII blanks do.
TEST(Banner, ParseFwBuild) {
  struct Case {
    const char* line;
    std::optional<std::string> sha;
  };
  const Case cases[] = {
      {"[FW_BUILD] git_sha=ABC1234 t=812\n", "ABC1234"},
      {"boot [FW_BUILD] board=t114 git_sha=abc git_sha=def\n", "def"},
      {"[PERSISTENT_LOG] [FW_BUILD] git_sha=abc\n", std::nullopt},
      {"[FW_BUILD] git_sha=abc [PERSISTENT_LOG]\n", "abc"},
      {"[FW_BUILD] git_sha=\n", std::nullopt},
      {"[FW_BUILD] sha=abc\n", std::nullopt},
      {"git_sha=abc [FW_BUILD]\n", std::nullopt},  // only words after the tag count
      {"[FW_BUILD]\u00a0git_sha=abc\u2003t=1\n", "abc"},
      {"nothing here\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto build = parse_fw_build(c.line);
    // The ternary turns a missing build into nullopt, so both sides are std::optional<std::string>
    // and only git_sha is compared.
    EXPECT_EQ(build ? std::optional(build->git_sha) : std::nullopt, c.sha);
  }
}

// t= is read anywhere on the line, before the tag or with no tag at all, and a leading + is
// accepted. A malformed later t= voids the reading instead of leaving the earlier t=12. The
// largest uint64 value parses, one more gives nothing, and an empty or sign-only number gives
// nothing.
TEST(Banner, ParseUptime) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> ms;
  };
  const Case cases[] = {
      {"[FW_BUILD] git_sha=a t=812", 812},
      {"t=+5 [FW_BUILD] git_sha=a", 5},
      {"[FW_BUILD] git_sha=a t=12 t=9x", std::nullopt},
      {"[FW_BUILD] git_sha=a", std::nullopt},
      {"t=18446744073709551615", 18446744073709551615ull},
      {"t=18446744073709551616", std::nullopt},
      {"t=", std::nullopt},
      {"t=+", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_uptime_ms(c.line), c.ms);
  }
}

// matches ignores case and trims the wanted text, then accepts when either sha is a prefix of the
// other, provided the shorter has at least seven characters. Below that, only equal text matches,
// as abc against ABC shows. An empty or blank want never matches, and neither does a sha holding
// an escape sequence, a C1 control or an inner space.
TEST(Banner, Matches) {
  struct Case {
    const char* have;
    const char* want;
    bool matches;
  };
  const Case cases[] = {
      {"ABC1234", "abc1234def", true},
      {"abc1234def", " abc1234 ", true},
      {"abc1234", "abc1235", false},
      {"abc", "", false},
      {"abc", "  ", false},
      // Shorter than git's shortest abbreviation: only the same revision.
      {"7", "7d758099e6a8", false},
      {"7d75809", "7d758099e6a8", true},
      {"7d758099e6a8", "7d7580", false},
      {"abc", "ABC", true},
      // Control characters or white space: never a revision.
      {"7d758099e6a8\x1b]0;BANNER\a", "7d758099e6a8", false},
      {"7d758099e6a8\xc2\x9b"
       "2J",
       "7d758099e6a8", false},
      {"7d758099e6a8", "7d75 8099", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.have) + " / " + c.want);
    EXPECT_EQ(FwBuild{c.have}.matches(c.want), c.matches);
  }
}

TEST(Verdict, JudgeAndDescribe) {
  // Fields as describe prints them: uptime stamp, port path, resolved device, and the time since
  // the flush, shown in tenths of a second (1250 ms reads 1.2 s).
  const Source by_id{812, "/dev/serial/by-id/usb-x-if00", "/dev/ttyACM0", 1250ms};
  // With path and device equal, describe prints the path once with no parenthesis and says the
  // line had no uptime stamp.
  const Source plain{std::nullopt, "/dev/ttyACM0", "/dev/ttyACM0", 300ms};
  EXPECT_EQ(by_id.describe(),
            "read as a [FW_BUILD] banner line on /dev/serial/by-id/usb-x-if00 (/dev/ttyACM0), 1.2 s after "
            "that port "
            "was flushed, the line stamped t=812 ms of board uptime");
  EXPECT_EQ(
      plain.describe(),
      "read as a [FW_BUILD] banner line on /dev/ttyACM0, 0.3 s after that port was flushed, and the line "
      "carried no uptime stamp");

  // judge picks the wording. A match says running, and a mismatch says the write did not take.
  // With no expected sha the build stays unknown, though what the board reported is still quoted.
  // NoBanner passes its own reason through.
  struct Case {
    const char* name;
    Reading reading;
    std::optional<std::string> expected;
    std::string describe;
  };
  const Case cases[] = {
      {"confirmed",
       {Reading::Banner{by_id, {"ABC1234"}}},
       "abc1234def",
       "running git_sha=ABC1234 — " + by_id.describe()},
      {"wrong",
       {Reading::Banner{plain, {"fff"}}},
       "abc1234def",
       "the write did not take — the board reports git_sha=fff, not abc1234def — " + plain.describe()},
      {"nothing expected",
       {Reading::Banner{plain, {"fff"}}},
       std::nullopt,
       "flashed, and the running build is unknown — the board reports git_sha=fff, but the manifest records "
       "no "
       "expected build to compare it against (" +
           plain.describe() + ")"},
      {"no banner",
       {Reading::NoBanner{"it was quiet"}},
       "abc",
       "flashed, and the running build is unknown — it was quiet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.reading, c.expected).describe(), c.describe);
  }
  EXPECT_EQ(Verdict{Verdict::NotBack{}}.describe(), "the application never came back");
}

// The banner wait on a real pseudo-terminal: what the board sends after the flush.
class FreshBanner : public ::testing::Test {
 protected:
  // Opens the pty's slave side as a serial port so fresh_banner reads it as it would a board's
  // port; a failed open stops the test during setup.
  void SetUp() override {
    auto fd = sys::SerialPort::open_serial(pty_.slave_path());
    ASSERT_TRUE(fd) << fd.error().message();
    fd_ = std::move(*fd);
  }
  std::expected<std::optional<Heard>, sys::Error> listen(const std::optional<std::string>& expected,
                                                         const std::vector<std::string>& after_flush,
                                                         std::chrono::milliseconds window = 600ms) {
    // The thread plays the board, waiting 50 ms so that fresh_banner can flush the port before any
    // chunk arrives; chunks sent sooner could be discarded along with stale input.
    std::thread board([&] {
      std::this_thread::sleep_for(50ms);
      for (const auto& chunk : after_flush) pty_.send(chunk);
    });
    auto heard = fresh_banner(fd_, expected, std::chrono::steady_clock::now() + window);
    // Joined before returning because the thread holds pty_ and after_flush by reference.
    board.join();
    return heard;
  }

  testing::PtyPort pty_;
  sys::SerialPort fd_{-1};
};

TEST_F(FreshBanner, WhatWasQueuedBeforeTheFlushNeverCounts) {
  // Sent before listen and given 20 ms to reach the port, so it sits in the input that the flush
  // discards; the call still succeeds but hears nothing.
  pty_.send("[FW_BUILD] git_sha=abc1234\n");
  std::this_thread::sleep_for(20ms);
  auto heard = listen("abc1234", {});
  ASSERT_TRUE(heard) << heard.error().message();
  EXPECT_FALSE(*heard);
}

// With an expectation, a wrong banner is kept while the wait goes on, and it is returned unmatched
// only if nothing matches. Without an expectation, the first banner ends the wait. Lines are
// reassembled across writes, 20000 bytes of noise are dropped without losing the next line, and
// text without a line feed is never judged.
TEST_F(FreshBanner, Outcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> expected;
    std::vector<std::string> sent;
    std::optional<std::string> sha;
    bool matching;
  };
  const Case cases[] = {
      {"match in pieces", "abc1234def", {"[FW_BU", "ILD] git_sha=ABC1234 t=812\n"}, "ABC1234", true},
      {"wrong then right", "abc", {"[FW_BUILD] git_sha=fff\n", "[FW_BUILD] git_sha=abc\n"}, "abc", true},
      {"only wrong, the last kept", "abc", {"[FW_BUILD] git_sha=f1\n[FW_BUILD] git_sha=f2\n"}, "f2", false},
      {"first banner without an expectation",
       std::nullopt,
       {"[FW_BUILD] git_sha=f1\n[FW_BUILD] git_sha=f2\n"},
       "f1",
       false},
      {"replayed line ignored", "abc", {"[PERSISTENT_LOG] [FW_BUILD] git_sha=abc\n"}, std::nullopt, false},
      {"long noise discarded", "abc", {std::string(20000, 'x'), "\n[FW_BUILD] git_sha=abc\n"}, "abc", true},
      {"no line feed yet", "abc", {"[FW_BUILD] git_sha=abc"}, std::nullopt, false},
  };
  // Each pass ends with fresh_banner given a deadline of now, which flushes without waiting, so
  // bytes one case sent but did not consume cannot reach the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto heard = listen(c.expected, c.sent);
    ASSERT_TRUE(heard) << heard.error().message();
    ASSERT_EQ(heard->has_value(), c.sha.has_value());
    if (*heard) {
      EXPECT_EQ((*heard)->build.git_sha, *c.sha);
      EXPECT_EQ((*heard)->matching, c.matching);
    }
    // Nothing is left for the next case.
    (void)fresh_banner(fd_, std::nullopt, std::chrono::steady_clock::now());
  }
}

}  // namespace
}  // namespace vexload::flash
