#include "testing/e2e/spawn.hpp"

#include <grp.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "testing/e2e/unique_fd.hpp"
#include "util/integers.hpp"
#include "util/text.hpp"
#include "util/try.hpp"

namespace vexload::testing::e2e {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, sys::Error> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(sys::last_error("pipe2"));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A pseudo-terminal as a pipe: `read` its master, `write` its slave (the
// program's end). Once the slave's last holder has closed it, reads of the
// master give what is left and then EIO, which ends them like a pipe's end.
std::expected<Pipe, sys::Error> make_terminal() {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) return std::unexpected(sys::last_error("posix_openpt"));
  if (::grantpt(master.get()) != 0) return std::unexpected(sys::last_error("grantpt"));
  if (::unlockpt(master.get()) != 0) return std::unexpected(sys::last_error("unlockpt"));
  std::array<char, 64> name{};
  if (const int code = ::ptsname_r(master.get(), name.data(), name.size()); code != 0)
    return std::unexpected(sys::os_error(code, "ptsname_r"));
  UniqueFd slave(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) return std::unexpected(sys::last_error(std::string("opening ") + name.data()));
  return Pipe{std::move(master), std::move(slave)};
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// In the forked child: becomes the program or reports why not on `report`.
[[noreturn]] void become(const Spawn& spawn, char* const* argv, char* const* envp, int in, int out, int err,
                         int report) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A test that ends it with SIGQUIT wants the signal, not a core file.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // The signals a program may end by start at their defaults, whatever the
  // test process inherited (a test binary run as a background job of a
  // script has SIGINT and SIGQUIT ignored), unless the test asks otherwise.
  for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
  for (const int signal : spawn.ignored_signals) ::signal(signal, SIG_IGN);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int code = 0;
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
    code = errno;
  } else if (::chdir(spawn.cwd.c_str()) != 0) {
    code = errno;
  } else if (spawn.user &&
             (::setgroups(0, nullptr) != 0 || ::setgid(*spawn.user) != 0 || ::setuid(*spawn.user) != 0)) {
    code = errno;
  } else {
    ::execve(spawn.program.c_str(), argv, envp);
    code = errno;
  }
  [[maybe_unused]] const auto ignored = ::write(report, &code, sizeof code);
  ::_exit(127);
}

void read_into(UniqueFd& fd, std::string& into) {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
  if (n > 0) {
    into.append(buffer.data(), static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.reset();
  }
}

// The peak resident memory (VmHWM, KiB) of process `pid` once it runs
// `program`, read from /proc; absent before its exec and after its exit.
// wait4's ru_maxrss cannot stand in: between fork and exec the child holds
// the harness's own pages, and the kernel keeps that peak across the exec.
std::optional<long> peak_memory_kib(pid_t pid, const std::filesystem::path& program) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // The kernel keeps the first 15 bytes of the executable's name.
  const std::string name = program.filename().string().substr(0, 15);
  bool ran = false;
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Name:")) ran = util::text::trim(std::string_view(line).substr(5)) == name;
    if (ran && line.starts_with("VmHWM:")) {
      // "VmHWM:     11520 kB"
      std::string_view value = util::text::trim(std::string_view(line).substr(6));
      if (value.ends_with("kB")) value.remove_suffix(2);
      return util::integers::parse<long>(util::text::trim(value));
    }
  }
  return std::nullopt;
}

// How often the program's peak memory is read while it runs; it is read as
// well whenever it writes, so the last readings come with its last lines.
constexpr int kMemoryReadingMs = 10;

