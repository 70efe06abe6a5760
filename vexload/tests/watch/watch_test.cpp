// The watch on a board's debug port: stamps, decoding, cutting lines, the
// backoff, choosing the board, and whole watches over pseudo-terminal ports
// of a captured sysfs tree that are unplugged and plugged in again.

#include "watch/watch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bundle/catalogue.hpp"
#include "testing/fixtures.hpp"
#include "testing/pty.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"
#include "watch/summarize.hpp"

namespace vexload::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::PtyPort;
using testing::SysfsTree;
using testing::TempDir;
using testing::UsbDevice;

// 2026-12-09T18:08:34.123Z
constexpr std::int64_t kWallStart = 1796839714123;

// Time that moves only when the watch sleeps or a test says so, in a zone
// whose offset changes at `switch_at` (seconds since the epoch), as a zone
// with daylight saving time does twice a year. By default the switch comes a
// day after the tests' time in seconds, and long before it in milliseconds:
// a clock asked with the wrong unit stamps every line with the wrong offset.
class FakeClock final : public Clock {
 public:
  // Adds the fake elapsed time to `wall_start`, cut to whole milliseconds, so adding 10ms to
  // `elapsed` moves every later stamp by exactly 10 milliseconds.
  std::int64_t wall_millis() override {
    return wall_start + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  }
  // Counts from the steady clock's epoch by the same `elapsed` as `wall_millis`, so a gap measured
  // on this clock matches the difference between two stamps.
  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::time_point{} + elapsed;
  }
  // Sleeping only advances `elapsed` and never blocks, so a five-second backoff costs no real time
  // yet shows in both clocks.
  void sleep(std::chrono::nanoseconds duration) override { elapsed += duration; }
  // Expects seconds. A caller that passes milliseconds hands over a number about a thousand times
  // larger than `switch_at`, gets `offset_after` (7200 by default), and stamps +02:00 where +01:00
  // is due.
  std::int64_t utc_offset(std::int64_t seconds) override {
    return seconds < switch_at ? offset : offset_after;
  }

  // Wall time at zero elapsed. Tests that need a particular instant set this and leave `elapsed`
  // at zero.
  std::int64_t wall_start = kWallStart;
  std::chrono::nanoseconds elapsed{};
  std::int64_t offset = 3600;
  // In seconds this is a day after the tests' start; `kWallStart` read as milliseconds is far past
  // it.
  std::int64_t switch_at = kWallStart / 1000 + 86'400;
  std::int64_t offset_after = 7200;
};

// Splits on '\n' and drops the newline. A final newline adds no empty element, while an empty line
// between two newlines is kept: "a\n\nb" gives {"a", "", "b"} and "" gives {}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Text after the last newline still counts as a line, so a partly written line is seen as soon
  // as it lands.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Reads the whole file as bytes. A file that does not exist yet reads as empty, so line counts on
// it start at zero.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Drives a watch from inside: the loop asks its stop predicate before every
// read and reopen and between slices of a wait; there the script takes every
// step whose moment has come. A script that runs out of patience stops the
// watch, and the test then fails on what it saw.
class Script {
 public:
  using When = std::function<bool()>;
  using Action = std::function<void()>;

  // Appends a step and returns the script for chaining. Steps run strictly in the order added: a
  // later step's condition is not even asked until every earlier step has run.
  Script& then(When when, Action action) {
    steps_.push_back({std::move(when), std::move(action)});
    return *this;
  }
  // Adds a step whose action only raises the stop flag. Because steps run in order, the watch
  // stops only after all earlier steps have acted.
  Script& stop_when(When when) {
    steps_.push_back({std::move(when), [this] { stopping_ = true; }});
    return *this;
  }

  // The returned predicate captures `this`, so the script must outlive the watch and must not move
  // while it runs. Each call counts one tick and may run several ready steps.
  [[nodiscard]] std::function<bool()> predicate() {
    return [this] {
      ++ticks_;
      // Past 20000 ticks the test fails and the watch is told to stop. A script waiting on
      // something that never comes therefore ends with a failure instead of hanging.
      if (ticks_ > kPatience) {
        ADD_FAILURE() << "the script ran out of patience at step " << next_;
        return true;
      }
      while (next_ < steps_.size() && steps_[next_].when()) steps_[next_++].action();
      return stopping_;
    };
  }

  // Number of predicate calls so far. Tests place an action before a particular read by waiting
  // for a tick count.
  [[nodiscard]] std::size_t ticks() const { return ticks_; }

 private:
  static constexpr std::size_t kPatience = 20000;
  struct Step {
    When when;
    Action action;
  };
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::size_t ticks_ = 0;
  bool stopping_ = false;
};

// ---- stamps, decoding, backoff ----------------------------------------------

