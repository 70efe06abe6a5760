// End-to-end: a long run of the built binary leaks nothing. A flash of many
// boards holds as many descriptors, mounts and mount points at its last board
// as at its first, and no more peak memory than the record each board leaves
// for the summary takes; a watch across many reconnects and many lines holds
// still in descriptors and memory, and its --out file keeps every line.
//
// The runs are sampled (descriptors, the mounts of the binary's namespace,
// memory) at moments it waits: at each board's overwrite question, and in the
// watch whenever the board has printed a batch that the watch has shown.
// Their size is small enough for every test run; VEXLOAD_SOAK=full asks for
// the full size (scripts/soak.sh), and each prints its figures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flash_support.hpp"
#include "testing/e2e/bench.hpp"
#include "testing/e2e/flash_boards.hpp"
#include "testing/sanitized.hpp"
#include "testing/sim_bus.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"
#include "watch_board.hpp"

namespace vexload {
namespace {

using namespace std::chrono_literals;
using namespace e2e;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::SimBoard;
using testing::SimBoardSpec;
using testing::e2e::Bench;
using testing::e2e::FlashBoards;
using testing::e2e::Input;
using testing::e2e::Result;
using testing::e2e::Sample;
using testing::e2e::Terminal;

struct SoakSize {
  std::size_t boards;
  std::size_t reconnects;
  std::size_t lines;
};

// The size of the soak runs: VEXLOAD_SOAK=full for the full one.
SoakSize soak_size() {
  const char* soak = std::getenv("VEXLOAD_SOAK");
  if (soak != nullptr && std::string_view(soak) == "full") return {20, 1000, 1'000'000};
  return {5, 50, 50'000};
}

// A sanitized build's allocator lays memory out its own way (red zones about
// every block, a cache per thread) and keeps what is freed in a quarantine,
// which the runs here turn off, as the plain allocator hands it back at once.
constexpr bool kSanitized = testing::kAddressSanitizer;
constexpr const char* kNoQuarantine = "quarantine_size_mb=0";

class EndToEndSoak : public ::testing::Test {
 protected:
  void SetUp() override { VEXLOAD_SKIP_WITHOUT_BENCH(); }
};

// What the flash holds while it asks about one board: the drive of that
// board mounted, nothing else of any board before it.
struct AtQuestion {
  Sample sample;
  std::vector<std::string> mount_points;  // what the temporary directory holds
};

TEST_F(EndToEndSoak, AFlashOfManyBoardsHoldsAtItsLastBoardWhatItHeldAtItsFirst) {
  const std::size_t count = soak_size().boards;
  ASSERT_LE(count, 26u) << "one block node sda..sdz per board";
  FlashBoards bench(VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR, VEXLOAD_VFAT_BIND);
  // 64 blocks: an image, or its UF2 encoding, kept after its board would show.
  std::vector<std::uint32_t> addrs;
  for (std::uint32_t i = 0; i < 64; ++i) addrs.push_back(0x27000 + i * 0x100);
  const fs::path bundle = bench.dir() / "bundle";
  write_t114_bundle(bundle, image_at(addrs), std::nullopt);
  std::vector<SimBoard*> boards;
  for (std::size_t i = 0; i < count; ++i) {
    SimBoardSpec spec = t114(fmt::format("3-{}", i + 1), fmt::format("0123456789AB{:04X}", i));
    spec.debug_tty = fmt::format("ttyACM{}", 2 * i);
    spec.control_tty = fmt::format("ttyACM{}", 2 * i + 1);
    spec.block = fmt::format("sd{}", static_cast<char>('a' + i));
    boards.push_back(&bench.board(std::move(spec)));
  }

  std::vector<AtQuestion> asked;
  std::vector<std::string> failures;
  const auto limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(30s + static_cast<int>(count) * 15s);
  const Result r =
      run_flash(bench, {}, bundle,
                {.env = {{"ASAN_OPTIONS", std::string("verify_asan_link_order=0:") + kNoQuarantine}},
                 .limit = limit,
                 .person = [&](Terminal& terminal) {
                   for (std::size_t i = 0; i < count; ++i) {
                     if (!terminal.wait_for("overwrite the firmware on this t114? [y/N] ", 60s)) return;
                     auto sample = terminal.sample();
                     if (!sample) {
                       failures.push_back(sample.error());
                       return;
                     }
                     asked.push_back({std::move(*sample), bench.tmp_entries()});
                     terminal.type("y\n");
                   }
                 }});
  EXPECT_THAT(failures, IsEmpty());
  EXPECT_EQ(r.status, 0) << r;
  ASSERT_FALSE(r.out_lines().empty()) << r;
  EXPECT_EQ(r.out_lines().back(),
            fmt::format("{} of {} board(s) confirmed running the firmware in this bundle.", count, count));
  for (const SimBoard* board : boards) EXPECT_THAT(board->written(), ElementsAre("APP.UF2"));
  ASSERT_EQ(asked.size(), count) << r;

  const AtQuestion& first = asked.front();
  const AtQuestion& last = asked.back();
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(fmt::format("the question about board {} of {}", i + 1, count));
    EXPECT_EQ(asked[i].sample.fds.size(), first.sample.fds.size())
        << "now:\n"
        << asked[i].sample << "at the first board:\n"
        << first.sample;
    EXPECT_EQ(asked[i].sample.mounts.size(), first.sample.mounts.size())
        << "now:\n"
        << asked[i].sample << "at the first board:\n"
        << first.sample;
    EXPECT_EQ(asked[i].mount_points.size(), 1u);
  }
  // The question about the second board comes after all of the first board's
  // work: the memory it took then is what every later board must stay
  // within, but for what each board leaves the summary (its outcome: its
  // label, the file written on its drive, the port its banner came from,
  // about 1 KiB with the components a filesystem path keeps), one page a
  // board, and for the allocator settling in over the first boards, which
  // shows as one step of up to 36 KiB at the second to fourth board and
  // none after it. Neither allows for the image of 32 KiB the board was
  // written kept on every board: five boards would take 128 KiB more.
  // A sanitized build's allocator maps its size classes and their shadow as
  // they first fill, which shows as a peak rising by shrinking steps (1000,
  // 580, 330 KiB over the first boards) with nothing kept; there
  // LeakSanitizer, which the sanitizer pass runs with, answers for leaks, and
  // the peak is only reported.
  //
  // The run's own peak comes after the last question: the last board's
  // write, then the summary and the exit, whose code and data are touched
  // for the first time there (once per run, not per board: 64 KiB in one
  // run on this machine, where the questions' peaks had settled). It may
  // pass the questions' allowance by that much; a leak per board is already
  // caught at the last question.
  constexpr long kPerBoardKib = 4;
  constexpr long kSettlingKib = 64;
  constexpr long kEndOfRunKib = 128;
  const long after_first = asked.size() > 1 ? asked[1].sample.peak_kib : first.sample.peak_kib;
  const long allowed = after_first + kSettlingKib + kPerBoardKib * static_cast<long>(count - 1);
  std::string peaks;
  for (const AtQuestion& at : asked) peaks += fmt::format(" {}", at.sample.peak_kib);
  if (!kSanitized) {
    EXPECT_LE(last.sample.peak_kib, allowed) << "the peak (KiB) at each question:" << peaks;
    EXPECT_LE(r.max_rss_kib, allowed + kEndOfRunKib) << "the peak (KiB) at each question:" << peaks;
  }

  std::cout << fmt::format(
      "soak: flash of {} boards: descriptors {} at the first board, {} at the last; mounts {}, {}; "
      "mount points {}, {}; peak resident {} KiB after the first board, {} KiB after the last "
      "(within {} KiB; at each question:{})\n",
      count, first.sample.fds.size(), last.sample.fds.size(), first.sample.mounts.size(),
      last.sample.mounts.size(), first.mount_points.size(), last.mount_points.size(), after_first,
      r.max_rss_kib, allowed, peaks);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The line the board prints as the `index`th of the run.
std::string log_line(std::size_t index) { return fmt::format("[LOG] {} rssi=-97 snr=7.5 len=42", index); }

// The text of a watch line after its stamp ("2026-12-09T19:08:34.123+01:00 "),
// or nothing when the line does not start with one.
std::optional<std::string_view> unstamped(std::string_view line) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddd+dd:dd ";
  if (line.size() < kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = line[i];
    const bool fits = kShape[i] == 'd'   ? (c >= '0' && c <= '9')
                      : kShape[i] == '+' ? (c == '+' || c == '-')
                                         : c == kShape[i];
    if (!fits) return std::nullopt;
  }
  return line.substr(kShape.size());
}

// Where the watch is sampled: after the board's first batch, half way and
// after its last.
struct Moment {
  const char* name;
  Sample sample;
};

TEST_F(EndToEndSoak, AWatchAcrossReconnectsHoldsStillAndKeepsEveryLine) {
  const SoakSize size = soak_size();
  const std::size_t connections = size.reconnects + 1;
  testing::TempDir dir;
  testing::SysfsTree tree{dir.path()};
  tree.plug(testing::UsbDevice::root_hub(3));
  Board board(tree);
  Bench bench{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR};
  bench.set_sysfs(tree.root());
  bench.set_dev_dir(tree.dev());
  const fs::path out = dir.path() / "watch.log";

  std::vector<Moment> moments;
  std::string failure = "the board never started";
  // Each connection prints its share of the lines in one batch, opening with
  // a newline so that nothing of its first line is taken for the tail of one
  // the watch joined midway; the batch is shown before the board resets.
  const auto drive = [&](Terminal& terminal) {
    for (std::size_t c = 0; c < connections; ++c) {
      if (c > 0) board.reset();
      if (!board.opened(10s)) return fmt::format("the watch never opened the port of connection {}", c);
      const std::size_t begin = c * size.lines / connections;
      const std::size_t end = (c + 1) * size.lines / connections;
      std::string batch = "\n";
      for (std::size_t i = begin; i < end; ++i) batch += log_line(i) + "\n";
      if (!board.send(batch)) return fmt::format("the watch stopped reading in connection {}", c);
      if (end > begin && !terminal.wait_for(log_line(end - 1) + "\n", 30s))
        return fmt::format("the watch never showed the last line of connection {}", c);
      const char* name = c == 0                 ? "start"
                         : c == connections / 2 ? "middle"
                         : c + 1 == connections ? "end"
                                                : nullptr;
      if (name == nullptr) continue;
      auto sample = terminal.sample();
      if (!sample) return sample.error();
      moments.push_back({name, std::move(*sample)});
    }
    return std::string();
  };
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
      60s + static_cast<int>(size.reconnects) * 500ms + static_cast<int>(size.lines / 1000) * 100ms);
  const Result r = bench.run(
      {"--watch", "--out", out.string()},
      Input{.env = {{"ASAN_OPTIONS", kNoQuarantine}}, .limit = limit, .person = [&](Terminal& terminal) {
              failure = drive(terminal);
              terminal.signal(SIGINT);
            }});
  ASSERT_EQ(failure, "") << r.err;
  EXPECT_EQ(r.signal, SIGINT) << r.err;
  EXPECT_FALSE(r.killed_at_limit);
  EXPECT_EQ(r.err, "");

