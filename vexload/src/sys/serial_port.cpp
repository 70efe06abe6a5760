/*
 * Wraps a non-blocking serial descriptor in the terminal setup a board needs and in bounded reads
 * and writes. open_serial opens the node without waiting and logs its settings. The two setters
 * each read the current attributes through termios(), make them raw, give both directions one
 * speed, apply them at once and log the result through trace_settings. read_available and
 * write_all pass the descriptor to free helpers that do all waiting with poll and treat EINTR and
 * EAGAIN as "nothing yet" or as a retry. describe builds the log's one-line view of the
 * attributes, and poll_millis fits durations into poll's range.
 */
#include "sys/serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include <fmt/format.h>

#include "sys/trace.hpp"
#include "util/try.hpp"

namespace vexload::sys {
namespace {

// Applies `speed` to both directions of `attributes`.
std::expected<void, Error> set_speed(::termios& attributes, speed_t speed) {
  // Input and output get the same speed; the error's context names cfsetspeed whichever of the two
  // calls failed.
  if (::cfsetispeed(&attributes, speed) != 0 || ::cfsetospeed(&attributes, speed) != 0) {
    return std::unexpected(last_error("cfsetspeed"));
  }
  return {};
}

// Errors of poll, read and write pass through as the system gave them, without
// a context: the caller knows which port it was reading or writing.
std::expected<Received, Error> read_available_on(int fd, std::chrono::nanoseconds timeout) {
  ::pollfd request{fd, POLLIN, 0};
  // poll_millis turns a zero or negative timeout into 0, so poll then only checks readiness and
  // returns at once.
  const int ready = ::poll(&request, 1, poll_millis(timeout));
  if (ready < 0) {
    // A signal during the wait counts as no data, so the caller's loop decides whether to wait
    // again instead of failing.
    if (errno == EINTR) return Nothing{};
    return std::unexpected(last_error(""));
  }
  if (ready == 0) return Nothing{};
  // Readable, hung up or in error: read(2) tells which, and never blocks here.
  Bytes buffer(kReadChunk, 0);
  const ssize_t count = ::read(fd, buffer.data(), buffer.size());
  if (count > 0) {
    buffer.resize(static_cast<std::size_t>(count));
    return buffer;
  }
  // Only end of file gives a zero count; it is kept apart from Nothing so a caller can stop
  // waiting on a port that is gone.
  if (count == 0) return EndOfFile{};
  const int code = errno;
  // The descriptor is non-blocking, so a read that finds nothing after all fails with EAGAIN;
  // that, like an interrupted read, is reported as no data rather than as an error.
  if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR) return Nothing{};
  return std::unexpected(os_error(code, ""));
}

std::expected<void, Error> write_all_on(int fd, std::span<const std::uint8_t> bytes,
                                        std::chrono::steady_clock::time_point deadline) {
  // Bytes already accepted; each write resumes at this offset, so a partial write is never sent
  // twice.
  std::size_t written = 0;
  while (written < bytes.size()) {
    // Recomputed on every pass, so retries after EINTR, a timed-out poll or a partial write all
    // share the one deadline: with 100 ms left and 60 ms spent in poll, the next poll waits at
    // most 40 ms.
    const auto left = deadline - std::chrono::steady_clock::now();
    // Checked before every poll, the first included, so a deadline already past fails before
    // anything is written, and the message says how far it got, such as "wrote 512 of 1024 bytes".
    if (left <= std::chrono::steady_clock::duration::zero()) {
      return std::unexpected(
          other(fmt::format("wrote {} of {} bytes before the deadline", written, bytes.size()),
                Category::TimedOut));
    }
    ::pollfd request{fd, POLLOUT, 0};
    const int ready = ::poll(&request, 1, poll_millis(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error(""));
    }
    // The poll timed out; looping back lets the deadline check at the top end the write.
    if (ready == 0) continue;
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
      continue;
    }
    // A write that takes nothing makes no progress; the loop polls again, still bounded by the
    // deadline.
    if (count == 0) continue;
    const int code = errno;
    if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR) continue;
    return std::unexpected(os_error(code, ""));
  }
  return {};
}

}  // namespace

// Durations are truncated, not rounded: 1.9 ms gives 1 and 999 µs gives 0, which makes poll return
// at once; the clamp keeps long durations from overflowing poll's int.
int poll_millis(std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) return 0;
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(millis, INT_MAX));
}

std::expected<SerialPort, Error> SerialPort::open_serial(const std::filesystem::path& path) {
  // c_str() would end the path at an embedded NUL and open a different node, so such a path is
  // refused before open.
  if (path.native().find('\0') != std::filesystem::path::string_type::npos) {
    return std::unexpected(other("path contains a NUL byte", Category::InvalidInput));
  }
  // O_NONBLOCK also makes every later read and write return at once, which is why each wait in
  // this file is a poll; O_CLOEXEC keeps the descriptor out of programs this process starts.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // The error is built once so that the logged message and the returned one match.
    auto error = last_error(fmt::format("opening {}", path.string()));
    trace::say("port {}: not opened: {}", path.string(), error.message());
    return std::unexpected(std::move(error));
  }
  // From here the descriptor is held by the port object, and the first log line shows the settings
  // the device already had.
  SerialPort port(fd, path);
  port.trace_settings("opened");
  return port;
}