// Copies what the program wrote to the person watching; a person who went
// away is not an error of the run.
void copy_out(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::expected<Exit, sys::Error> run_to_end(const Spawn& spawn) {
  VEXLOAD_TRY(Pipe in, make_pipe());
  VEXLOAD_TRY(Pipe out, spawn.out_on_terminal ? make_terminal() : make_pipe());
  if (spawn.out_on_terminal) {
    termios settings{};
    if (::tcgetattr(out.write.get(), &settings) != 0) return std::unexpected(sys::last_error("tcgetattr"));
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (::tcsetattr(out.write.get(), TCSANOW, &settings) != 0)
      return std::unexpected(sys::last_error("tcsetattr"));
  }
  VEXLOAD_TRY(Pipe err, spawn.err_on_terminal ? make_terminal() : make_pipe());
  VEXLOAD_TRY(Pipe report, make_pipe());

  std::vector<std::string> argv_texts{spawn.program.string()};
  argv_texts.insert(argv_texts.end(), spawn.args.begin(), spawn.args.end());
  std::vector<std::string> env_texts = spawn.env;
  const std::vector<char*> argv = pointers(argv_texts);
  const std::vector<char*> envp = pointers(env_texts);

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(sys::last_error("fork"));
  if (pid == 0) {
    become(spawn, argv.data(), envp.data(), spawn.stdin_fd >= 0 ? spawn.stdin_fd : in.read.get(),
           out.write.get(), err.write.get(), report.write.get());
  }
  in.read.reset();
  out.write.reset();
  err.write.reset();
  report.write.reset();

  int code = 0;
  ssize_t reported = 0;
  do {
    reported = ::read(report.read.get(), &code, sizeof code);
  } while (reported < 0 && errno == EINTR);
  if (reported == sizeof code) {
    int ignored = 0;
    ::waitpid(pid, &ignored, 0);
    return std::unexpected(sys::os_error(code, "starting " + spawn.program.string()));
  }
  if (spawn.on_start) spawn.on_start(pid);

  UniqueFd exited_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!exited_fd.valid()) {
    const sys::Error error = sys::last_error("pidfd_open");
    ::kill(-pid, SIGKILL);
    int ignored = 0;
    ::waitpid(pid, &ignored, 0);
    return std::unexpected(error);
  }

  std::size_t stdin_sent = 0;
  UniqueFd signals(spawn.signal_fd >= 0 ? ::dup(spawn.signal_fd) : -1);
  if (spawn.stdin_text.empty() || spawn.stdin_fd >= 0) {
    in.write.reset();
  } else {
    ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
  }

  Exit result;
  const auto deadline = Clock::now() + spawn.limit;
  bool exited = false;
  bool interrupted = false;
  while (!exited || out.read.valid() || err.read.valid()) {
    // Once killed, whatever the group left in the pipes is not waited for.
    if (exited && result.killed_at_limit) break;
    std::array<pollfd, 5> entries{};
    std::size_t count = 0;
    const auto add = [&](int fd, short events) {
      entries[count++] = pollfd{.fd = fd, .events = events, .revents = 0};
    };
    add(out.read.get(), POLLIN);
    add(err.read.get(), POLLIN);
    add(in.write.get(), POLLOUT);
    add(exited_fd.get(), POLLIN);
    add(exited ? -1 : signals.get(), POLLIN);
    int timeout = -1;
    if (!result.killed_at_limit) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    if (!exited) timeout = timeout < 0 ? kMemoryReadingMs : std::min(timeout, kMemoryReadingMs);
    const int ready = ::poll(entries.data(), count, timeout);
    if (!exited) {
      if (const auto peak = peak_memory_kib(pid, spawn.program))
        result.max_rss_kib = std::max(result.max_rss_kib, *peak);
    }
    if (ready < 0 && errno != EINTR) {
      const sys::Error error = sys::last_error("poll");
      ::kill(-pid, SIGKILL);
      int ignored = 0;
      ::waitpid(pid, &ignored, 0);
      return std::unexpected(error);
    }
    // The group is killed at the limit even when the program has exited and
    // something it left behind still holds its output open.
    if (!result.killed_at_limit && Clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      result.killed_at_limit = true;
      continue;
    }
    if (ready <= 0) continue;
    if (entries[0].revents != 0) {
      const std::size_t before = result.out.size();
      read_into(out.read, result.out);
      if (spawn.out_copy_fd >= 0) copy_out(spawn.out_copy_fd, std::string_view(result.out).substr(before));
      if (!interrupted && spawn.interrupt_after_lines && !exited &&
          static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), '\n')) >=
              *spawn.interrupt_after_lines) {
        ::kill(pid, SIGINT);
        interrupted = true;
      }
    }
    if (entries[1].revents != 0) read_into(err.read, result.err);
    if (entries[2].revents != 0) {
      const std::string_view rest = std::string_view(spawn.stdin_text).substr(stdin_sent);
      const ssize_t n = ::write(in.write.get(), rest.data(), rest.size());
      if (n > 0) stdin_sent += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || stdin_sent == spawn.stdin_text.size())
        in.write.reset();
    }
    if (entries[4].revents != 0) {
      unsigned char number = 0;
      const ssize_t n = ::read(signals.get(), &number, 1);
      if (n == 1 && number == 0) {
        out.read.reset();
      } else if (n == 1 && !exited) {
        ::kill(pid, number);
      }
      // Done: the person goes on only now.
      if (n == 1) {
        [[maybe_unused]] const auto answered = ::send(signals.get(), &number, 1, MSG_NOSIGNAL);
      }
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) signals.reset();
    }
    if (!exited && entries[3].revents != 0) {
      exited = true;
      exited_fd.reset();
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(sys::last_error("waitpid"));
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace vexload::testing::e2e