  // The file holds what was shown, and that is every line, in order, with a
  // line for each time the port went and came back.
  const std::string file = read_file(out);
  EXPECT_TRUE(file == r.out) << "the file holds " << file.size() << " bytes, the terminal showed "
                             << r.out.size();
  const std::string went_away =
      fmt::format("[WATCH] {} on {} went away (EOF, the port closed); reconnecting", kSerial, kPort);
  const std::string reconnected = fmt::format("[WATCH] reconnected to {} on {} after ", kSerial, kPort);
  std::size_t logged = 0;
  std::size_t reconnects = 0;
  std::vector<std::string> wrong;
  std::string_view rest = file;
  std::size_t number = 0;
  while (!rest.empty() && wrong.size() < 5) {
    const auto newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    const auto text = unstamped(line);
    std::string expected;
    if (number == 0) {
      expected = fmt::format("[WATCH] watching {} on {}", kSerial, kPort);
    } else if (text && as_closed(std::string(*text)) == went_away) {
      expected = went_away;
    } else if (text && text->starts_with(reconnected) && text->ends_with("s gap")) {
      expected = std::string(*text);
      ++reconnects;
    } else {
      expected = log_line(logged++);
    }
    if (!text || as_closed(std::string(*text)) != expected)
      wrong.push_back(
          fmt::format("line {}: \"{}\", where \"{}\" was due", number + 1, line.substr(0, 120), expected));
    ++number;
  }
  EXPECT_THAT(wrong, IsEmpty());
  EXPECT_EQ(logged, size.lines);
  EXPECT_EQ(reconnects, size.reconnects);

