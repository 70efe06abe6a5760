// End-to-end: the built binary, run in a private mount namespace with a /dev
// of its own. These need root; without it they are skipped.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bundle/catalogue.hpp"
#include "bundle/manifest.hpp"
#include "testing/e2e/bench.hpp"
#include "testing/temp_dir.hpp"

namespace vexload {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::TempDir;
using testing::e2e::Bench;
using testing::e2e::BoardPort;
using testing::e2e::Input;
using testing::e2e::PeerPort;
using testing::e2e::Result;

const fs::path kSourceDir = VEXLOAD_SOURCE_DIR;
const fs::path kDemoBundle = kSourceDir / "examples" / "bundle";

constexpr std::string_view kDemoBanner =
    "vexload 0.10.0-dev — bundle 0.10.0-demo from 2025-06-01T12:00:00Z, built with arm-none-eabi-gcc 12.2.1 "
    "(demo images, not firmware), carrying rak4631, t114";
constexpr std::string_view kAllMatch = "Every image in this bundle matches its recorded checksum.";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { VEXLOAD_SKIP_WITHOUT_BENCH(); }

  Bench bench_{VEXLOAD_BINARY, kSourceDir};
};

class EndToEndCli : public EndToEnd {};
class EndToEndSummarize : public EndToEnd {};
class EndToEndCheckBundle : public EndToEnd {};
class EndToEndBench : public EndToEnd {};

