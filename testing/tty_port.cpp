/*
 * Opens a tty as a raw, non-blocking 115200-baud port and moves bytes through it with poll.
 * write_all keeps writing until every byte is out or the deadline passes. read_available waits
 * once, up to a timeout, and returns one chunk, nothing, or end of file. TtyPort owns its
 * descriptor and closes it on destruction or move-assignment.
 */
#include "testing/tty_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fmt/format.h>

namespace vexload::testing {

namespace {

constexpr std::size_t kReadChunk = 4096;

// duration_cast truncates (1.5 ms gives 1), and the clamp fits poll's int: a negative timeout
// becomes 0, which returns at once.
int poll_millis(std::chrono::nanoseconds timeout) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(ms, 0, INT_MAX));
}

// Both codes mean try again, not failure.
bool transient(int code) { return code == EINTR || code == EAGAIN; }

}  // namespace

std::expected<TtyPort, sys::Error> TtyPort::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sys::last_error(fmt::format("opening {}", path.string())));
  // Wrapping the descriptor before the termios calls means each early return closes it through the
  // destructor.
  TtyPort port(fd);
  ::termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return std::unexpected(sys::last_error("tcgetattr"));
  ::cfmakeraw(&tio);
  // CLOCAL ignores modem control lines and CREAD turns the receiver on; cfmakeraw sets neither.
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0) {
    return std::unexpected(sys::last_error("cfsetspeed"));
  }
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return std::unexpected(sys::last_error("tcsetattr"));
  return port;
}

TtyPort& TtyPort::operator=(TtyPort&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TtyPort::~TtyPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, sys::Error> TtyPort::discard_input() { return envelope::discard_tty_input(fd_); }

std::expected<void, sys::Error> TtyPort::write_all(std::span<const std::uint8_t> bytes,
                                                   envelope::Clock::time_point deadline) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const auto left = std::max(deadline - envelope::Clock::now(), envelope::Clock::duration::zero());
    // Once the deadline has passed, the error reports how far it got, for example "wrote 10 of 17
    // bytes before the deadline".
    if (left == envelope::Clock::duration::zero()) {
      return std::unexpected(
          sys::other(fmt::format("wrote {} of {} bytes before the deadline", written, bytes.size()),
                     sys::Category::TimedOut));
    }
    ::pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, poll_millis(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys::last_error("poll"));
    }
    // A poll timeout loops back, and the deadline check above turns it into the timeout error.
    if (ready == 0) continue;
    const auto n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && !transient(errno)) {
      return std::unexpected(sys::last_error("write"));
    }
  }
  return {};
}

std::expected<envelope::Received, sys::Error> TtyPort::read_available(std::chrono::nanoseconds timeout) {
  ::pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, poll_millis(timeout));
  if (ready < 0) {
    if (errno == EINTR) return envelope::Nothing{};
    return std::unexpected(sys::last_error("poll"));
  }
  if (ready == 0) return envelope::Nothing{};
  // A single read of at most 4096 bytes; anything beyond that waits for the next call.
  envelope::Bytes buffer(kReadChunk, 0);
  const auto n = ::read(fd_, buffer.data(), buffer.size());
  if (n > 0) {
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }
  // A read of zero bytes is reported as end of file, distinct from Nothing.
  if (n == 0) return envelope::EndOfFile{};
  if (transient(errno)) return envelope::Nothing{};
  return std::unexpected(sys::last_error("read"));
}

}  // namespace vexload::testing