  ASSERT_EQ(moments.size(), 3u);
  const Sample& start = moments[0].sample;
  const Sample& middle = moments[1].sample;
  const Sample& end = moments[2].sample;
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    EXPECT_EQ(moment.sample.fds.size(), start.fds.size()) << moment.sample << "at the start:\n" << start;
    EXPECT_EQ(moment.sample.mounts.size(), start.mounts.size()) << moment.sample << "at the start:\n"
                                                                << start;
  }
  // Half the run on, the watch has held all it ever will: the second half
  // adds nothing to its peak. A sanitized build gets 1 MiB for its
  // allocator's ways, less than the lines of the second half would take.
  const long slack = kSanitized ? 1024 : 0;
  EXPECT_LE(end.peak_kib, middle.peak_kib + slack);
  EXPECT_LE(end.rss_kib, middle.peak_kib + slack);

  std::cout << fmt::format(
      "soak: watch across {} reconnects and {} lines: descriptors {}, {}, {} at the start, middle and end; "
      "resident {}, {}, {} KiB (peak {}, {}, {} KiB); the file holds {} of {} lines\n",
      size.reconnects, size.lines, start.fds.size(), middle.fds.size(), end.fds.size(), start.rss_kib,
      middle.rss_kib, end.rss_kib, start.peak_kib, middle.peak_kib, end.peak_kib, logged, size.lines);
}

}  // namespace
}  // namespace vexload
