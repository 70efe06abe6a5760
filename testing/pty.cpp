/*
 * Implements the board's side of a serial port as a pseudo-terminal master. The constructor makes
 * the slave raw and records its path and device number. send and receive move bytes through the
 * non-blocking master with poll, while slave_termios, baud and hang_up_on_close read or change the
 * slave's attributes through the master. After watch_flushes, input_flushed reads packet-mode
 * status bytes, and unplug (also run by the destructor and by move assignment) closes the master
 * so the program sees the port vanish.
 */
#include "testing/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace vexload::testing {
namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

PtyPort::PtyPort() {
  // O_NONBLOCK lets send and receive poll instead of blocking; O_NOCTTY keeps the test process
  // from taking the terminal as its controlling terminal.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
    // errno is saved before close, which may change it, so fail reports the call that went wrong.
    const int code = errno;
    ::close(master_);
    errno = code;
    fail("preparing the pseudo-terminal");
  }
  slave_path_ = name;
  // Open the slave once to make it raw; the attributes stay with the pair
  // while the master lives, across every later open of the slave.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) fail("opening the pseudo-terminal's slave");
  ::termios attributes{};
  struct ::stat status{};
  // cfmakeraw returns void, so the comma expression folds it into the chain; fstat runs last to
  // get the slave's device number before the slave is closed.
  const bool ok = ::tcgetattr(slave, &attributes) == 0 && (::cfmakeraw(&attributes), true) &&
                  ::tcsetattr(slave, TCSANOW, &attributes) == 0 && ::fstat(slave, &status) == 0;
  const int code = errno;
  ::close(slave);
  if (!ok) {
    ::close(master_);
    errno = code;
    fail("setting up the pseudo-terminal's slave");
  }
  rdev_ = status.st_rdev;
}

PtyPort::~PtyPort() { unplug(); }

// The moved-from port is left with -1, so its destructor closes nothing.
PtyPort::PtyPort(PtyPort&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      slave_path_(std::move(other.slave_path_)),
      rdev_(other.rdev_) {}

PtyPort& PtyPort::operator=(PtyPort&& other) noexcept {
  if (this != &other) {
    unplug();
    master_ = std::exchange(other.master_, -1);
    slave_path_ = std::move(other.slave_path_);
    rdev_ = other.rdev_;
  }
  return *this;
}

// An existing entry is removed first because create_symlink fails when the path exists; a failed
// removal is ignored, and create_symlink then throws.
std::filesystem::path PtyPort::link(const std::filesystem::path& dir, std::string_view name) const {
  const auto path = dir / name;
  std::filesystem::create_directories(path.parent_path());
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::filesystem::create_symlink(slave_path_, path);
  return path;
}

void PtyPort::send(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t count = ::write(master_, bytes.data(), bytes.size());
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    // The master is non-blocking, so a full buffer gives EAGAIN; poll then waits up to a second
    // for room before giving up.
    if (count < 0 && errno == EAGAIN) {
      ::pollfd request{master_, POLLOUT, 0};
      if (::poll(&request, 1, 1000) <= 0) fail("sending on the pseudo-terminal: it stays full");
      continue;
    }
    fail("sending on the pseudo-terminal");
  }
}

std::string PtyPort::receive(std::chrono::milliseconds timeout) const {
  std::string received;
  int wait = static_cast<int>(timeout.count());
  for (;;) {
    ::pollfd request{master_, POLLIN, 0};
    if (::poll(&request, 1, wait) <= 0 || (request.revents & POLLIN) == 0) return received;
    char buffer[4096];
    const ssize_t count = ::read(master_, buffer, sizeof buffer);
    // EIO: the program closed its side; what it wrote before is already taken.
    if (count <= 0) return received;
    received.append(buffer, static_cast<std::size_t>(count));
    // Only the first poll waits the full timeout; after bytes arrive the loop drains what is
    // already queued and returns at the first empty poll.
    wait = 0;
  }
}

bool PtyPort::slave_open() const {
  if (master_ < 0) return false;
  ::pollfd request{master_, 0, 0};
  ::poll(&request, 1, 0);
  return (request.revents & POLLHUP) == 0;
}

::termios PtyPort::slave_termios() const {
  ::termios attributes{};
  // On a master, tcgetattr reports the slave's attributes.
  if (::tcgetattr(master_, &attributes) != 0) fail("tcgetattr on the pseudo-terminal's master");
  return attributes;
}

unsigned PtyPort::baud() const {
  const auto attributes = slave_termios();
  switch (::cfgetospeed(&attributes)) {
    case B0:
      return 0;
    case B300:
      return 300;
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    default:
      throw std::runtime_error("the pseudo-terminal's slave has an unusual speed");
  }
}

void PtyPort::hang_up_on_close(bool on) const {
  ::termios attributes = slave_termios();
  if (on) {
    attributes.c_cflag |= HUPCL;
  } else {
    attributes.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  }
  // On a master, tcsetattr sets the slave's attributes.
  if (::tcsetattr(master_, TCSANOW, &attributes) != 0) fail("tcsetattr on the pseudo-terminal's master");
}

void PtyPort::watch_flushes() const {
  int on = 1;
  if (::ioctl(master_, TIOCPKT, &on) != 0) fail("ioctl(TIOCPKT) on the pseudo-terminal's master");
}

bool PtyPort::input_flushed() const {
  bool flushed = false;
  for (;;) {
    ::pollfd request{master_, POLLIN | POLLPRI, 0};
    if (::poll(&request, 1, 0) <= 0 || (request.revents & (POLLIN | POLLPRI)) == 0) return flushed;
    // In packet mode each read starts with a status byte: 0 before the
    // program's bytes, or the changes of the line on their own.
    char buffer[4096];
    const ssize_t count = ::read(master_, buffer, sizeof buffer);
    if (count <= 0) return flushed;
    // Every queued packet is read; one carrying TIOCPKT_FLUSHREAD sets the result, and data
    // packets are read only to drain them.
    if ((buffer[0] & TIOCPKT_FLUSHREAD) != 0) flushed = true;
  }
}

void PtyPort::unplug() noexcept {
  // exchange sets master_ to -1 as it closes, so a second unplug, or the destructor after it,
  // closes nothing twice.
  if (master_ >= 0) ::close(std::exchange(master_, -1));
}

}  // namespace vexload::testing
