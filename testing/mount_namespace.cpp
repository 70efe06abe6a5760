/*
 * Runs test bodies in a forked child that unshares its mount namespace and makes / private. The
 * child's text comes back through a pipe, and its exit status tells a result from a failure
 * reason. The other helpers check once whether this can work here, look up mount points in
 * /proc/self/mountinfo, and put a tiny tmpfs where a drive would be mounted.
 */
#include "testing/mount_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace vexload::testing {
namespace {

// Writes until all of `text` is out, retrying on EINTR; any other error or a zero count just
// stops, since the pipe is the child's only way to report.
void write_fully(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(count));
  }
}

// In the child: 0 with the body's text, 1 with a reason.
[[noreturn]] void child(int out, const std::function<std::string()>& body) {
  int status = 1;
  std::string text;
  if (::unshare(CLONE_NEWNS) != 0) {
    text = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    text = std::string("making / private: ") + std::strerror(errno);
  } else {
    // Exceptions are caught so that the child always reaches _exit instead of unwinding through
    // the test's stack copied from the parent.
    try {
      text = body();
      status = 0;
    } catch (const std::exception& error) {
      text = std::string("exception: ") + error.what();
    } catch (...) {
      text = "unknown exception";
    }
  }
  write_fully(out, text);
  ::close(out);
  ::_exit(status);
}

}  // namespace

std::string in_private_mount_namespace(const std::function<std::string()>& body) {
  int pipe_fds[2];
  // O_CLOEXEC keeps the write end out of any program the body execs, so the parent's read sees end
  // of file once the child exits.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int code = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    throw std::system_error(code, std::generic_category(), "fork");
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    child(pipe_fds[1], body);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status))
    throw std::runtime_error("the namespace child died of signal " + std::to_string(WTERMSIG(status)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the namespace child failed: " + text);
  return text;
}

std::optional<std::string> mount_namespace_unavailable() {
  // Worked out once per process, since the probe forks a child; later calls reuse the answer.
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (::geteuid() != 0) return "mounting needs root; run the tests as root to cover it";
    try {
      (void)in_private_mount_namespace([] { return std::string(); });
    } catch (const std::exception& error) {
      return std::string("no private mount namespace here (") + error.what() + ")";
    }
    return std::nullopt;
  }();
  return reason;
}

bool is_mounted(const std::string& target) {
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mountinfo, line)) {
    // Fields: id, parent, major:minor, root, mount point, ...
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point;
    if (fields >> id >> parent >> numbers >> root >> point && point == target) return true;
  }
  return false;
}

int SmallTmpfsMounter::mount(const char* source, const char* target, const char*, unsigned long flags) {
  // The asked type and data are dropped: every mount becomes a tmpfs capped at 4 KiB, and the
  // result is 0 or the errno of the failure.
  return ::mount(source, target, "tmpfs", flags, "size=4k") == 0 ? 0 : errno;
}

int SmallTmpfsMounter::umount(const char* target, int flags) {
  return sys::kernel_mounter().umount(target, flags);
}

}  // namespace vexload::testing
