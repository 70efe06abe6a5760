#include "testing/e2e/bench.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "sys/error.hpp"
#include "testing/e2e/channel.hpp"
#include "testing/e2e/private_dev.hpp"
#include "testing/e2e/spawn.hpp"
#include "testing/e2e/unique_fd.hpp"

namespace vexload::testing::e2e {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// How long the helper may take to set the namespace up, and beyond the
// program's own limit to report back.
constexpr std::chrono::seconds kHelperGrace{10};
constexpr int kHungUpRecheckMs = 10;

// What the helper in the namespace reports, as the first field of a message.
enum Report : std::uint64_t {
  kSetupDone = 1,    // the ports' masters are attached
  kSetupFailed = 2,  // text
  kRunDone = 3,      // status, signal, killed, max_rss_kib, out, err
  kRunFailed = 4,    // text
  kStarted = 5,      // the program's process id, once it runs
};

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The mount points of this process's namespace.
std::set<std::string> mount_points() {
  std::set<std::string> points;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime ...": the fifth field is the mount point.
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && fields >> field; ++i) {
    }
    if (!field.empty()) points.insert(field);
  }
  return points;
}

// Closes every descriptor above standard error but `keep`: what a forked
// helper inherited from the test process, such as the master of a board's
// port, would otherwise stay open in it after the test closed its own.
void close_all_but(std::vector<int> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned first = 3;
  for (const int fd : keep) {
    if (fd < 0 || static_cast<unsigned>(fd) < first) continue;
    if (static_cast<unsigned>(fd) > first) ::close_range(first, static_cast<unsigned>(fd) - 1, 0);
    first = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(first, ~0U, 0);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// The helper process: never returns into the test.
[[noreturn]] void helper(const Channel& channel, const std::vector<PortNode>& nodes, const Spawn& spawn,
                         const std::optional<std::filesystem::path>& dev_dir) {
  try {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGPIPE, SIG_IGN);
    auto masters = dev_dir ? enter_bound_dev(*dev_dir, nodes) : enter_private_dev(nodes);
    if (!masters) {
      (void)channel.send(MessageWriter().u64(kSetupFailed).text(masters.error().message()).bytes());
      ::_exit(1);
    }
    std::vector<int> fds;
    for (const UniqueFd& master : *masters) fds.push_back(master.get());
    if (!channel.send(MessageWriter().u64(kSetupDone).bytes(), fds)) ::_exit(1);
    masters->clear();

    // The test starts the peers, then says go.
    if (!channel.receive()) ::_exit(1);
    const std::set<std::string> mounted_before = mount_points();
    Spawn told = spawn;
    told.on_start = [&channel](pid_t pid) {
      (void)channel.send(MessageWriter().u64(kStarted).i64(pid).bytes());
    };
    const auto exit = run_to_end(told);
    std::vector<std::string> left;
    for (const std::string& point : mount_points()) {
      if (!mounted_before.contains(point)) left.push_back(point);
    }
    MessageWriter report;
    if (exit) {
      report.u64(kRunDone)
          .i64(exit->status)
          .i64(exit->signal)
          .u64(exit->killed_at_limit ? 1 : 0)
          .i64(exit->max_rss_kib)
          .text(exit->out)
          .text(exit->err)
          .text(joined(left));
    } else {
      report.u64(kRunFailed).text(exit.error().message());
    }
    ::_exit(channel.send(report.bytes()) ? 0 : 1);
  } catch (...) {
    ::_exit(2);
  }
}

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + ::strsignal(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// Reaps the helper, killing it when it has not finished by itself.
std::string reap(pid_t pid, bool kill_first) {
  if (kill_first) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return sys::last_error("waitpid").message();
  }
  return describe_wait_status(status);
}

// The peers of one run, each on its own thread.
class Peers {
 public:
  explicit Peers(UniqueFd stop_read, UniqueFd stop_write)
      : stop_read_(std::move(stop_read)), stop_write_(std::move(stop_write)) {}
  Peers(const Peers&) = delete;
  Peers& operator=(const Peers&) = delete;
  ~Peers() { stop(); }

  void start(const BoardPort& port, int master) {
    masters_.push_back(master);
    if (!port.peer) return;
    threads_.emplace_back([this, &port, master] {
      try {
        port.peer(PeerPort(port.node, master, stop_read_.get()));
      } catch (const std::exception& error) {
        note_failure("the peer on " + port.node + " threw: " + error.what());
      } catch (...) {
        note_failure("the peer on " + port.node + " threw");
      }
    });
  }

  // Tells every peer the run is over, wakes any blocked in read() on its
  // master and waits for all of them.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    stop_write_.reset();
    for (const int master : masters_) {
      // Opening and closing the slave side, now that the program has closed
      // it, hangs the line up: a read() on the master returns EIO.
      UniqueFd slave(::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    }
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  [[nodiscard]] std::vector<std::string> failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  void note_failure(std::string text) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(text));
  }

  UniqueFd stop_read_;
  UniqueFd stop_write_;
  std::vector<int> masters_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> failures_;
};