std::expected<::termios, Error> SerialPort::termios() const {
  ::termios attributes{};
  if (::tcgetattr(get(), &attributes) != 0) return std::unexpected(last_error("tcgetattr"));
  return attributes;
}

std::expected<void, Error> SerialPort::set_raw_115200_dtr_rts() {
  // Starts from the current attributes, so fields that cfmakeraw and the flags below do not touch
  // keep their values.
  VEXLOAD_TRY(::termios attributes, termios());
  ::cfmakeraw(&attributes);
  // CREAD turns the receiver on and CLOCAL ignores modem control lines, so reads do not depend on
  // carrier.
  attributes.c_cflag |= CS8 | CREAD | CLOCAL;
  VEXLOAD_TRY_VOID(set_speed(attributes, B115200));
  // TCSANOW applies the change at once, without waiting for queued output to drain.
  if (::tcsetattr(get(), TCSANOW, &attributes) != 0) return std::unexpected(last_error("tcsetattr"));
  int lines = TIOCM_DTR | TIOCM_RTS;
  // A pseudo-terminal has no modem lines and says ENOTTY; there is nothing to raise.
  if (::ioctl(get(), TIOCMBIS, &lines) != 0 && errno != ENOTTY) {
    return std::unexpected(last_error("ioctl(TIOCMBIS, DTR|RTS)"));
  }
  trace_settings("set raw, DTR and RTS raised");
  return {};
}

std::expected<void, Error> SerialPort::set_baud_1200() {
  VEXLOAD_TRY(::termios attributes, termios());
  ::cfmakeraw(&attributes);
  VEXLOAD_TRY_VOID(set_speed(attributes, B1200));
  if (::tcsetattr(get(), TCSANOW, &attributes) != 0) return std::unexpected(last_error("tcsetattr"));
  trace_settings("set to 1200 baud");
  return {};
}

std::expected<void, Error> SerialPort::clear_dtr() {
  // TIOCMBIC drops only DTR; RTS stays as it was.
  int lines = TIOCM_DTR;
  // A pseudo-terminal says ENOTTY, as when DTR is raised.
  if (::ioctl(get(), TIOCMBIC, &lines) != 0 && errno != ENOTTY) {
    return std::unexpected(last_error("ioctl(TIOCMBIC, DTR)"));
  }
  trace::say("port {}: DTR dropped", path_.string());
  return {};
}

std::expected<Received, Error> SerialPort::read_available(std::chrono::nanoseconds timeout) {
  return read_available_on(get(), timeout);
}

std::expected<void, Error> SerialPort::write_all(std::span<const std::uint8_t> bytes,
                                                 std::chrono::steady_clock::time_point deadline) {
  return write_all_on(get(), bytes, deadline);
}

std::expected<dev_t, Error> SerialPort::rdev() const {
  struct ::stat status{};
  // fstat of the open descriptor reports the node actually opened, even if the path has since come
  // to name another.
  if (::fstat(get(), &status) != 0) return std::unexpected(last_error("fstat"));
  return status.st_rdev;
}

void SerialPort::trace_settings(std::string_view what) const {
  // Returns before tcgetattr, so a run without a log makes no extra system call.
  if (!trace::on()) return;
  const auto attributes = termios();
  // A descriptor whose attributes cannot be read, such as a pipe in tests, logs the error's
  // message in place of the settings.
  trace::say("port {}: {}: {}", path_.string(), what,
             attributes ? describe(*attributes) : attributes.error().message());
}

std::string describe(const ::termios& attributes) {
  const auto flag = [&](tcflag_t bit) { return (attributes.c_cflag & bit) != 0 ? "on" : "off"; };
  // Only the output speed is shown; both setters give the two directions the same speed.
  const speed_t speed = ::cfgetospeed(&attributes);
  std::string baud;
  switch (speed) {
    case B0:
      baud = "0 baud";
      break;
    case B1200:
      baud = "1200 baud";
      break;
    case B9600:
      baud = "9600 baud";
      break;
    case B19200:
      baud = "19200 baud";
      break;
    case B38400:
      baud = "38400 baud";
      break;
    case B57600:
      baud = "57600 baud";
      break;
    case B115200:
      baud = "115200 baud";
      break;
    case B230400:
      baud = "230400 baud";
      break;
    default:
      // A speed not listed shows as its raw speed_t code in octal with a leading 0, as {:#o}
      // formats it.
      baud = fmt::format("speed code {:#o}", speed);
  }
  // Any character size other than CS8, CS7 or CS6 is shown as 5 bits, the one value left in CSIZE.
  const unsigned bits = (attributes.c_cflag & CSIZE) == CS8   ? 8
                        : (attributes.c_cflag & CSIZE) == CS7 ? 7
                        : (attributes.c_cflag & CSIZE) == CS6 ? 6
                                                              : 5;
  // Raw here means canonical input, echo and signal characters are all off, the three that
  // cfmakeraw clears.
  const bool raw = (attributes.c_lflag & (ICANON | ECHO | ISIG)) == 0;
  return fmt::format("{}, {} bits, {}, CLOCAL {}, HUPCL {}, CRTSCTS {}", baud, bits, raw ? "raw" : "cooked",
                     flag(CLOCAL), flag(HUPCL), flag(CRTSCTS));
}

}  // namespace vexload::sys
