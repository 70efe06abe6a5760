#pragma once

#include <sys/types.h>

// The end-to-end bench: runs the built vexload binary (or any program) in a
// private mount namespace with a /dev of its own, where simulated boards show
// up as pseudo-terminal serial ports. The host's /dev, /sys and mount table
// are never touched.
//
//   Bench bench(VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR);
//   bench.add_port({.node = "ttyACM0", .by_id = "usb-Orvel_T114_0123-if02",
//                   .peer = [&](const PeerPort& port) { firmware.serve(port); }});
//   bench.set_sysfs(tree.path());
//   const Result r = bench.run({"--set-time"});
//   EXPECT_EQ(r.status, 0) << r;
//   EXPECT_THAT(r.out_lines(), ElementsAre(...));
//
// Each run forks a helper that enters a new mount namespace, makes every mount
// in it private, mounts a tmpfs on /dev with a fresh devpts instance, creates
// the ports and runs the program there. The ports' master sides come back to
// the test process, where each port's peer runs on a thread of its own while
// the program runs, so a peer may share state with the test and use EXPECT_*.
// The namespace, its mounts and its pseudo-terminals end with the run.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/e2e/sample.hpp"

namespace vexload::testing::e2e {

// What a peer works with: the board's side of one serial port.
class PeerPort {
 public:
  PeerPort(std::string node, int master_fd, int stop_fd)
      : node_(std::move(node)), master_(master_fd), stop_(stop_fd) {}

  // The port's node name, such as "ttyACM0".
  [[nodiscard]] const std::string& node() const { return node_; }
  // The pseudo-terminal master: reads what the host wrote to the port, and
  // what is written here is what the host reads.
  [[nodiscard]] int master_fd() const { return master_; }
  // Readable once the run is over; a peer returns then.
  [[nodiscard]] int stop_fd() const { return stop_; }

  enum class Wake { Readable, Stop };
  // Blocks until the host has written something or the run is over. Bytes
  // come first: a peer that reads whenever woken has read everything the
  // program wrote by the time it sees Stop. While no process has the port
  // open the master reads as hung up; that is waited out here (looking again
  // every 10 ms) rather than reported.
  [[nodiscard]] Wake wait() const;
  // Whether the run is over, without waiting.
  [[nodiscard]] bool stopping() const;
  // What is there to read now, without waiting; empty when nothing is.
  [[nodiscard]] std::string read_available() const;
  // Writes all of `bytes` to the host (the pty buffers what the host has not
  // read yet). False when the port is gone.
  bool write(std::string_view bytes) const;

 private:
  std::string node_;
  int master_;
  int stop_;
};

// A simulated board's side of one port. It runs on its own thread of the test
// process from just before the program starts until it returns; it must
// return once `stop_fd` is readable (PeerPort::wait reports that). A peer
// blocked in read() on the master is woken with EIO when the run ends.
using Peer = std::function<void(const PeerPort&)>;

// One USB serial port of a simulated board, as the program sees it.
struct BoardPort {
  std::string node{};                  // "ttyACM0": appears as /dev/ttyACM0
  std::optional<std::string> by_id{};  // appears as /dev/serial/by-id/<by_id> -> ../../<node>
  Peer peer{};                         // optional
  // A fresh tty line (echo, canonical input) like a newly plugged USB modem,
  // unless this asks for raw mode from the start.
  bool raw = false;
};

// The person at the program's terminal during one run: reads its standard
// output as it comes, types on its standard input and presses Ctrl-C. A
// person runs on a thread of the test process while the program runs;
// standard input closes when the person is done.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Waits until standard output holds `text` beyond what earlier waits
  // consumed; false at the timeout or once the program has ended without it.
  virtual bool wait_for(std::string_view text, std::chrono::milliseconds timeout) = 0;
  // Types `text` on standard input.
  virtual void type(std::string_view text) = 0;
  // Sends the program `signal` (SIGINT is Ctrl-C), and returns once it is
  // sent: what the person does next (typing, or the end of input when the
  // person is done) reaches the program after the signal.
  virtual void signal(int signal) = 0;
  // Stops reading the program's standard output and closes it, as a pager
  // that was quit or `| head` that has its lines does: the program's next
  // write there gets SIGPIPE. What it wrote before is kept. Returns once it
  // is closed.
  virtual void close_output() = 0;
  // What the program holds at this moment: its descriptors, the mounts of
  // its namespace, its memory. Taken while the program waits (for an answer,
  // or for a board to say more), it holds still, and samples taken at the
  // same point of a long run compare. Waits for the program to have started.
  virtual std::expected<Sample, std::string> sample() = 0;
};
using Person = std::function<void(Terminal&)>;

