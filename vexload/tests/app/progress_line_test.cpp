#include "app/progress_line.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/pty.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::app {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::PtyPort;

// A descriptor the test owns: the terminal, pipe or file standard error is.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// The terminal side of a pseudo-terminal, as a program's standard error.
OwnedFd terminal(const PtyPort& pty) {
  return OwnedFd(::open(pty.slave_path().c_str(), O_WRONLY | O_NOCTTY));
}

// One call on the line, `at` after the clock's start.
struct Step {
  milliseconds at;
  enum { Start, Advance, Finish } call;
  std::size_t blocks = 0;
  const char* name = "APP.UF2";
};

TEST(ProgressLine, RewritesOneLineOnTheTerminalAndErasesIt) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string shown;
  };
  const Case cases[] = {
      {"a whole write",
       {{0ms, Step::Start, 1600},
        {2000ms, Step::Advance, 320},
        {6000ms, Step::Advance, 960},
        {10000ms, Step::Advance, 1600},
        {10000ms, Step::Finish}},
       "\rAPP.UF2: 0 of 1600 blocks\x1b[K"
       "\rAPP.UF2: 320 of 1600 blocks, 80.0 KiB/s, 0:08 left\x1b[K"
       "\rAPP.UF2: 960 of 1600 blocks, 80.0 KiB/s, 0:04 left\x1b[K"
       "\rAPP.UF2: 1600 of 1600 blocks, 80.0 KiB/s, 0:00 left\x1b[K"
       "\r\x1b[K"},
      // A fast drive reports more often than anyone reads: at most every
      // 100 ms, and always the last block.
      {"redrawn at most every 100 ms",
       {{0ms, Step::Start, 100},
        {150ms, Step::Advance, 10},
        {200ms, Step::Advance, 20},
        {240ms, Step::Advance, 99},
        {270ms, Step::Advance, 100},
        {270ms, Step::Finish}},
       "\rAPP.UF2: 0 of 100 blocks\x1b[K"
       "\rAPP.UF2: 10 of 100 blocks\x1b[K"  // too early for a rate
       "\rAPP.UF2: 100 of 100 blocks, 185.2 KiB/s, 0:00 left\x1b[K"
       "\r\x1b[K"},
      {"minutes left",
       {{0ms, Step::Start, 20000, "SD.UF2"}, {1000ms, Step::Advance, 100}, {1000ms, Step::Finish}},
       "\rSD.UF2: 0 of 20000 blocks\x1b[K"
       "\rSD.UF2: 100 of 20000 blocks, 50.0 KiB/s, 3:19 left\x1b[K"
       "\r\x1b[K"},
      // A write that failed before its first run of blocks still leaves a
      // clean line behind.
      {"failed at once",
       {{0ms, Step::Start, 64}, {5ms, Step::Finish}},
       "\rAPP.UF2: 0 of 64 blocks\x1b[K\r\x1b[K"},
      {"two images",
       {{0ms, Step::Start, 2, "SD.UF2"}, {0ms, Step::Finish}, {0ms, Step::Start, 3}, {0ms, Step::Finish}},
       "\rSD.UF2: 0 of 2 blocks\x1b[K\r\x1b[K\rAPP.UF2: 0 of 3 blocks\x1b[K\r\x1b[K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPort pty;
    const OwnedFd err = terminal(pty);
    ASSERT_GE(err.get(), 0);
    std::chrono::steady_clock::time_point now{};
    const auto start = now;
    ProgressLine line(err.get(), [&] { return now; });
    for (const auto& step : c.steps) {
      now = start + step.at;
      switch (step.call) {
        case Step::Start:
          line.start(step.name, step.blocks);
          break;
        case Step::Advance:
          line.advance(step.blocks);
          break;
        case Step::Finish:
          line.finish();
          break;
      }
    }
    std::string shown;
    for (std::string more = pty.receive(500ms); !more.empty(); more = pty.receive(100ms)) shown += more;
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(ProgressLine, FinishWithNothingShownWritesNothing) {
  PtyPort pty;
  const OwnedFd err = terminal(pty);
  ProgressLine line(err.get());
  line.finish();
  EXPECT_EQ(pty.receive(200ms), "");
}

// Only a person at a terminal sees the line, and --quiet silences it with the
// transcript: a pipe or a file gets nothing.
TEST(ProgressLine, OnlyOnATerminalAndNotQuiet) {
  PtyPort pty;
  const OwnedFd tty = terminal(pty);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const OwnedFd read_end(ends[0]);
  const OwnedFd write_end(ends[1]);
  testing::TempDir temp;
  const OwnedFd file(::open((temp.path() / "err.log").c_str(), O_WRONLY | O_CREAT, 0600));

  struct Case {
    const char* name;
    int fd;
    bool quiet;
    bool shown;
  };
  const Case cases[] = {
      {"terminal", tty.get(), false, true},    {"terminal, --quiet", tty.get(), true, false},
      {"pipe", write_end.get(), false, false}, {"file", file.get(), false, false},
      {"no descriptor", -1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(progress_line(c.fd, c.quiet) != nullptr, c.shown);
  }
}

}  // namespace
}  // namespace vexload::app
