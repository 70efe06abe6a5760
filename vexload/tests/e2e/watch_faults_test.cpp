// End-to-end: nothing is lost in a watch of the built binary. Its --out file
// holds every line once it is shown, even when the process is killed; a
// board that resets again and again, or goes away in the middle of a line,
// costs no line; a line that never ends costs no unbounded memory.
//
// The board is a captured sysfs tree whose debug port is a pseudo-terminal in
// a device-node directory the run sees as its /dev, so the test can reset and
// unplug it while the watch goes on.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "testing/e2e/bench.hpp"
#include "testing/pty.hpp"
#include "testing/sim_bus.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"
#include "watch_board.hpp"

namespace vexload {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::PtyPort;
using testing::SysfsTree;
using testing::UsbDevice;
using testing::e2e::Bench;
using testing::e2e::Input;
using testing::e2e::Result;
using testing::e2e::Terminal;
using Clock = std::chrono::steady_clock;
using e2e::as_closed;
using e2e::Board;
using e2e::kPort;
using e2e::kSerial;

// The stamp every line starts with, and the blank after it.
constexpr const char* kStamp =
    R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2} )";
// Where the watch cuts a line that has no end, and the most one read adds.
constexpr std::size_t kMaxCarry = 16384;
constexpr std::size_t kReadMost = 4096;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Waits until the file at `path` ends with `tail`, reading only its end.
bool ends_with(const fs::path& path, std::string_view tail, std::chrono::milliseconds timeout) {
  for (const auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::streamoff>(in.tellg());
    if (!in || size < static_cast<std::streamoff>(tail.size())) continue;
    std::string end(tail.size(), '\0');
    in.seekg(size - static_cast<std::streamoff>(tail.size()));
    if (in.read(end.data(), static_cast<std::streamsize>(end.size())) && end == tail) return true;
  }
  return false;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The lines of the watch, each checked for its stamp and shown without it,
// the seconds of a reconnection gap as "{gap}", a port that went away as
// closed (as_closed).
std::vector<std::string> unstamped(const std::vector<std::string>& lines) {
  // 2026-12-09T19:08:34.123+01:00 and a blank.
  constexpr std::size_t kStampLength = 30;
  static const std::regex stamp(kStamp);
  static const std::regex gap(" after [0-9]+\\.[0-9]s gap$");
  std::vector<std::string> out;
  for (const auto& line : lines) {
    const std::string head = line.substr(0, kStampLength);
    EXPECT_TRUE(std::regex_match(head, stamp)) << line.substr(0, 100);
    const std::string text = line.size() > kStampLength ? line.substr(kStampLength) : std::string();
    out.push_back(text.size() < 200 ? as_closed(std::regex_replace(text, gap, " after {gap}s gap")) : text);
  }
  return out;
}

class EndToEndWatchFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    VEXLOAD_SKIP_WITHOUT_BENCH();
    tree_.plug(UsbDevice::root_hub(3));
    board_ = std::make_unique<Board>(tree_);
    bench_.set_sysfs(tree_.root());
    bench_.set_dev_dir(tree_.dev());
  }

  // Watches the board into the out file with `args` added while `person`
  // drives it.
  Result watch(std::vector<std::string> args, std::function<void(Terminal&)> person) {
    std::vector<std::string> all{"--watch", "--out", out_.string()};
    all.insert(all.end(), args.begin(), args.end());
    // The allocator of a sanitized build keeps what is freed for a while;
    // here it should give it back at once, as the plain one does.
    return bench_.run(
        all,
        Input{.env = {{"ASAN_OPTIONS", "quarantine_size_mb=0"}}, .limit = 30s, .person = std::move(person)});
  }

  testing::TempDir dir_;
  SysfsTree tree_{dir_.path()};
  Bench bench_{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR};
  std::unique_ptr<Board> board_;
  fs::path out_ = dir_.path() / "watch.log";
};

// The line the watch opens with.
const std::string kWatching = fmt::format("[WATCH] watching {} on {}", kSerial, kPort);
const std::string kWentAway =
    fmt::format("[WATCH] {} on {} went away (EOF, the port closed); reconnecting", kSerial, kPort);
const std::string kReconnected =
    fmt::format("[WATCH] reconnected to {} on {} after {{gap}}s gap", kSerial, kPort);