// How one run is started.
struct Input {
  std::string stdin_text{};  // standard input, closed after this text
  // Added to a minimal environment that holds only PATH; nothing of the test
  // process's own environment (VEXLOAD_BUNDLE, say) leaks in.
  std::map<std::string, std::string> env{};
  std::optional<std::filesystem::path> cwd{};  // the bench's directory when absent
  std::chrono::milliseconds limit{20'000};     // the program is killed after this
  // The program is sent SIGINT once its standard output holds this many
  // lines: how a program that runs until interrupted is ended.
  std::optional<std::size_t> interrupt_after_lines{};
  // Someone at the terminal; `stdin_text` is then typed first.
  Person person{};
  // Standard error a pseudo-terminal rather than a pipe (collected in
  // Result::err all the same).
  bool err_on_a_terminal = false;
  // Standard output a pseudo-terminal too (collected in Result::out all the
  // same, line feeds as written).
  bool out_on_a_terminal = false;
  // Signals the program starts with ignored, as a shell's background job
  // starts with SIGINT ignored.
  std::vector<int> ignored_signals{};
  // The program runs as this user instead of root (in the same private
  // namespace): a person at a desktop, without sudo.
  std::optional<uid_t> user{};
};

struct Result {
  int status = -1;  // the exit status; -1 when the program did not exit by itself
  int signal = 0;   // the signal that ended it, or 0
  bool killed_at_limit = false;
  // The most memory the program held resident at once (its VmHWM), in KiB.
  long max_rss_kib = 0;
  // Mount points in the run's namespace once the program ended that were not
  // there when it started: what it left mounted.
  std::vector<std::string> mounts_left;
  std::string out;
  std::string err;
  // Set when the bench itself failed (the run was also reported as a test failure).
  std::string bench_error;

  // Standard output and error split at line feeds; a final unterminated line
  // counts, an empty stream has no lines.
  [[nodiscard]] std::vector<std::string> out_lines() const;
  [[nodiscard]] std::vector<std::string> err_lines() const;

  // Status and both streams, for failure messages: EXPECT_EQ(r.status, 0) << r;
  friend std::ostream& operator<<(std::ostream& os, const Result& result);
};

class Bench {
 public:
  // `binary` is the program run() starts; `cwd` the directory runs start in.
  explicit Bench(std::filesystem::path binary, std::filesystem::path cwd = std::filesystem::current_path());

  // Why end-to-end runs cannot work here (not root, or no private mount
  // namespace to be had), or nothing when they can. Probed once.
  [[nodiscard]] static std::optional<std::string> unavailable();
  // Whether the environment asks for the bench to run (VEXLOAD_REQUIRE_BENCH set and not empty).
  [[nodiscard]] static bool required();

  // A serial port present in every following run.
  Bench& add_port(BoardPort port);
  // Runs see the host directory `dir` as their /dev (see enter_bound_dev),
  // instead of a fresh one, so the test can change it while a run goes on.
  Bench& set_dev_dir(std::filesystem::path dir);
  // Runs of the binary get --sysfs `dir` after their arguments.
  Bench& set_sysfs(std::filesystem::path dir);

  // Runs the binary with `args` and waits for it, its peers included.
  Result run(std::vector<std::string> args, const Input& input = {}) const;
  // The same for any program (by path; no --sysfs is added): to look around
  // the private /dev, for instance.
  Result run_program(const std::filesystem::path& program, std::vector<std::string> args,
                     const Input& input = {}) const;

 private:
  std::filesystem::path binary_;
  std::filesystem::path cwd_;
  std::vector<BoardPort> ports_;
  std::optional<std::filesystem::path> sysfs_;
  std::optional<std::filesystem::path> dev_dir_;
};

}  // namespace vexload::testing::e2e

// Skips the current test, with the reason, where end-to-end runs cannot work;
// fails it instead where VEXLOAD_REQUIRE_BENCH is set (CI, which must not
// pass with the bench quietly skipped).
#define VEXLOAD_SKIP_WITHOUT_BENCH()                                                    \
  do {                                                                                  \
    if (const auto vexload_bench_why = ::vexload::testing::e2e::Bench::unavailable()) { \
      if (::vexload::testing::e2e::Bench::required())                                   \
        GTEST_FAIL() << "VEXLOAD_REQUIRE_BENCH is set, but " << *vexload_bench_why;     \
      GTEST_SKIP() << *vexload_bench_why;                                               \
    }                                                                                   \
  } while (false)
