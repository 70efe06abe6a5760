// The end-to-end bench itself: a program run in a private mount namespace
// with a /dev of its own, its ports, input, environment and end. These need
// root; without it they are skipped.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/e2e/bench.hpp"
#include "testing/temp_dir.hpp"

namespace vexload {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testing::TempDir;
using testing::e2e::Bench;
using testing::e2e::BoardPort;
using testing::e2e::Input;
using testing::e2e::PeerPort;
using testing::e2e::Result;
using testing::e2e::Sample;
using testing::e2e::Terminal;

// The source tree comes from the VEXLOAD_SOURCE_DIR macro and is handed to every Bench built here.
const fs::path kSourceDir = VEXLOAD_SOURCE_DIR;

// An unopenable path gives an empty string, because reading a stream that failed to open ends at
// once.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A sorted set, so two listings compare equal whatever order the directory yields;
// directory_iterator throws if `dir` cannot be read.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

class EndToEnd : public ::testing::Test {
 protected:
  // Skips each test where the bench cannot run, which per the file header means without root.
  void SetUp() override { VEXLOAD_SKIP_WITHOUT_BENCH(); }

  // Each test gets its own Bench for the VEXLOAD_BINARY program and the source tree.
  Bench bench_{VEXLOAD_BINARY, kSourceDir};
};

class EndToEndBench : public EndToEnd {};

TEST_F(EndToEndBench, PortsAppearInsideTheNamespaceOnly) {
  const std::string debug_id = "usb-Orvel_Demo_E2E0000000000001-if00";
  const std::string control_id = "usb-Orvel_Demo_E2E0000000000001-if02";
  bench_.add_port({.node = "ttyACM0", .by_id = debug_id});
  bench_.add_port({.node = "ttyACM1", .by_id = control_id});

  // Host snapshots taken before the run let the checks after it show that the namespace's /dev and
  // mounts never reached the host.
  const std::string mounts_before = read_file("/proc/self/mountinfo");
  const std::set<std::string> dev_before = entries("/dev");

  // The && chain stops at the first failed check, so a nonzero status names the failure: both
  // nodes' type and mode, each by-id link's target, the link resolving to a character device, and
  // /dev/null and a /dev/ptmx symlink.
  const Result r = bench_.run_program(
      "/bin/sh", {"-c",
                  "stat -c '%n %F %a' /dev/ttyACM0 /dev/ttyACM1 && "
                  "readlink /dev/serial/by-id/" +
                      debug_id + " /dev/serial/by-id/" + control_id + " && test -c /dev/serial/by-id/" +
                      control_id + " && test -c /dev/null && test -L /dev/ptmx"});
  EXPECT_EQ(r.status, 0) << r;
  // By-id links sit two levels below /dev, in /dev/serial/by-id, so they point at their nodes as
  // ../../ttyACMn.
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
  // read_available returns whatever has arrived, so the result can hold bytes past the line feed;
  // on Wake::Stop it returns what came so far, possibly with no line feed at all.
  std::string got;
  while (got.find('\n') == std::string::npos) {
    if (port.wait() == PeerPort::Wake::Stop) break;
    got += port.read_available();
  }
  return got;
}

// `heard` is written by the peer callback and read after the run, so both sides hold the mutex.
TEST_F(EndToEndBench, APeerTalksWithTheProgramThroughThePort) {
  std::mutex mutex;
  std::string heard;
  // Raw turns echo off, as the fresh-tty test below shows, so the board's own line is not echoed
  // back and taken for the host's reply.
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

// A peer blocked reading the master must get EIO once the run ends, whether or not the program
// ever opened the slave.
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
    // Each case builds its own Bench, so one case's finished run cannot carry into the next.
    Bench bench{VEXLOAD_BINARY, kSourceDir};
    std::atomic<int> read_error = 0;
    bench.add_port({.node = "ttyACM0", .peer = [&](const PeerPort& port) {
                      char byte = 0;
                      ssize_t n = 0;
                      while ((n = ::read(port.master_fd(), &byte, 1)) > 0) {
                      }
                      // The loop leaves only when read returns 0 or -1; recording 0 for an end of
                      // file means the EIO check rules out a plain end of file.
                      read_error = n < 0 ? errno : 0;
                    }});
    const Result r = bench.run_program("/bin/sh", {"-c", c.script});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(read_error, EIO);
  }
}

// The grep pattern has spaces on both sides, so it matches the bare echo flag and not echoe or
// echok; head keeps the first match.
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
  // Traced: the unset variable prints "unset", GREETING prints "hi", pwd prints "/" from
  // Input.cwd, and cat copies stdin_text.
  EXPECT_EQ(r.out, "unset|hi|/\nfrom stdin\n");
}

