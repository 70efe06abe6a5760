/*
 * Wraps a raw descriptor in a move-only owner that closes it in its destructor, and adds
 * whole-buffer reads and writes over read(2), write(2) and fsync(2). Each loop retries on EINTR
 * and turns any other failure into an Error from errno with no context, so the caller names what
 * it was doing. A move hands the number over and leaves -1 behind, so exactly one owner closes it.
 */
#include "sys/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

namespace vexload::sys {

namespace {

// One read(2) asks for at most this much.
constexpr std::size_t kFileChunk = std::size_t{64} * 1024;

}  // namespace

std::expected<Fd, Error> Fd::open(const std::filesystem::path& path, int flags, ::mode_t mode) {
  // c_str() would stop at an embedded NUL and open a shorter, different path.
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(other("path contains a NUL byte", Category::InvalidInput));
  }
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_error(""));
  return Fd(fd);
}

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check, a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() { close(); }

void Fd::close() noexcept {
  // -1 is stored before close(2) runs, so a destructor after an explicit close does nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<std::string, Error> Fd::read_to_end(std::size_t limit, std::size_t expected_size) {
  std::string content;
  // One byte more than the size, for the read that sees the end.
  if (expected_size != 0 && expected_size < limit) content.reserve(expected_size + 1);
  char buffer[kFileChunk];
  for (;;) {
    // Never more than one byte past the limit: that byte is the proof.
    const std::size_t room = limit - content.size();
    // Example: with a limit of 100 and nothing read yet, 101 bytes are asked for. A 100-byte file
    // then ends with a 1-byte request that returns 0, while a 101st byte fails the check below.
    const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
    const ssize_t count = ::read(fd_, buffer, want);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(last_error(""));
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
    if (content.size() > limit) {
      return std::unexpected(other(fmt::format("longer than {} bytes", limit), Category::InvalidInput));
    }
  }
}

std::expected<void, Error> Fd::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(last_error(""));
    // A write that takes nothing will take nothing the next time either.
    if (count == 0) {
      return std::unexpected(
          other(fmt::format("wrote {} of {} bytes, then no more were taken", done, bytes.size())));
    }
    done += static_cast<std::size_t>(count);
  }
  return {};
}

std::expected<void, Error> Fd::write_all(std::string_view text) {
  return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<void, Error> Fd::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(last_error(""));
  return {};
}

}  // namespace vexload::sys
