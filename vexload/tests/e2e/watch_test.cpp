// End-to-end: the built binary watches a simulated board's debug port, a
// pseudo-terminal in a private /dev, until it is interrupted.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/e2e/bench.hpp"
#include "testing/e2e/sim_boards.hpp"
#include "testing/sim_bus.hpp"
#include "watch/summarize.hpp"

namespace vexload {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testing::UsbDevice;
using testing::e2e::Input;
using testing::e2e::Peer;
using testing::e2e::PeerPort;
using testing::e2e::Result;
using testing::e2e::SimBoards;
using testing::e2e::Terminal;

constexpr const char* kSerial = "0123456789ABCDEF";
// The stamp every line starts with, and the blank after it.
constexpr const char* kStamp =
    R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2} )";

// A board's firmware printing `text` on its debug port once the host has the
// port open.
Peer logging(std::string text) {
  return [text = std::move(text)](const PeerPort& port) {
    while (!port.stopping()) {
      ::pollfd entry{port.master_fd(), 0, 0};
      ::poll(&entry, 1, 0);
      if ((entry.revents & POLLHUP) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    port.write(text);
    while (port.wait() != PeerPort::Wake::Stop) (void)port.read_available();
  };
}

// A line the watch joins in the middle, then two whole lines.
constexpr const char* kLogText =
    "nce 7\r\n[LORA] RX 12 bytes rssi=-97 flags=0x01 dst=4f2a91c0..\r\n[BLE ] connected\r\n";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Each line: the stamp, then exactly `rest`.
std::vector<::testing::Matcher<std::string>> stamped(const std::vector<std::string>& rests) {
  std::vector<::testing::Matcher<std::string>> matchers;
  for (const auto& rest : rests) {
    std::string escaped;
    for (const char c : rest) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) escaped += '\\';
      escaped += c;
    }
    matchers.push_back(MatchesRegex(std::string(kStamp) + escaped + "$"));
  }
  return matchers;
}

class EndToEndWatch : public ::testing::Test {
 protected:
  void SetUp() override { VEXLOAD_SKIP_WITHOUT_BENCH(); }

  // A running t114 at 3-2 whose debug port is /dev/ttyACM0, printing `text`.
  std::string plug_board(std::string text = kLogText) {
    UsbDevice device = testing::running_t114("3-2", 0);
    device.serial = kSerial;
    return "/dev/serial/by-id/" + boards_.port(device, 0, logging(std::move(text)), true);
  }

  SimBoards boards_{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR};
};

const std::vector<std::string> kLog = {
    "[WATCH] discarded partial first line (6 bytes)",
    "[LORA] RX 12 bytes rssi=-97 flags=0x01 dst=4f2a91c0..",
    "[BLE ] connected",
};

TEST_F(EndToEndWatch, TheOnlyRunningBoardUntilInterrupted) {
  const std::string path = plug_board();
  const fs::path out = boards_.dir() / "walk.log";
  const Result r = boards_.run({"--watch", "--out", out.string()},
                               Input{.limit = std::chrono::seconds(10), .interrupt_after_lines = 4});
  EXPECT_EQ(r.signal, SIGINT) << r;
  EXPECT_FALSE(r.killed_at_limit) << r;
  std::vector<std::string> expected{"[WATCH] watching " + std::string(kSerial) + " on " + path};
  expected.insert(expected.end(), kLog.begin(), kLog.end());
  EXPECT_THAT(r.out_lines(), ElementsAreArray(stamped(expected))) << r;
  EXPECT_THAT(r.err_lines(), IsEmpty());
  EXPECT_EQ(read_file(out), r.out);
  EXPECT_THAT(watch::summarize::report(read_file(out)),
              ::testing::StartsWith("1 [LORA] RX receptions: 1 announce, 0 data, 0 path request\n"));
}

// --json: one JSON object per line on standard output, the watch's own lines
// with the event they tell; the --out file keeps the stamped text lines that
// --summarize reads.
TEST_F(EndToEndWatch, JsonLinesOnStandardOutputAndTextInTheFile) {
  const std::string path = plug_board();
  const fs::path out = boards_.dir() / "walk.log";
  const Result r = boards_.run({"--watch", "--json", "--out", out.string()},
                               Input{.limit = std::chrono::seconds(10), .interrupt_after_lines = 4});
  EXPECT_EQ(r.signal, SIGINT) << r;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"watching", "[WATCH] watching " + std::string(kSerial) + " on " + path},
      {"discarded", kLog[0]},
      {"", kLog[1]},
      {"", kLog[2]},
  };
  const auto lines = r.out_lines();
  ASSERT_EQ(lines.size(), expected.size()) << r;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    nlohmann::json line;
    ASSERT_NO_THROW(line = nlohmann::json::parse(lines[i]));
    EXPECT_THAT(line.value("stamp", ""),
                MatchesRegex(std::string(kStamp).substr(0, std::strlen(kStamp) - 1) + "$"));
    EXPECT_EQ(line.value("event", ""), expected[i].first);
    EXPECT_EQ(line.value("line", ""), expected[i].second);
  }
  std::vector<std::string> rests;
  for (const auto& [event, rest] : expected) rests.push_back(rest);
  std::vector<std::string> file_lines;
  std::istringstream file(read_file(out));
  for (std::string line; std::getline(file, line);) file_lines.push_back(line);
  EXPECT_THAT(file_lines, ElementsAreArray(stamped(rests)));
}