// The person's side of the terminal: what the program wrote so far, and the
// pipes into its standard input and to the helper that signals it.
class LiveTerminal final : public Terminal {
 public:
  LiveTerminal(UniqueFd input, UniqueFd output, UniqueFd signals)
      : input_(std::move(input)), output_(std::move(output)), signals_(std::move(signals)) {
    reader_ = std::thread([this] { read_output(); });
  }
  LiveTerminal(const LiveTerminal&) = delete;
  LiveTerminal& operator=(const LiveTerminal&) = delete;
  ~LiveTerminal() override {
    close_input();
    if (reader_.joinable()) reader_.join();
  }

  bool wait_for(std::string_view text, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    const auto found = [&] { return seen_.find(text, consumed_) != std::string::npos; };
    changed_.wait_for(lock, timeout, [&] { return found() || ended_; });
    if (!found()) return false;
    consumed_ = seen_.find(text, consumed_) + text.size();
    return true;
  }

  void type(std::string_view text) override {
    while (!text.empty() && input_.valid()) {
      const ssize_t n = ::write(input_.get(), text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void signal(int signal) override {
    const auto number = static_cast<unsigned char>(signal);
    if (::send(signals_.get(), &number, 1, MSG_NOSIGNAL) != 1) return;
    // The helper answers once it has sent the signal (or closed the
    // output), and closes its end when the run is over.
    unsigned char done = 0;
    while (::read(signals_.get(), &done, 1) < 0 && errno == EINTR) {
    }
  }

  void close_output() override { signal(0); }

  std::expected<Sample, std::string> sample() override {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kHelperGrace, [&] { return pid_.has_value() || over_; });
    if (!pid_) return std::unexpected(std::string("the program never started"));
    const pid_t pid = *pid_;
    lock.unlock();
    return sample_process(pid);
  }

  // The program runs as process `pid`.
  void started(pid_t pid) {
    std::lock_guard lock(mutex_);
    pid_ = pid;
    changed_.notify_all();
  }

  // The run is over, whether or not the program ever started.
  void over() {
    std::lock_guard lock(mutex_);
    over_ = true;
    changed_.notify_all();
  }

  void close_input() { input_.reset(); }

 private:
  void read_output() {
    std::array<char, 4096> buffer{};
    for (;;) {
      const ssize_t n = ::read(output_.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        ended_ = true;
        changed_.notify_all();
        return;
      }
      seen_.append(buffer.data(), static_cast<std::size_t>(n));
      changed_.notify_all();
    }
  }

  UniqueFd input_;
  UniqueFd output_;
  UniqueFd signals_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string seen_;
  std::size_t consumed_ = 0;
  bool ended_ = false;
  std::optional<pid_t> pid_;
  bool over_ = false;
  std::thread reader_;
};

std::expected<std::pair<UniqueFd, UniqueFd>, sys::Error> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(sys::last_error("pipe2"));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::expected<std::pair<UniqueFd, UniqueFd>, sys::Error> make_socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return std::unexpected(sys::last_error("socketpair"));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::optional<std::string> probe() {
  const uid_t euid = ::geteuid();
  if (euid != 0) {
    return "the end-to-end tests need root for a private mount namespace with its own /dev (running as uid " +
           std::to_string(euid) + ")";
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return sys::last_error("pipe2").message();
  const pid_t pid = ::fork();
  if (pid < 0) return sys::last_error("fork").message();
  if (pid == 0) {
    int code = 0;
    if (::unshare(CLONE_NEWNS) != 0) code = errno;
    [[maybe_unused]] const auto ignored = ::write(report[1], &code, sizeof code);
    ::_exit(0);
  }
  ::close(report[1]);
  int code = 0;
  const ssize_t n = ::read(report[0], &code, sizeof code);
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (n != sizeof code) return std::string("the namespace probe ended without an answer");
  if (code != 0) {
    return "the end-to-end tests need root with CAP_SYS_ADMIN for a private mount namespace; " +
           sys::os_error(code, "unshare(CLONE_NEWNS)").message();
  }
  return std::nullopt;
}

}  // namespace

PeerPort::Wake PeerPort::wait() const {
  for (;;) {
    std::array<pollfd, 2> entries{
        {{.fd = stop_, .events = POLLIN, .revents = 0}, {.fd = master_, .events = POLLIN, .revents = 0}}};
    const int ready = ::poll(entries.data(), entries.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Wake::Stop;
    // Bytes first: whatever the program wrote before it ended is read before
    // the stop is seen.
    if ((entries[1].revents & POLLIN) != 0) return Wake::Readable;
    if (entries[0].revents != 0) return Wake::Stop;
    // Hung up: nobody has the port open. Wait a little, then look at both again.
    pollfd stop{.fd = stop_, .events = POLLIN, .revents = 0};
    ::poll(&stop, 1, kHungUpRecheckMs);
  }
}

bool PeerPort::stopping() const {
  pollfd stop{.fd = stop_, .events = POLLIN, .revents = 0};
  return ::poll(&stop, 1, 0) > 0;
}

std::string PeerPort::read_available() const {
  std::string out;
  std::array<char, 4096> buffer{};
  for (;;) {
    pollfd entry{.fd = master_, .events = POLLIN, .revents = 0};
    if (::poll(&entry, 1, 0) <= 0 || (entry.revents & POLLIN) == 0) break;
    const ssize_t n = ::read(master_, buffer.data(), buffer.size());
    if (n <= 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return out;
}

bool PeerPort::write(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd entry{.fd = master_, .events = POLLOUT, .revents = 0};
      ::poll(&entry, 1, kHungUpRecheckMs);
      if (stopping()) return false;
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::vector<std::string> Result::out_lines() const { return split_lines(out); }
std::vector<std::string> Result::err_lines() const { return split_lines(err); }

std::ostream& operator<<(std::ostream& os, const Result& result) {
  if (!result.bench_error.empty()) os << "bench error: " << result.bench_error << "\n";
  os << "status " << result.status;
  if (result.signal != 0) os << ", killed by signal " << result.signal;
  if (result.killed_at_limit) os << ", killed at the time limit";
  return os << "\n--- stdout ---\n" << result.out << "\n--- stderr ---\n" << result.err << "\n--- end ---";
}

Bench::Bench(std::filesystem::path binary, std::filesystem::path cwd)
    : binary_(std::move(binary)), cwd_(std::move(cwd)) {}

std::optional<std::string> Bench::unavailable() {
  static const std::optional<std::string> reason = probe();
  return reason;
}

bool Bench::required() {
  const char* value = std::getenv("VEXLOAD_REQUIRE_BENCH");
  return value != nullptr && *value != '\0';
}

Bench& Bench::add_port(BoardPort port) {
  ports_.push_back(std::move(port));
  return *this;
}

Bench& Bench::set_dev_dir(std::filesystem::path dir) {
  dev_dir_ = std::move(dir);
  return *this;
}

Bench& Bench::set_sysfs(std::filesystem::path dir) {
  sysfs_ = std::move(dir);
  return *this;
}

Result Bench::run(std::vector<std::string> args, const Input& input) const {
  if (sysfs_) {
    args.push_back("--sysfs");
    args.push_back(sysfs_->string());
  }
  return run_program(binary_, std::move(args), input);
}

namespace {

// How the program is started: its arguments, environment, directory and
// standard streams as the test asked.
Spawn spawn_for(const std::filesystem::path& program, std::vector<std::string> args, const Input& input,
                const std::filesystem::path& cwd) {
  Spawn spawn{.program = program,
              .args = std::move(args),
              .env = {},
              .cwd = input.cwd.value_or(cwd),
              .stdin_text = input.stdin_text,
              .limit = input.limit,
              .interrupt_after_lines = input.interrupt_after_lines,
              .err_on_terminal = input.err_on_a_terminal,
              .out_on_terminal = input.out_on_a_terminal,
              .ignored_signals = input.ignored_signals,
              .user = input.user};
  if (!input.env.contains("PATH")) spawn.env.push_back("PATH=" + std::string(kPath));
  for (const auto& [name, value] : input.env) spawn.env.push_back(name + "=" + value);
  return spawn;
}

// The pipes of a person at the program's terminal. In each pair, `first`
// stays with the helper and `second` with the test.
struct PersonPipes {
  std::pair<UniqueFd, UniqueFd> typed;  // what the person types: the helper reads
  std::pair<UniqueFd, UniqueFd> shown;  // what the terminal shows: the helper writes
  // Keys that send a signal: the helper reads each and answers once it is sent.
  std::pair<UniqueFd, UniqueFd> signals;

  static std::expected<PersonPipes, std::string> make() {
    auto a = make_pipe(), b = make_pipe(), c = make_socket_pair();
    if (!a || !b || !c) return std::unexpected(std::string("making the terminal's pipes"));
    return PersonPipes{{std::move(a->first), std::move(a->second)},
                       {std::move(b->second), std::move(b->first)},
                       {std::move(c->first), std::move(c->second)}};
  }

  void drop_test_ends() {
    typed.second.reset();
    shown.second.reset();
    signals.second.reset();
  }

  void drop_helper_ends() {
    typed.first.reset();
    shown.first.reset();
    signals.first.reset();
  }
};

// The forked child: it keeps only its end of the channel and the terminal's
// helper ends (a board's port the test closes must hang up under the
// program), then becomes the helper in the private namespace.
[[noreturn]] void become_helper(Channel test_end, const Channel& helper_end,
                                std::optional<PersonPipes>& person, const std::vector<PortNode>& nodes,
                                const Spawn& spawn, const std::optional<std::filesystem::path>& dev_dir) {
  {
    const Channel drop = std::move(test_end);
  }
  std::vector<int> keep{helper_end.fd()};
  if (person) {
    person->drop_test_ends();
    keep.insert(keep.end(),
                {person->typed.first.get(), person->shown.first.get(), person->signals.first.get()});
  }
  close_all_but(std::move(keep));
  helper(helper_end, nodes, spawn, dev_dir);
}

// The helper's word that the private /dev is ready, with a master for each
// of the `ports`; on anything else the helper is reaped.
std::expected<Channel::Message, std::string> await_setup(const Channel& channel, pid_t pid,
                                                         std::size_t ports) {
  auto setup = channel.receive(Clock::now() + kHelperGrace);
  if (!setup) {
    const std::string how = reap(pid, true);
    return std::unexpected("setting up the private /dev: " + setup.error().message() + " (helper: " + how +
                           ")");
  }
  MessageReader reader(setup->bytes);
  if (reader.u64() != kSetupDone) {
    const auto text = reader.text();
    reap(pid, true);
    return std::unexpected("setting up the private /dev: " + text.value_or("a garbled report"));
  }
  if (setup->fds.size() != ports) {
    reap(pid, true);
    return std::unexpected("the helper sent " + std::to_string(setup->fds.size()) + " port(s) for " +
                           std::to_string(ports));
  }
  return std::move(*setup);
}

// The person at the terminal, on a thread of their own: what the test typed
// up front, then the test's own steps, then the end of input.
std::thread start_person(LiveTerminal& terminal, const Input& input) {
  return std::thread([&terminal, &input] {
    // Typing to a program that has ended is EPIPE here, not the end of the test process.
    sigset_t pipe;
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    terminal.type(input.stdin_text);
    input.person(terminal);
    terminal.close_input();
  });
}

// The program's end as the helper reports it, into `result`.
std::expected<void, std::string> read_report(const Channel::Message& report, Result& result) {
  MessageReader reader(report.bytes);
  const auto kind = reader.u64();
  if (kind == kRunFailed) return std::unexpected(reader.text().value_or("a garbled report"));
  const auto status = reader.i64();
  const auto signal = reader.i64();
  const auto killed = reader.u64();
  const auto max_rss = reader.i64();
  auto out = reader.text();
  auto err = reader.text();
  auto left = reader.text();
  if (kind != kRunDone || !status || !signal || !killed || !max_rss || !out || !err || !left ||
      !reader.done()) {
    return std::unexpected(std::string("a garbled report from the helper"));
  }
  result.status = static_cast<int>(*status);
  result.signal = static_cast<int>(*signal);
  result.killed_at_limit = *killed != 0;
  result.max_rss_kib = static_cast<long>(*max_rss);
  result.out = std::move(*out);
  result.err = std::move(*err);
  result.mounts_left = split_lines(*left);
  return {};
}

}  // namespace

// The run: a helper is forked into a private mount namespace, sets up /dev
// with the boards' ports and reports; the peers start on the ports' masters,
// the program runs, and the helper reports how it ended.
Result Bench::run_program(const std::filesystem::path& program, std::vector<std::string> args,
                          const Input& input) const {
  Result result;
  const auto fail = [&](std::string text) {
    result.bench_error = std::move(text);
    ADD_FAILURE() << "bench: " << result.bench_error;
    return result;
  };

  Spawn spawn = spawn_for(program, std::move(args), input, cwd_);
  std::vector<PortNode> nodes;
  for (const BoardPort& port : ports_)
    nodes.push_back({.node = port.node, .by_id = port.by_id, .raw = port.raw});

  auto channels = Channel::pair();
  if (!channels) return fail(channels.error().message());
  int stop_fds[2];
  if (::pipe2(stop_fds, O_CLOEXEC) != 0) return fail(sys::last_error("pipe2").message());
  Peers peers{UniqueFd(stop_fds[0]), UniqueFd(stop_fds[1])};

  std::optional<PersonPipes> person;
  if (input.person) {
    auto pipes = PersonPipes::make();
    if (!pipes) return fail(pipes.error());
    person = std::move(*pipes);
    spawn.stdin_fd = person->typed.first.get();
    spawn.out_copy_fd = person->shown.first.get();
    spawn.signal_fd = person->signals.first.get();
  }

  const pid_t pid = ::fork();
  if (pid < 0) return fail(sys::last_error("fork").message());
  if (pid == 0) become_helper(std::move(channels->first), channels->second, person, nodes, spawn, dev_dir_);
  {
    const Channel drop = std::move(channels->second);
  }
  std::unique_ptr<LiveTerminal> terminal;
  if (person) {
    person->drop_helper_ends();
    terminal = std::make_unique<LiveTerminal>(
        std::move(person->typed.second), std::move(person->shown.second), std::move(person->signals.second));
  }
  const Channel& channel = channels->first;

  // The masters stay open in `setup` until the run is over.
  auto setup = await_setup(channel, pid, ports_.size());
  if (!setup) return fail(setup.error());
  for (std::size_t i = 0; i < ports_.size(); ++i) peers.start(ports_[i], setup->fds[i].get());
  if (!channel.send("go")) {
    peers.stop();
    return fail("starting the program: " + reap(pid, true));
  }
  std::thread typing;
  if (terminal) typing = start_person(*terminal, input);

  const auto deadline = Clock::now() + input.limit + kHelperGrace;
  auto report = channel.receive(deadline);
  while (report && MessageReader(report->bytes).u64() == kStarted) {
    MessageReader started(report->bytes);
    (void)started.u64();
    if (const auto started_pid = started.i64(); terminal && started_pid)
      terminal->started(static_cast<pid_t>(*started_pid));
    report = channel.receive(deadline);
  }
  if (terminal) terminal->over();
  if (typing.joinable()) typing.join();
  peers.stop();
  const std::string helper_end = reap(pid, !report.has_value());
  for (const std::string& failure : peers.failures()) ADD_FAILURE() << failure;
  if (!report)
    return fail("waiting for the program: " + report.error().message() + " (helper: " + helper_end + ")");
  if (auto read = read_report(*report, result); !read) return fail(read.error());
  return result;
}

}  // namespace vexload::testing::e2e