// /bin/echo shows its arguments: run appends --sysfs and the tree path as one argument after the
// caller's, while run_program passes exactly what it is given.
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
    // Only the cases that wait out the limit shorten it to 300 ms; the others keep Input's
    // default.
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
    // status is -1 when a signal ended the program; SIGKILL (9) at the limit sets killed_at_limit.
    // In the last case exit status 4 is still reported although the leftover sleep kept output
    // open until the limit.
    const Result r = bench_.run_program("/bin/sh", {"-c", c.script}, Input{.limit = c.limit});
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.killed_at_limit, c.killed_at_limit);
  }
}

// A sample shows what the program holds at the moment it is taken: a
// descriptor it opened and a mount it made since the sample before are in
// the next one, and gone again from the one after it undid them.
TEST_F(EndToEndBench, ASampleShowsTheDescriptorsMountsAndMemoryOfTheProgram) {
  // The mount point lives in a temporary directory; the tmpfs is mounted from inside the program's
  // namespace.
  const TempDir dir;
  const fs::path point = dir.path() / "point";
  fs::create_directory(point);
  std::vector<Sample> samples;
  std::vector<std::string> failures;
  // Each echo is followed by a read, so the program waits while a sample is taken. Between a and b
  // it opens descriptor 7 and mounts; between b and c it undoes both.
  const Result r = bench_.run_program(
      "/bin/sh",
      {"-c", "echo a; read x; exec 7</dev/null; mount -t tmpfs none " + point.string() +
                 "; echo b; read x; exec 7<&-; umount " + point.string() + "; echo c; read x"},
      Input{.person = [&](Terminal& terminal) {
        for (const char* line : {"a\n", "b\n", "c\n"}) {
          // Giving up early leaves fewer than three samples, which the size assertion below
          // catches.
          if (!terminal.wait_for(line, std::chrono::seconds(10))) return;
          auto sample = terminal.sample();
          if (sample) {
            samples.push_back(std::move(*sample));
          } else {
            failures.push_back(sample.error());
          }
          // The sample is taken before the newline releases the read, so it sees the program
          // paused at that step.
          terminal.type("\n");
        }
      }});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(failures, IsEmpty());
  ASSERT_EQ(samples.size(), 3u) << r;
  const auto null_fd = ::testing::Contains("7 -> /dev/null");
  const auto mounted = ::testing::Contains(point.string());
  EXPECT_THAT(samples[0].fds, Not(null_fd)) << samples[0];
  EXPECT_THAT(samples[1].fds, null_fd) << samples[1];
  // Exactly one more descriptor, so nothing besides descriptor 7 stayed open across the step.
  EXPECT_EQ(samples[1].fds.size(), samples[0].fds.size() + 1) << samples[1];
  // After descriptor 7 is closed, the list equals the first sample's, element by element and in
  // order.
  EXPECT_THAT(samples[2].fds, ElementsAreArray(samples[0].fds)) << samples[2];
  EXPECT_THAT(samples[0].mounts, Not(mounted)) << samples[0];
  EXPECT_THAT(samples[1].mounts, mounted) << samples[1];
  EXPECT_THAT(samples[2].mounts, ElementsAreArray(samples[0].mounts)) << samples[2];
  for (const Sample& sample : samples) {
    EXPECT_GT(sample.rss_kib, 0) << sample;
    // Peak is a high-water mark, so it can never fall below the current resident size.
    EXPECT_GE(sample.peak_kib, sample.rss_kib) << sample;
  }
  // The host's own table never saw the mount.
  EXPECT_THAT(read_file("/proc/self/mountinfo"), Not(HasSubstr(point.string())));
}

// Once the program has ended there is nothing to sample.
TEST_F(EndToEndBench, NoSampleOfAProgramThatEnded) {
  // The optional tells whether the person reached the sample call at all; the expected inside
  // holds that call's result or its error.
  std::optional<std::expected<Sample, std::string>> after;
  const Result r =
      bench_.run_program("/bin/sh", {"-c", "echo done"}, Input{.person = [&](Terminal& terminal) {
                           (void)terminal.wait_for("never printed", std::chrono::seconds(5));
                           after = terminal.sample();
                         }});
  EXPECT_EQ(r.status, 0) << r;
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
}

// The person's signal is sent by the time Terminal::signal returns: the end
// of input that follows, when the person is done, reaches a program that
// already has the signal, so it ends by the signal and never reads the end.
TEST_F(EndToEndBench, ASignalComesBeforeWhatThePersonDoesNext) {
  const Result r = bench_.run_program("/bin/sh", {"-c", "echo asking; read answer; echo read to the end"},
                                      Input{.person = [](testing::e2e::Terminal& terminal) {
                                        if (terminal.wait_for("asking\n", std::chrono::seconds(10)))
                                          terminal.signal(SIGTERM);
                                      }});
  // Output ending after "asking" shows that the read never returned to print the last line.
  EXPECT_EQ(r.signal, SIGTERM) << r;
  EXPECT_EQ(r.out, "asking\n") << r;
}

}  // namespace
}  // namespace vexload