TEST(WatchStamp, LocalTimeWithItsOffset) {
  // One stamp case: milliseconds since the epoch, a UTC offset in seconds, and the expected text.
  struct Case {
    std::int64_t millis;
    std::int64_t offset;
    const char* stamp;
  };
  // 18:08:34.123 with +3600 prints 19:08 and +01:00, and with 21600 it crosses midnight into the
  // next day. -1 ms prints .999 of the second before, so negative times round down. Offsets with
  // half and quarter hours print their minutes, and the last cases cross a leap day.
  const Case cases[] = {
      {kWallStart, 3600, "2026-12-09T19:08:34.123+01:00"},
      {kWallStart, 0, "2026-12-09T18:08:34.123+00:00"},
      {kWallStart, -12600, "2026-12-09T14:38:34.123-03:30"},
      {kWallStart, 20700, "2026-12-09T23:53:34.123+05:45"},
      {kWallStart, 21600, "2026-12-10T00:08:34.123+06:00"},
      {-1, 0, "1969-12-31T23:59:59.999+00:00"},
      {-1001, 0, "1969-12-31T23:59:58.999+00:00"},
      {0, -3600, "1969-12-31T23:00:00.000-01:00"},
      {1709251199999, 0, "2024-02-29T23:59:59.999+00:00"},
      {1709251199999, 3600, "2024-03-01T00:59:59.999+01:00"},
      {951825600000, 0, "2000-02-29T12:00:00.000+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(format_stamp(c.millis, c.offset), c.stamp);
  }
}

// A stamp takes the offset the zone has at the line's own time: on both sides
// of the spring and autumn switches, and in the hour that repeats in autumn,
// whose two halves differ only in their offset.
TEST(WatchStamp, TheOffsetIsTheZonesAtTheLinesOwnTime) {
  constexpr std::int64_t kSpring = 1774746000;  // 2026-03-29T01:00:00Z: +01:00 becomes +02:00
  constexpr std::int64_t kAutumn = 1792890000;  // 2026-10-25T01:00:00Z: +02:00 becomes +01:00
  struct Case {
    std::int64_t switch_at;
    std::int64_t before;
    std::int64_t after;
    std::int64_t millis;
    const char* stamp;
  };
  // One millisecond before a switch takes the old offset, and the switch itself takes the new one.
  // The last two cases lie half an hour either side of the autumn switch and print the same wall
  // time, differing only in +02:00 versus +01:00.
  const Case cases[] = {
      {kSpring, 3600, 7200, kSpring * 1000 - 1, "2026-03-29T01:59:59.999+01:00"},
      {kSpring, 3600, 7200, kSpring * 1000, "2026-03-29T03:00:00.000+02:00"},
      {kAutumn, 7200, 3600, kAutumn * 1000 - 1, "2026-10-25T02:59:59.999+02:00"},
      {kAutumn, 7200, 3600, kAutumn * 1000, "2026-10-25T02:00:00.000+01:00"},
      {kAutumn, 7200, 3600, (kAutumn - 1800) * 1000, "2026-10-25T02:30:00.000+02:00"},
      {kAutumn, 7200, 3600, (kAutumn + 1800) * 1000, "2026-10-25T02:30:00.000+01:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    // A fresh clock per case with zero elapsed, so `stamp_now` sees exactly `c.millis`.
    FakeClock clock;
    clock.switch_at = c.switch_at;
    clock.offset = c.before;
    clock.offset_after = c.after;
    clock.wall_start = c.millis;
    EXPECT_EQ(stamp_now(clock), c.stamp);
  }
}

// The system clock takes its offset from the local zone.
TEST(WatchStamp, SystemClockFollowsTheZone) {
  // The value is copied into a string before `setenv` can change the environment the returned
  // pointer points into, so TZ can be put back afterwards.
  const char* before = std::getenv("TZ");
  const std::optional<std::string> saved =
      before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  struct Case {
    const char* tz;
    std::int64_t offset;
    const char* suffix;
  };
  // POSIX TZ strings count hours west of UTC, so "<-0330>3:30" is an offset of -12600 seconds and
  // "<+0545>-5:45" is +20700. None of the three has a daylight saving rule, so any instant gives
  // the same offset.
  const Case cases[] = {
      {"UTC0", 0, "+00:00"}, {"<-0330>3:30", -12600, "-03:30"}, {"<+0545>-5:45", 20700, "+05:45"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    // The argument is in seconds, matching the unit `FakeClock` checks for.
    EXPECT_EQ(system_clock().utc_offset(1796839714), c.offset);
    // Only the shape and the offset suffix are checked, since the real time is unknown. A '+' is
    // escaped because it is special in a regex.
    EXPECT_THAT(stamp_now(system_clock()),
                ::testing::MatchesRegex(
                    std::string(R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3})") +
                    (c.suffix[0] == '+' ? "\\+" : "-") + (c.suffix + 1) + "$"));
  }
  // Restores TZ, or removes it if it was unset, and reloads the zone so later tests see the
  // original zone.
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// Views the string's bytes as unsigned bytes for `decode`.
std::string decoded(std::string_view bytes) {
  return decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(WatchDecode, LineEndsAndInvalidBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // Only the end of a line is trimmed, and it loses any mix of CR and LF while an inner CR stays.
  // A sequence cut short becomes one replacement, while surrogates, overlong forms and values
  // above U+10FFFF lose each of their bytes to its own replacement.
  const Case cases[] = {
      {"CR LF", "a\r\n", "a"},
      {"LF", "a\n", "a"},
      {"CR CR LF", "a\r\r\n", "a"},
      {"LF CR in any order", "a\n\r\n\r", "a"},
      {"inner CR stays", "a\rb\n", "a\rb"},
      {"empty", "\r\n", ""},
      {"valid multibyte", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"two bad bytes, two replacements", "x\xff\xfey", "x\uFFFD\uFFFDy"},
      {"truncated sequence is one replacement", "\xe2\x82z", "\uFFFDz"},
      {"truncated at the end", "z\xf0\x9f\x98", "z\uFFFD"},
      {"surrogate: every byte replaced", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"overlong: every byte replaced", "\xc0\xaf", "\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"stray continuation",
       "\x80"
       "a",
       "\uFFFD"
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(c.bytes), c.text);
  }
}

// 250ms doubles per attempt up to a cap of 5000ms. Attempt 4 gives 4000ms, attempt 5 would be
// 8000ms and is held at 5000ms, and the largest 32-bit attempt must still give the cap.
TEST(WatchBackoff, DoublesFromAQuarterSecondToFiveSeconds) {
  const std::pair<std::uint32_t, std::chrono::milliseconds> cases[] = {
      {0, 250ms},  {1, 500ms},  {2, 1000ms}, {3, 2000ms},           {4, 4000ms},
      {5, 5000ms}, {6, 5000ms}, {7, 5000ms}, {4294967295u, 5000ms},
  };
  for (const auto& [attempt, delay] : cases) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(backoff(attempt), delay);
  }
}

// ---- the loop, on pipes -----------------------------------------------------

// A pipe standing in for a port: what is written is read in the same pieces,
// and closing the writing end is the port's end of file.
struct PipePort {
  // The read end is wrapped as a serial port so `watch_loop` takes it like a real one. -1 marks it
  // empty until the constructor fills it.
  sys::SerialPort read{-1};
  sys::Fd write{-1};

  PipePort() {
    int fds[2];
    // Non-blocking, so a read on an empty pipe returns at once instead of stalling the loop inside
    // a read slice.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read = sys::SerialPort(fds[0]);
    write = sys::Fd(fds[1]);
  }
  // Writes until every byte is out. A pipe that is full or whose reader is gone makes `write`
  // fail, which throws.
  void send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::write(write.get(), bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("writing the pipe");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Whether the reading end is closed.
  [[nodiscard]] bool reader_gone() const {
    ::pollfd entry{write.get(), POLLOUT, 0};
    // Polling the write end reports POLLERR once no reader is left. Tests use this to check the
    // loop closed its port.
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLERR) != 0;
  }
};

class WatchLoop : public ::testing::Test {
 protected:
  // Every line is stamped "S" so expected lines do not depend on the clock. The short read slice
  // makes the loop ask its stop predicate often.
  WatchLoop() {
    sink_.terminal = &terminal_;
    sink_.stamp = [] { return std::string("S"); };
    options_.clock = &clock_;
    options_.read_slice = 5ms;
  }

  [[nodiscard]] std::vector<std::string> lines() const { return lines_of(terminal_.str()); }
  [[nodiscard]] Script::When lines_at_least(std::size_t n) const {
    return [this, n] { return lines().size() >= n; };
  }

  // Lines the sink writes land here, and `lines()` splits them.
  std::ostringstream terminal_;
  Sink sink_;
  FakeClock clock_;
  Options options_;
  // Used by tests with a single run. `CutsLines` builds one script per case instead, since a
  // script's ticks and steps cannot be reset.
  Script script_;
};

// One connection that is fed piece by piece, one piece per read.
TEST_F(WatchLoop, CutsLines) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool close;
    std::vector<std::string> lines;  // after the announce line
  };
  const std::string gone = "S [WATCH] pipe went away (EOF, the port closed); reconnecting";
  // A partial line of exactly `kMaxCarry` bytes, the most the loop carries between reads.
  const std::string xs(kMaxCarry, 'x');
  // A leading newline ends an empty first line, so no discard notice appears. "0123456789" plus
  // "abcde" make the 15 discarded bytes. In the last case, 4095 plus three times 4096 plus "x" is
  // 16384 carried bytes. The next byte "y" flushes them with it as one line, and "z" starts a new
  // line.
  const Case cases[] = {
      {"a first byte that is a newline drops nothing", {"\nabc\n"}, false, {"S abc"}},
      {"a first line over two reads is counted across them",
       {"0123456789", "abcde\nnext\n"},
       false,
       {"S [WATCH] discarded partial first line (15 bytes)", "S next"}},
      {"a port that closes inside its first line",
       {"1234567"},
       true,
       {"S [WATCH] discarded partial first line (7 bytes)", gone}},
      {"a last line without a newline is still written", {"\nabc"}, true, {"S abc", gone}},
      {"lines cut across reads", {"\nab", "c\nd", "ef\n"}, false, {"S abc", "S def"}},
      {"line endings", {"\na\r\na\na\r\r\na\rb\n\n"}, false, {"S a", "S a", "S a", "S a\rb", "S "}},
      {"invalid UTF-8 is replaced, the line kept", {"\nx\xff\xfey\n"}, false, {"S x\uFFFD\uFFFDy"}},
      // One piece per read: the carry reaches exactly 16384 bytes and stays.
      {"16384 bytes stay, one more makes them a line",
       {"\n" + std::string(4095, 'x'), std::string(4096, 'x'), std::string(4096, 'x'), std::string(4096, 'x'),
        "x", "y", "z\n"},
       false,
       {"S " + xs + "y", "S z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's terminal is shared across cases, so each case starts it empty.
    terminal_.str("");
    PipePort pipe;
    Script script;
    const std::size_t n = c.pieces.size();
    // Tick 1 comes before the first reopen, tick 2 before the first read.
    for (std::size_t i = 0; i < n; ++i) {
      // Piece i goes out at tick i + 2, so piece 0 is in the pipe before the first read and each
      // later read finds exactly one new piece.
      script.then([&script, i] { return script.ticks() >= i + 2; },
                  [&pipe, &c, i] { pipe.send(c.pieces[i]); });
    }
    if (c.close)
      script.then([&script, n] { return script.ticks() >= n + 2; }, [&pipe] { pipe.write.close(); });
    // Six spare ticks let the loop drain, report and reach its next wait before stopping.
    script.stop_when([&script, n] { return script.ticks() >= n + 8; });
    options_.stop = script.predicate();

    // The port sits in an optional so the reopen callback hands it out once. Every later call
    // returns a backoff wait.
    std::optional<sys::SerialPort> port(std::move(pipe.read));
    auto result = watch_loop(
        [&](std::uint32_t attempt) -> Reopen {
          if (port) return Opened{"pipe", *std::exchange(port, std::nullopt)};
          return Wait{backoff(attempt)};
        },
        sink_, options_);
    EXPECT_TRUE(result) << result.error().message();
    if (!c.close) {
      // The pipe was not closed by the test, so its reader being gone shows `watch_loop` closed
      // the port it was given.
      EXPECT_TRUE(pipe.reader_gone());
    }
    // Every connection starts with the announce line naming the port.
    std::vector<std::string> expected{"S [WATCH] watching pipe"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines(), expected);
  }
}

TEST_F(WatchLoop, AReadErrorIsAGapLikeAnEnd) {
  TempDir dir;
  // A directory descriptor makes `read` fail with EISDIR. The loop must report it as the port
  // going away and keep reconnecting instead of returning the error.
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::optional<sys::SerialPort> port(std::in_place, fd);
  script_.stop_when(lines_at_least(2));
  options_.stop = script_.predicate();
  auto result = watch_loop(
      [&](std::uint32_t attempt) -> Reopen {
        if (port) return Opened{"dir", *std::exchange(port, std::nullopt)};
        return Wait{backoff(attempt)};
      },
      sink_, options_);
  EXPECT_TRUE(result) << result.error().message();
  EXPECT_THAT(
      lines(),
      ElementsAre("S [WATCH] watching dir",
                  "S [WATCH] dir went away (read failed: Is a directory (os error 21)); reconnecting"));
}

TEST_F(WatchLoop, TheGapIsShownToOneDecimal) {
  struct Case {
    std::chrono::milliseconds gap;
    const char* shown;
  };
  // Gaps are rounded to one decimal: 3460ms is 3.5, 960ms is 1.0, 61049ms is 61.0, and 40ms is
  // 0.0.
  const Case cases[] = {{3460ms, "3.5"}, {40ms, "0.0"}, {0ms, "0.0"}, {61049ms, "61.0"}, {960ms, "1.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    terminal_.str("");
    PipePort first;
    // The first pipe's writer is closed before the watch starts, so the first read sees end of
    // file at once.
    first.write.close();
    PipePort second;
    int calls = 0;
    Script script;
    script.stop_when(lines_at_least(3));
    options_.stop = script.predicate();
    auto result = watch_loop(
        [&](std::uint32_t) -> Reopen {
          ++calls;
          if (calls == 1) return Opened{"a", std::move(first.read)};
          // The clock moves by the gap just before the second port opens, so the reported gap is
          // exactly `c.gap`.
          clock_.elapsed += c.gap;
          return Opened{"b", std::move(second.read)};
        },
        sink_, options_);
    EXPECT_TRUE(result) << result.error().message();
    EXPECT_THAT(lines(), ElementsAre("S [WATCH] watching a",
                                     "S [WATCH] a went away (EOF, the port closed); reconnecting",
                                     std::string("S [WATCH] reconnected to b after ") + c.shown + "s gap"));
  }
}

// Unplugged for a while: the first try comes at once, later ones after the
// backoff, and only the try that succeeds shows. The count starts again at
// the next disconnection.
TEST_F(WatchLoop, RetriesAtOnceThenBackingOff) {
  PipePort first;
  // Both pipes end at their first read, so the watch is disconnected twice.
  first.write.close();
  PipePort second;
  second.write.close();
  std::vector<std::uint32_t> attempts;
  std::vector<std::chrono::milliseconds> times;
  // Stops after twelve reopen calls: one opens, eight wait, one reopens, and two more follow the
  // second disconnection.
  script_.stop_when([&] { return attempts.size() >= 12; });
  options_.stop = script_.predicate();
  const auto now = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.elapsed); };
  auto result = watch_loop(
      [&](std::uint32_t attempt) -> Reopen {
        attempts.push_back(attempt);
        times.push_back(now());
        if (attempts.size() == 1) return Opened{"a", std::move(first.read)};
        if (attempts.size() == 10) {
          clock_.elapsed += 20ms;
          return Opened{"a", std::move(second.read)};
        }
        return Wait{backoff(attempt)};
      },
      sink_, options_);
  EXPECT_TRUE(result) << result.error().message();
  // The first call opens, the retry after the disconnection comes at once with attempt 0, and each
  // later wait raises the count. The reconnection at the tenth call sets it back to 0.
  EXPECT_THAT(attempts, ElementsAre(0u, 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 0u, 1u));
  // Each wait is `backoff` of the attempt: 0 + 250 = 250, + 500 = 750, + 1000 = 1750, + 2000 =
  // 3750, + 4000 = 7750, then 5000 each up to 22750. The 20ms added at the reopen gives 22770, and
  // the shown gap of 22.77s rounds to 22.8.
  EXPECT_THAT(times, ElementsAre(0ms, 0ms, 250ms, 750ms, 1750ms, 3750ms, 7750ms, 12750ms, 17750ms, 22750ms,
                                 22770ms, 23020ms));
  const std::string gone = "S [WATCH] a went away (EOF, the port closed); reconnecting";
  EXPECT_THAT(lines(),
              ElementsAre("S [WATCH] watching a", gone, "S [WATCH] reconnected to a after 22.8s gap", gone));
}

// A stop during a long wait ends the watch within one slice of it.
TEST_F(WatchLoop, AStopEndsAWait) {
  // The 5000ms wait is slept in slices with the predicate asked between them, so the clock stops
  // at exactly 1s instead of 5s.
  script_.stop_when([&] { return clock_.elapsed >= 1s; });
  options_.stop = script_.predicate();
  auto result = watch_loop([](std::uint32_t) -> Reopen { return Wait{5000ms}; }, sink_, options_);
  EXPECT_TRUE(result) << result.error().message();
  EXPECT_EQ(clock_.elapsed, 1s);
  // No port was ever opened, so nothing was announced or reported.
  EXPECT_THAT(lines(), IsEmpty());
}

// ---- choosing the board -----------------------------------------------------

// A running t114 watched on `tty`; its transport port plays no part here.
UsbDevice running(std::string name, std::string serial, std::string tty) {
  return testing::running_t114(std::move(name), std::move(serial), std::move(tty), "ttyACM9");
}

// Every board made by this helper in its bootloader shares one fixed serial.
UsbDevice in_bootloader(std::string name) {
  return testing::t114_bootloader(std::move(name), "1111222233334444");
}

class WatchBoards : public ::testing::Test {
 protected:
  // A catalogue that fails to load fails the test here. Root hub 3 is plugged first because every
  // device in these tests sits on bus 3.
  void SetUp() override {
    auto loaded = bundle::Catalogue::builtin();
    ASSERT_TRUE(loaded) << loaded.error().message();
    catalogue_ = std::move(*loaded);
    tree_.plug(UsbDevice::root_hub(3));
  }

  // Declared before `tree_` so the directory exists when the tree is built over it.
  TempDir dir_;
  SysfsTree tree_{dir_.path()};
  bundle::Catalogue catalogue_;
};

// How a running board appears in error listings. Both lines are reused in several expected
// messages.
constexpr const char* kDescribe32 =
    "  3-2 [1209:0001] 0123456789ABCDEF: running Orvel T114 — probably a t114";
constexpr const char* kDescribe310 =
    "  3-10 [1209:0001] FEDCBA9876543210: running Orvel T114 — probably a t114";

TEST_F(WatchBoards, ChooseTarget) {
  struct Case {
    const char* name;
    std::vector<UsbDevice> devices;
    std::string target;
    std::string chosen;  // the device name, or empty when an error is expected
    std::string message;
  };
  const auto a = running("3-2", "0123456789ABCDEF", "ttyACM0");
  const auto b = running("3-10", "FEDCBA9876543210", "ttyACM2");
  const auto boot = in_bootloader("3-5");
  const std::string no_running =
      "no running Orvel on the bus. --watch reads a running board's debug log; a board in its bootloader has "
      "none.";
  // Listings put 3-10 before 3-2, text order rather than number order. A serial matches regardless
  // of case and with its two halves swapped. A target is matched exactly as given, without
  // trimming, and is quoted in the error with its quotes, backslashes and newlines escaped.
  const Case cases[] = {
      {"the only running board", {a, boot}, "", "3-2", ""},
      {"a board in its bootloader is no candidate", {boot}, "", "", no_running},
      {"several running boards",
       {a, b, boot},
       "",
       "",
       std::string("several running boards; name one with --watch <serial>:\n") + kDescribe310 + "\n" +
           kDescribe32},
      {"by bus port", {a, b}, "3-2", "3-2", ""},
      {"by serial", {a, b}, "FEDCBA9876543210", "3-10", ""},
      {"by serial in lower case", {a, b}, "0123456789abcdef", "3-2", ""},
      {"by serial with its halves swapped", {a, b}, "89ABCDEF01234567", "3-2", ""},
      {"the bootloader's port names nothing",
       {a, b, boot},
       "3-5",
       "",
       std::string("no running board answers to \"3-5\"; attached and running are:\n") + kDescribe310 + "\n" +
           kDescribe32},
      {"no running board at all",
       {boot},
       "1111222233334444",
       "",
       "no running board answers to \"1111222233334444\"; attached and running are:\n"},
      {"the target is not trimmed",
       {a},
       " 3-2",
       "",
       std::string("no running board answers to \" 3-2\"; attached and running are:\n") + kDescribe32},
      {"the target is quoted",
       {a},
       "a\"b\\\n",
       "",
       std::string("no running board answers to \"a\\\"b\\\\\\n\"; attached and running are:\n") +
           kDescribe32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own tree so one case's devices never reach another.
    TempDir dir;
    SysfsTree tree(dir.path());
    for (const auto& device : c.devices) tree.plug(device);
    const auto chosen = choose_target(catalogue_, tree.sysfs(), c.target);
    if (c.chosen.empty()) {
      // If a board was chosen where an error was expected, its name is printed.
      ASSERT_FALSE(chosen) << chosen->device.name;
      EXPECT_EQ(chosen.error().message(), c.message);
      EXPECT_EQ(chosen.error().category(), sys::Category::Other);
    } else {
      ASSERT_TRUE(chosen) << chosen.error().message();
      EXPECT_EQ(chosen->device.name, c.chosen);
      // A chosen board is never one in its bootloader.
      EXPECT_FALSE(chosen->in_bootloader);
    }
  }
}

TEST_F(WatchBoards, AnUnreadableBusIsTheListingsOwnError) {
  // A sysfs root that does not exist makes the bus listing fail.
  const bus::usb::Sysfs missing(dir_.path() / "nowhere", tree_.dev());
  const auto listed = bus::find_candidates(catalogue_, missing);
  ASSERT_FALSE(listed);
  const auto chosen = choose_target(catalogue_, missing, "");
  ASSERT_FALSE(chosen);
  // `choose_target` passes the listing's error on with the same message and category.
  EXPECT_EQ(chosen.error().message(), listed.error().message());
  EXPECT_EQ(chosen.error().category(), sys::Category::Other);
}

TEST_F(WatchBoards, DebugTtyNow) {
  const auto a = running("3-2", "0123456789ABCDEF", "ttyACM0");
  tree_.plug(a);
  const fs::path by_id = tree_.dev() / "serial/by-id" / SysfsTree::by_id_name(a, 0);
  // The debug port is the by-id link of interface 0.
  EXPECT_EQ(debug_tty_now(tree_.sysfs(), tree_.sysfs().device("3-2")), by_id);

  // Back on another bus port with its serial's halves swapped: the same board.
  bus::usb::Device watched = tree_.sysfs().device("3-2");
  // `watched` is kept from before the unplug, so the later lookups show the board is found again
  // from its old record.
  tree_.unplug("3-2");
  EXPECT_EQ(debug_tty_now(tree_.sysfs(), watched), std::nullopt);
  // A new bus port, a new tty and a serial with its halves swapped still count as the same board.
  const auto moved = running("3-4", "89ABCDEF01234567", "ttyACM6");
  tree_.plug(moved);
  EXPECT_EQ(debug_tty_now(tree_.sysfs(), watched),
            tree_.dev() / "serial/by-id" / SysfsTree::by_id_name(moved, 0));

  // In its bootloader with no tty on interface 0: nothing yet.
  tree_.unplug("3-4");
  auto boot = in_bootloader("3-4");
  // Same serial as the watched board, but in its bootloader its interface 0 has no tty, so no port
  // is found.
  boot.serial = "0123456789ABCDEF";
  tree_.plug(boot);
  EXPECT_EQ(debug_tty_now(tree_.sysfs(), watched), std::nullopt);
}

// ---- whole watches ----------------------------------------------------------

class WatchRun : public WatchBoards {
 protected:
  WatchRun() {
    options_.clock = &clock_;
    options_.read_slice = 20ms;
    options_.port_limit = 0ms;
  }

  [[nodiscard]] std::vector<std::string> lines() const { return lines_of(terminal_.str()); }
  [[nodiscard]] Script::When lines_at_least(std::size_t n) const {
    return [this, n] { return lines().size() >= n; };
  }
  // The whole file is read again on every tick.
  [[nodiscard]] static Script::When file_lines_at_least(const fs::path& file, std::size_t n) {
    return [file, n] { return lines_of(read_file(file)).size() >= n; };
  }
  // Installs the script's predicate first, so steps must be added before calling this.
  std::expected<void, Error> run(bool quiet, std::string_view target, std::optional<fs::path> out) {
    options_.stop = script_.predicate();
    return watch(catalogue_, tree_.sysfs(), quiet, target, out, terminal_, options_);
  }

  std::ostringstream terminal_;
  FakeClock clock_;
  Options options_;
  Script script_;
};

// The stamp of `kWallStart` at +01:00, which every line written before the clock moves carries.
constexpr const char* kStamp0 = "2026-12-09T19:08:34.123+01:00 ";

TEST_F(WatchRun, SetupFailures) {
  // A board in its bootloader is on the bus in every case and is never a candidate.
  tree_.plug(in_bootloader("3-5"));
  UsbDevice portless = running("3-2", "0123456789ABCDEF", "ttyACM0");
  // Without a tty on interface 0, this board's debug port never shows up.
  portless.interfaces[0].tty.reset();
  // An ordinary file, so opening works but `tcgetattr` fails with ENOTTY.
  const fs::path plain = dir_.write("plain.txt", "not a port");
  struct Case {
    const char* name;
    bool quiet;
    std::string target;
    std::optional<fs::path> out;
    bool portless_board;
    std::string message;
    sys::Category category;
  };
  const Case cases[] = {
      {"--quiet without --out", true, "", std::nullopt, false,
       "--quiet without --out would watch into the void; give --out a file or drop --quiet",
       sys::Category::Other},
      {"an --out file that cannot be opened", false, "", dir_.path() / "missing/walk.log", false,
       "opening " + (dir_.path() / "missing/walk.log").string() + ": No such file or directory (os error 2)",
       sys::Category::NotFound},
      {"no running board", false, "", std::nullopt, false,
       "no running Orvel on the bus. --watch reads a running board's debug log; a board in its bootloader "
       "has none.",
       sys::Category::Other},
      {"a debug port that never appears", false, "", std::nullopt, true,
       "3-2: the debug port (if00) never appeared", sys::Category::Other},
      {"a path that does not exist", false, (dir_.path() / "ttyACM7").string(), std::nullopt, false,
       "opening " + (dir_.path() / "ttyACM7").string() + ": No such file or directory (os error 2)",
       sys::Category::NotFound},
      {"a path that is no terminal", false, plain.string(), std::nullopt, false,
       "tcgetattr: Inappropriate ioctl for device (os error 25)", sys::Category::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The portless board is there only for its own case and is unplugged right after, so later
    // cases again see only the bootloader.
    if (c.portless_board) tree_.plug(portless);
    const auto result = run(c.quiet, c.target, c.out);
    if (c.portless_board) tree_.unplug("3-2");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(result.error().category(), c.category);
    // Every setup failure returns before anything is written to the terminal.
    EXPECT_EQ(terminal_.str(), "");
  }
  // A failed --out open does not create the missing parent directory.
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

// The story of a field walk: the board's log, a reset that takes it off the
// bus and brings it back on another tty with its serial's halves swapped,
// the file appended to and read back by the summary.
TEST_F(WatchRun, FollowsTheBoardAcrossAnUnplug) {
  const auto board = running("3-2", "0123456789ABCDEF", "ttyACM0");
  tree_.plug(board);
  tree_.plug(in_bootloader("3-5"));
  PtyPort first;
  first.link(tree_.dev(), "ttyACM0");
  const auto replugged = running("3-2", "89ABCDEF01234567", "ttyACM4");
  PtyPort second;
  // The log file already holds a line, to show the watch appends rather than overwrites.
  const fs::path out = dir_.write("walk.log", "2026-12-08T10:00:00.000+01:00 earlier\n");

  script_
      .then([] { return true; },
            [&] {
              // The watch joins in mid-line: "ot line, cut" is 12 bytes plus its CR, the 13 bytes
              // discarded. "hello " stays carried until the next send.
              first.send("ot line, cut\r\n[LORA] RX 12 bytes rssi=-97 flags=0x01 dst=4f2a91c0..\r\nhello ");
            })
      .then(lines_at_least(3), [&] { first.send("world\n\xff\n"); })
      .then(lines_at_least(5),
            [&] {
              // Both the port and the device leave, so reopen tries find nothing until the board
              // is plugged back.
              first.unplug();
              tree_.unplug("3-2");
            })
      .then([&] { return clock_.elapsed >= 1s; },
            [&] {
              // The board is back at about 1s of backoff time. The reconnect line's stamp, 1760ms
              // after the first one, shows the gap reported as 1.8s.
              clock_.elapsed += 10ms;  // the board takes a moment to show its port
              tree_.plug(replugged);
              second.link(tree_.dev(), "ttyACM4");
              // "partial" is the new connection's first line and is discarded as 7 bytes. Each
              // connection drops its first partial line.
              second.send("partial\nback again\n");
            })
      .stop_when(lines_at_least(9));
  const auto result = run(false, "", out);
  ASSERT_TRUE(result) << result.error().message();

  const std::string first_path = (tree_.dev() / "serial/by-id" / SysfsTree::by_id_name(board, 0)).string();
  const std::string second_path =
      (tree_.dev() / "serial/by-id" / SysfsTree::by_id_name(replugged, 0)).string();
  const std::string later = "2026-12-09T19:08:35.883+01:00 ";
  EXPECT_THAT(
      lines(),
      ElementsAre(kStamp0 + std::string("[WATCH] watching 0123456789ABCDEF on ") + first_path,
                  kStamp0 + std::string("[WATCH] discarded partial first line (13 bytes)"),
                  kStamp0 + std::string("[LORA] RX 12 bytes rssi=-97 flags=0x01 dst=4f2a91c0.."),
                  kStamp0 + std::string("hello world"), kStamp0 + std::string("\uFFFD"),
                  kStamp0 + std::string("[WATCH] 0123456789ABCDEF on ") + first_path +
                      " went away (EOF, the port closed); reconnecting",
                  later + "[WATCH] reconnected to 0123456789ABCDEF on " + second_path + " after 1.8s gap",
                  later + "[WATCH] discarded partial first line (7 bytes)", later + "back again"));
  // The file keeps its earlier line and gets exactly the terminal's lines after it.
  EXPECT_EQ(read_file(out), "2026-12-08T10:00:00.000+01:00 earlier\n" + terminal_.str());
  // The watch closed the port when it stopped and had set it to 115200 baud.
  EXPECT_FALSE(second.slave_open());
  EXPECT_EQ(second.baud(), 115200u);

  // The summary counts the one [LORA] reception as an announce and finds one reconnect gap in the
  // appended file.
  EXPECT_EQ(
      watch::summarize::report(read_file(out)),
      "1 [LORA] RX receptions: 1 announce, 0 data, 0 path request\n"
      "1 reconnect gap\n"
      "\n"
      "per hour:\n"
      "  2026-12-09T19  announce=1 data=0 path-request=0\n"
      "\n"
      "last seen per class:\n"
      "  announce      2026-12-09T19:08:34.123+01:00 [LORA] RX 12 bytes rssi=-97 flags=0x01 dst=4f2a91c0..\n"
      "  data          none\n"
      "  path request  none\n");
}

// A path is opened as it is, without looking at the bus, and opened again at
// the same path after the port went away.
TEST_F(WatchRun, WatchesAPathAcrossAnUnplug) {
  PtyPort first;
  // The watch gets this link's path and never asks the bus about it.
  const fs::path link = first.link(dir_.path() / "ports", "debug");
  PtyPort second;
  // In quiet mode only the file is written.
  const fs::path out = dir_.path() / "quiet.log";
  // "x" is a 1-byte partial first line and "one" is the first whole line.
  script_.then([] { return true; }, [&] { first.send("x\none\n"); })
      .then(file_lines_at_least(out, 3),
            [&] {
              // The old link is replaced by one to a path that does not exist, so each reopen
              // fails until the new port is linked.
              first.unplug();
              // Gone from the system, as a node of an unplugged board is.
              fs::remove(link);
              fs::create_symlink(dir_.path() / "gone", link);
            })
      .then([&] { return clock_.elapsed >= 500ms; },
            [&] {
              // The port comes back during a backoff wait, and the watch reopens only at its next
              // try. That puts the reconnect stamp 760ms after the first.
              clock_.elapsed += 10ms;
              second.link(dir_.path() / "ports", "debug");
              // The leading newline ends an empty partial line, so this connection discards
              // nothing.
              second.send("\ntwo\n");
            })
      .stop_when(file_lines_at_least(out, 6));
  const auto result = run(true, link.string(), out);
  ASSERT_TRUE(result) << result.error().message();
  // In quiet mode the terminal gets nothing.
  EXPECT_EQ(terminal_.str(), "");
  const std::string later = "2026-12-09T19:08:34.883+01:00 ";
  EXPECT_THAT(
      lines_of(read_file(out)),
      ElementsAre(kStamp0 + ("[WATCH] watching " + link.string()),
                  kStamp0 + std::string("[WATCH] discarded partial first line (1 bytes)"),
                  kStamp0 + std::string("one"),
                  kStamp0 + ("[WATCH] " + link.string() + " went away (EOF, the port closed); reconnecting"),
                  later + ("[WATCH] reconnected to " + link.string() + " after 0.8s gap"), later + "two"));
  EXPECT_FALSE(second.slave_open());
}

// A file that cannot take a line ends the watch with that error, before the
// line reaches the terminal, and the port is closed.
TEST_F(WatchRun, AFailedWriteEndsTheWatch) {
  PtyPort port;
  const fs::path link = port.link(dir_.path(), "debug");
  // Every write to /dev/full fails with ENOSPC. The announce line is the first write to fail,
  // before anything reaches the terminal.
  const auto result = run(false, link.string(), fs::path("/dev/full"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "writing /dev/full: No space left on device (os error 28)");
  EXPECT_EQ(terminal_.str(), "");
  // The port is closed even though the watch ended in error.
  EXPECT_FALSE(port.slave_open());
}

}  // namespace
}  // namespace vexload::watch