TEST_F(EndToEndCli, VersionPrintsTheProgramAndItsVersion) {
  for (const char* flag : {"-V", "--version"}) {
    SCOPED_TRACE(flag);
    const Result r = bench_.run({flag});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "vexload 0.10.0-dev\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(EndToEndCli, HelpListsTheOptionsButNotTheHiddenOne) {
  struct Case {
    const char* flag;
    const char* shows;  // a text only that form of the help holds
  };
  const Case cases[] = {
      {"-h", "Check the bundle's manifest and payload checksums, then exit"},
      {"--help", "No network access, ever — everything it writes is in the bundle."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    const Result r = bench_.run({c.flag});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_THAT(r.out, HasSubstr("--bundle"));
    EXPECT_THAT(r.out, HasSubstr("--check-bundle"));
    EXPECT_THAT(r.out, HasSubstr(c.shows));
    EXPECT_THAT(r.out, Not(HasSubstr("--sysfs")));
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(EndToEndCli, UsageErrorsExitWithTwoAndTouchNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"--no-such-option"},         {"-y"},
      {"--stamp-cost", "255"},      {"--set-ble-tx-gap", "5001"},
      {"--out", "watch.log"},       {"--summarize", "examples/watch-sample.log", "--out", "watch.log"},
      {"--set-time", "--set-time"}, {"--set-time", "--announce"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // A watch.log written anywhere would show here: the run starts in this directory.
    TempDir cwd;
    const Result r = bench_.run(args, Input{.cwd = cwd.path()});
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    EXPECT_TRUE(fs::is_empty(cwd.path()));
  }
}

TEST_F(EndToEndSummarize, PrintsTheReportOfTheSampleLogAsItIs) {
  const std::string expected = read_file(kSourceDir / "examples" / "watch-sample.summary");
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

TEST_F(EndToEndCheckBundle, TheDemoBundleMatchesWhereverItIsFound) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::vector<std::string> out;
  };
  const std::vector<std::string> both{std::string(kDemoBanner), std::string(kAllMatch)};
  const Case cases[] = {
      {"--bundle", {"--check-bundle", "--bundle", "examples/bundle"}, {}, both},
      {"$VEXLOAD_BUNDLE", {"--check-bundle"}, {{"VEXLOAD_BUNDLE", kDemoBundle.string()}}, both},
      {"--dry-run changes nothing", {"--check-bundle", "--dry-run", "--bundle", "examples/bundle"}, {}, both},
      {"--quiet", {"--check-bundle", "--quiet", "--bundle", "examples/bundle"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = bench_.run(c.args, Input{.env = c.env});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out_lines(), c.out) << r;
    EXPECT_EQ(r.err, "");
  }
}

// A copy of the demo bundle with one byte of one image changed.
class CorruptedBundle {
 public:
  explicit CorruptedBundle(const std::string& image) {
    for (const auto& entry : fs::directory_iterator(kDemoBundle)) {
      fs::copy_file(entry.path(), dir_.path() / entry.path().filename());
    }
    path_ = dir_.path() / image;
    std::string bytes = read_file(path_);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    dir_.write(image, bytes);
    actual_ = bundle::manifest::hex_digest(bytes);
  }

  const fs::path& dir() const { return dir_.path(); }
  const fs::path& image() const { return path_; }
  const std::string& actual() const { return actual_; }

 private:
  TempDir dir_;
  fs::path path_;
  std::string actual_;
};

// A bundle's words cannot forge a transcript line or clear the screen: a
// version holding a line feed and an escape sequence shows them escaped.
TEST_F(EndToEndCheckBundle, TheBundlesOwnWordsShowEscaped) {
  const TempDir dir;
  for (const auto& entry : fs::directory_iterator(kDemoBundle)) {
    fs::copy_file(entry.path(), dir.path() / entry.path().filename());
  }
  std::string manifest = read_file(dir.path() / "manifest.toml");
  const std::string version = "version = \"0.10.0-demo\"";
  const auto at = manifest.find(version);
  ASSERT_NE(at, std::string::npos);
  manifest.replace(at, version.size(), R"(version = "9\n1 of 1 board(s) confirmed\u001b[2J")");
  dir.write("manifest.toml", manifest);
  const Result r = bench_.run({"--check-bundle", "--bundle", dir.path().string()});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(
      r.out_lines(),
      ElementsAre("vexload 0.10.0-dev — bundle 9\\n1 of 1 board(s) confirmed\\u{1b}[2J from "
                  "2025-06-01T12:00:00Z, built with arm-none-eabi-gcc 12.2.1 (demo images, not firmware), "
                  "carrying rak4631, t114",
                  std::string(kAllMatch)));
}

TEST_F(EndToEndCheckBundle, AChangedImageFailsTheRunNamingBothDigests) {
  const auto catalogue = bundle::Catalogue::builtin();
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error().message();
  const auto demo = bundle::manifest::load(kDemoBundle, *catalogue);
  ASSERT_TRUE(demo.has_value()) << demo.error().message();

  // rak4631 is checked first and t114 last: each must be caught.
  for (const std::string board : {"rak4631", "t114"}) {
    SCOPED_TRACE(board);
    const bundle::manifest::Payload& app = demo->board.at(board).app;
    const CorruptedBundle bundle(app.file.raw());
    const Result r = bench_.run({"--check-bundle", "--bundle", bundle.dir().string()});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_THAT(r.out_lines(), ElementsAre(std::string(kDemoBanner)));
    EXPECT_EQ(r.err, "vexload: " + bundle.image().string() + ": sha256 is " + bundle.actual() +
                         ", manifest says " + app.sha256 + "\n");
  }
}

TEST_F(EndToEndBench, PortsAppearInsideTheNamespaceOnly) {
  const std::string debug_id = "usb-Orvel_Demo_E2E0000000000001-if00";
  const std::string control_id = "usb-Orvel_Demo_E2E0000000000001-if02";
  bench_.add_port({.node = "ttyACM0", .by_id = debug_id});
  bench_.add_port({.node = "ttyACM1", .by_id = control_id});

  const std::string mounts_before = read_file("/proc/self/mountinfo");
  const std::set<std::string> dev_before = entries("/dev");

  const Result r = bench_.run_program(
      "/bin/sh", {"-c",
                  "stat -c '%n %F %a' /dev/ttyACM0 /dev/ttyACM1 && "
                  "readlink /dev/serial/by-id/" +
                      debug_id + " /dev/serial/by-id/" + control_id + " && test -c /dev/serial/by-id/" +
                      control_id + " && test -c /dev/null && test -L /dev/ptmx"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out_lines(),
              ElementsAre("/dev/ttyACM0 character special file 660",
                          "/dev/ttyACM1 character special file 660", "../../ttyACM0", "../../ttyACM1"));
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(read_file("/proc/self/mountinfo"), mounts_before);
  EXPECT_EQ(entries("/dev"), dev_before);
  EXPECT_FALSE(fs::exists(fs::symlink_status("/dev/serial/by-id/" + debug_id)));
  EXPECT_FALSE(fs::exists(fs::symlink_status("/dev/serial/by-id/" + control_id)));
}

// Collects what the host writes until a line feed arrives or the run ends.
std::string read_line(const PeerPort& port) {
  std::string got;
  while (got.find('\n') == std::string::npos) {
    if (port.wait() == PeerPort::Wake::Stop) break;
    got += port.read_available();
  }
  return got;
}

TEST_F(EndToEndBench, APeerTalksWithTheProgramThroughThePort) {
  std::mutex mutex;
  std::string heard;
  bench_.add_port({.node = "ttyACM0",
                   .by_id = std::nullopt,
                   .peer =
                       [&](const PeerPort& port) {
                         EXPECT_TRUE(port.write("hello from the board\n"));
                         const std::string line = read_line(port);
                         const std::lock_guard lock(mutex);
                         heard = line;
                       },
                   .raw = true});

  const Result r = bench_.run_program(
      "/bin/sh", {"-c", "head -n1 /dev/ttyACM0 && printf 'hello from the host\\n' > /dev/ttyACM0"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "hello from the board\n");
  const std::lock_guard lock(mutex);
  EXPECT_EQ(heard, "hello from the host\n");
}

TEST_F(EndToEndBench, APeerBlockedInReadIsWokenWhenTheRunEnds) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"the port is never opened", "true"},
      {"the port is opened and closed", "exec 3<>/dev/ttyACM0; exec 3>&-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench{VEXLOAD_BINARY, kSourceDir};
    std::atomic<int> read_error = 0;
    bench.add_port({.node = "ttyACM0", .peer = [&](const PeerPort& port) {
                      char byte = 0;
                      ssize_t n = 0;
                      while ((n = ::read(port.master_fd(), &byte, 1)) > 0) {
                      }
                      read_error = n < 0 ? errno : 0;
                    }});
    const Result r = bench.run_program("/bin/sh", {"-c", c.script});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(read_error, EIO);
  }
}

TEST_F(EndToEndBench, ThePortStartsAsAFreshTtyUnlessRawIsAsked) {
  bench_.add_port({.node = "ttyACM0"});
  bench_.add_port({.node = "ttyACM1", .raw = true});
  const Result r =
      bench_.run_program("/bin/sh", {"-c",
                                     "stty -F /dev/ttyACM0 -a | grep -o -- ' -*echo ' | head -n1; "
                                     "stty -F /dev/ttyACM1 -a | grep -o -- ' -*echo ' | head -n1"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out_lines(), ElementsAre(" echo ", " -echo "));
}

TEST_F(EndToEndBench, TheProgramGetsOnlyTheGivenInputAndEnvironment) {
  ::setenv("VEXLOAD_BUNDLE", "/from/the/test/process", 1);
  const Result r = bench_.run_program(
      "/bin/sh", {"-c", "printf '%s|%s|' \"${VEXLOAD_BUNDLE-unset}\" \"$GREETING\"; pwd; cat"},
      Input{.stdin_text = "from stdin\n", .env = {{"GREETING", "hi"}}, .cwd = "/"});
  ::unsetenv("VEXLOAD_BUNDLE");
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "unset|hi|/\nfrom stdin\n");
}

TEST_F(EndToEndBench, RunsOfTheBinaryGetTheSysfsTreeAfterTheirArguments) {
  Bench echo{"/bin/echo", kSourceDir};
  echo.set_sysfs("/tmp/captured tree");
  EXPECT_EQ(echo.run({"--set-time"}).out, "--set-time --sysfs /tmp/captured tree\n");
  EXPECT_EQ(echo.run_program("/bin/echo", {"--set-time"}).out, "--set-time\n");
}

TEST_F(EndToEndBench, ReportsHowTheProgramEnded) {
  struct Case {
    const char* script;
    int status;
    int signal;
    bool killed_at_limit;
    std::chrono::milliseconds limit = Input().limit;
  };
  const Case cases[] = {
      {"exit 3", 3, 0, false},
      {"kill -TERM $$", -1, 15, false},
      {"exec sleep 30", -1, 9, true, std::chrono::milliseconds(300)},
      // Exited, but what it left behind holds its output open until the limit.
      {"sleep 30 & exit 4", 4, 0, true, std::chrono::milliseconds(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Result r = bench_.run_program("/bin/sh", {"-c", c.script}, Input{.limit = c.limit});
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.killed_at_limit, c.killed_at_limit);
  }
}

}  // namespace
}  // namespace vexload