// Killed with SIGKILL, the watch has already put every line it showed into
// its file: lines are written there before they are shown, with no buffer in
// between to lose.
TEST_F(EndToEndWatchFaults, KilledItLosesNoLineItShowed) {
  struct Case {
    const char* name;
    bool streaming;  // the board keeps printing while the kill comes
  };
  for (const Case& c : {Case{"a board gone quiet", false}, Case{"a board still printing", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove(out_);
    board_->reset();
    std::atomic<bool> stop{false};
    bool seen = false;
    const Result r = watch({}, [&](Terminal& terminal) {
      if (!board_->opened(10s)) return;
      std::thread printer([&] {
        // The first line opens with its newline, so none of it is dropped.
        std::string burst = "\n";
        for (int i = 1; i <= 300; ++i) burst += fmt::format("[LOG] line {} rssi=-97 snr=7.5\n", i);
        if (!board_->send(burst, 10s, &stop)) return;
        for (int i = 301;
             c.streaming && board_->send(fmt::format("[LOG] line {} rssi=-97 snr=7.5\n", i), 2s, &stop);
             ++i) {
        }
      });
      seen = terminal.wait_for("[LOG] line 300 ", 10s);
      terminal.signal(SIGKILL);
      stop = true;
      printer.join();
    });
    ASSERT_TRUE(seen) << r;
    EXPECT_EQ(r.signal, SIGKILL) << r;
    const std::string file = read_file(out_);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.back(), '\n') << "a line was left half written";
    // Every line shown is in the file, in order; the file may hold one line
    // more, written just before the kill.
    ASSERT_TRUE(file.starts_with(r.out)) << r;
    const auto extra = split_lines(file.substr(r.out.size()));
    EXPECT_LE(extra.size(), c.streaming ? 1u : 0u);
    const auto lines = unstamped(split_lines(file));
    ASSERT_GE(lines.size(), 301u);
    EXPECT_EQ(lines[0], kWatching);
    for (std::size_t i = 1; i < lines.size(); ++i)
      EXPECT_EQ(lines[i], fmt::format("[LOG] line {} rssi=-97 snr=7.5", i));
  }
}

// A board on the bus that resets, and leaves, while the watch goes on. Each
// step says what the board does; each line it prints is waited for on the
// watch's output before the next step.
struct BoardSteps {
  const char* name;
  std::function<void(Board&, Terminal&)> steps;
  std::vector<std::string> lines;  // the watch's lines, without stamps
};

void PrintTo(const BoardSteps& c, std::ostream* os) { *os << c.name; }

class EndToEndWatchAcrossResets : public EndToEndWatchFaults,
                                  public ::testing::WithParamInterface<BoardSteps> {};

TEST_P(EndToEndWatchAcrossResets, NoLineLost) {
  const BoardSteps& c = GetParam();
  bool done = false;
  const Result r = watch({}, [&](Terminal& terminal) {
    c.steps(*board_, terminal);
    done = true;
    terminal.signal(SIGINT);
  });
  ASSERT_TRUE(done) << r;
  EXPECT_EQ(r.signal, SIGINT) << r;
  EXPECT_FALSE(r.killed_at_limit) << r;
  EXPECT_EQ(unstamped(r.out_lines()), c.lines) << r;
  EXPECT_THAT(r.err_lines(), IsEmpty());
  EXPECT_EQ(read_file(out_), r.out);
}

// The board (back) on the bus prints `line`, opening with a newline so that
// nothing of it is dropped as the tail of a line the watch joined midway; the
// watch shows it.
void boots(Board& board, Terminal& terminal, const std::string& line) {
  ASSERT_TRUE(board.opened(10s));
  ASSERT_TRUE(board.send("\n" + line + "\n"));
  ASSERT_TRUE(terminal.wait_for(line + "\n", 10s)) << line;
}

std::vector<std::string> fifty_resets() {
  std::vector<std::string> lines{kWatching, "[BOOT] 0"};
  for (int i = 1; i <= 50; ++i) {
    lines.push_back(kWentAway);
    lines.push_back(kReconnected);
    lines.push_back(fmt::format("[BOOT] {}", i));
  }
  return lines;
}

const BoardSteps kBoardSteps[] = {
    {"fifty_resets_in_a_row",
     [](Board& board, Terminal& terminal) {
       boots(board, terminal, "[BOOT] 0");
       for (int i = 1; i <= 50 && !::testing::Test::HasFatalFailure(); ++i) {
         board.reset();
         boots(board, terminal, fmt::format("[BOOT] {}", i));
       }
     },
     fifty_resets()},
    // Unplugged with half a line read: the half is written before the line
    // saying the port went away; the board comes back after a while, found
    // again by the backoff.
    {"unplugged_in_the_middle_of_a_line",
     [](Board& board, Terminal& terminal) {
       ASSERT_TRUE(board.opened(10s));
       ASSERT_TRUE(board.send("\n[BOOT] 0\n[LORA] RX 12 by"));
       ASSERT_TRUE(terminal.wait_for("[BOOT] 0\n", 10s));
       ASSERT_TRUE(board.drained(10s));
       board.unplug();
       ASSERT_TRUE(terminal.wait_for("reconnecting\n", 10s));
       std::this_thread::sleep_for(600ms);
       board.plug();
       boots(board, terminal, "[BOOT] 1");
     },
     {kWatching, "[BOOT] 0", "[LORA] RX 12 by", kWentAway, kReconnected, "[BOOT] 1"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndWatchAcrossResets, ::testing::ValuesIn(kBoardSteps),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What a watch of a line with no end may hold beyond a watch of a few short
// lines. A sanitized build's allocator keeps a few MiB about for the pieces
// the line is cut into.
// (GCC says so with __SANITIZE_ADDRESS__, clang with __has_feature.)
#if defined(__SANITIZE_ADDRESS__)
constexpr long kSlackKib = 8 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kSlackKib = 8 * 1024;
#else
constexpr long kSlackKib = 2 * 1024;
#endif
#else
constexpr long kSlackKib = 2 * 1024;
#endif

// A line of 10 MiB without a newline. As a connection's first line it is
// only counted, never kept; later on it is written in pieces of just over
// 16 KiB. Either way the watch holds hardly more memory than a watch of a few
// short lines does; one that kept the line would hold all of it.
TEST_F(EndToEndWatchFaults, ALineOfTenMegabytes) {
  constexpr std::size_t kLong = 10 << 20;
  std::string long_line(kLong, '\0');
  for (std::size_t i = 0; i < kLong; ++i)
    long_line[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[(i * 7 + i / 4096) % 36];

  // How much a watch of a few short lines holds.
  const Result small = watch({"--quiet"}, [&](Terminal& terminal) {
    if (board_->opened(10s) && board_->send("\n[BOOT] 0\n[BOOT] done\n"))
      (void)ends_with(out_, " [BOOT] done\n", 10s);
    terminal.signal(SIGINT);
  });
  ASSERT_EQ(small.signal, SIGINT) << small;
  ASSERT_GT(small.max_rss_kib, 0);

  struct Case {
    const char* name;
    std::string before;  // what the board prints first
  };
  for (const Case& c : {Case{"the first line", ""}, Case{"a later line", "\n[BOOT] 0\n"}}) {
    SCOPED_TRACE(c.name);
    fs::remove(out_);
    board_->reset();
    const Result r = watch({"--quiet"}, [&](Terminal& terminal) {
      if (board_->opened(10s) && board_->send(c.before) && board_->send(long_line) &&
          board_->send("\n[BOOT] done\n"))
        (void)ends_with(out_, " [BOOT] done\n", 20s);
      terminal.signal(SIGINT);
    });
    EXPECT_EQ(r.signal, SIGINT) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.max_rss_kib, small.max_rss_kib + kSlackKib)
        << "a watch of a few short lines holds " << small.max_rss_kib << " KiB";
    const auto lines = unstamped(split_lines(read_file(out_)));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), kWatching);
    EXPECT_EQ(lines.back(), "[BOOT] done");
    if (c.before.empty()) {
      EXPECT_THAT(
          lines,
          ElementsAreArray({kWatching, fmt::format("[WATCH] discarded partial first line ({} bytes)", kLong),
                            std::string("[BOOT] done")}));
      continue;
    }
    ASSERT_EQ(lines[1], "[BOOT] 0");
    // Lines 2 to n-2 are the pieces: each but the last just over the cut,
    // none longer than a cut and a read; together the line, byte for byte.
    const std::vector<std::string> pieces(lines.begin() + 2, lines.end() - 1);
    ASSERT_FALSE(pieces.empty());
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i + 1 < pieces.size()) {
        EXPECT_GT(pieces[i].size(), kMaxCarry) << "piece " << i;
      }
      EXPECT_LE(pieces[i].size(), kMaxCarry + kReadMost) << "piece " << i;
      joined += pieces[i];
    }
    EXPECT_TRUE(joined == long_line) << "the pieces hold " << joined.size() << " bytes of " << kLong;
  }
}

}  // namespace
}  // namespace vexload