TEST_F(EndToEndWatch, APathUntilInterrupted) {
  plug_board();
  const Result r = boards_.run({"--watch", "/dev/ttyACM0"},
                               Input{.limit = std::chrono::seconds(10), .interrupt_after_lines = 4});
  EXPECT_EQ(r.signal, SIGINT) << r;
  std::vector<std::string> expected{"[WATCH] watching /dev/ttyACM0"};
  expected.insert(expected.end(), kLog.begin(), kLog.end());
  EXPECT_THAT(r.out_lines(), ElementsAreArray(stamped(expected))) << r;
}

// On a terminal a board's log keeps its colours, and every other control
// shows escaped, the port label's included; the --out file and a pipe get the
// bytes as the board sent them.
TEST_F(EndToEndWatch, OnATerminalOnlyColoursPassAndTheFileKeepsTheBytes) {
  const std::string sent =
      "\x1b[31mRED\x1b[0m \x1b]52;c;Zm9v\x07 a\rb\xc2\x9b"
      "2J";
  const std::string path = plug_board("x\n" + sent + "\r\n");
  const fs::path out = boards_.dir() / "walk.log";
  const Result r = boards_.run(
      {"--watch", "--out", out.string()},
      Input{.limit = std::chrono::seconds(10), .interrupt_after_lines = 3, .out_on_a_terminal = true});
  EXPECT_EQ(r.signal, SIGINT) << r;
  EXPECT_THAT(r.out_lines(),
              ElementsAreArray(stamped({"[WATCH] watching " + std::string(kSerial) + " on " + path,
                                        "[WATCH] discarded partial first line (1 bytes)",
                                        "\x1b[31mRED\x1b[0m \\u{1b}]52;c;Zm9v\\u{7} a\\rb\\u{9b}2J"})))
      << r;
  const std::string file = read_file(out);
  EXPECT_NE(file.find(" " + sent + "\n"), std::string::npos) << file;
}

// Stopped while the board is in the middle of a line (what a hung board was
// saying last): the text is written as a line of its own, stamped, on the
// terminal and in --out, whichever of Ctrl-C or a service manager's SIGTERM
// stops it.
class EndToEndWatchStopped : public EndToEndWatch, public ::testing::WithParamInterface<int> {};

TEST_P(EndToEndWatchStopped, KeepsTheUnfinishedLine) {
  const int signal = GetParam();
  const std::string path = plug_board(std::string(kLogText) + "[BOOT] radio_init: waiting for BUSY");
  const fs::path out = boards_.dir() / "walk.log";
  const Result r = boards_.run({"--watch", "--out", out.string()},
                               Input{.limit = std::chrono::seconds(10), .person = [&](Terminal& terminal) {
                                       if (terminal.wait_for("[BLE ] connected\n", std::chrono::seconds(5)))
                                         terminal.signal(signal);
                                     }});
  EXPECT_EQ(r.signal, signal) << r;
  std::vector<std::string> expected{"[WATCH] watching " + std::string(kSerial) + " on " + path};
  expected.insert(expected.end(), kLog.begin(), kLog.end());
  expected.push_back("[BOOT] radio_init: waiting for BUSY");
  EXPECT_THAT(r.out_lines(), ElementsAreArray(stamped(expected))) << r;
  EXPECT_EQ(read_file(out), r.out);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndToEndWatchStopped, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& param_info) {
                           return param_info.param == SIGINT ? "sigint" : "sigterm";
                         });

// Started with SIGINT ignored, as a script's background job is: Ctrl-C is not
// the watch's to honour, and the service manager's SIGTERM still ends it.
TEST_F(EndToEndWatch, AnInterruptIgnoredAtStartStaysIgnored) {
  plug_board();
  const Result r = boards_.run(
      {"--watch"}, Input{.limit = std::chrono::seconds(10),
                         .person =
                             [](Terminal& terminal) {
                               if (!terminal.wait_for("[BLE ] connected\n", std::chrono::seconds(5))) return;
                               terminal.signal(SIGINT);
                               // A watch that honoured it ends within one read slice;
                               // one that did not is still running a second later.
                               if (terminal.wait_for("never printed", std::chrono::seconds(1))) return;
                               terminal.signal(SIGTERM);
                             },
                         .ignored_signals = {SIGINT}});
  EXPECT_EQ(r.signal, SIGTERM) << r;
  EXPECT_FALSE(r.killed_at_limit) << r;
}

TEST_F(EndToEndWatch, SetupFailuresEndTheRun) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--watch"},
       "vexload: no running Orvel on the bus. --watch reads a running board's debug log; a board in its "
       "bootloader has none."},
      {{"--watch", "--quiet"},
       "vexload: --quiet without --out would watch into the void; give --out a file or drop --quiet"},
      {{"--watch", "/dev/ttyACM5"}, "vexload: opening /dev/ttyACM5: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const Result r = boards_.run(c.args, Input{.limit = std::chrono::seconds(10)});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_THAT(r.err_lines(), ElementsAre(c.err));
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace vexload
