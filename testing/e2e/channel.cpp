/*
 * Frames each message as an 8-byte little-endian length followed by that many bytes, over a
 * connected Unix stream socket pair. send attaches any descriptors to its first sendmsg only and
 * loops until every byte is out. receive reads the length and then the body through receive_exact,
 * which polls against the deadline before each recvmsg and collects descriptors from every chunk
 * it gets. MessageWriter and MessageReader use the same 8-byte encoding for fields inside a body,
 * a text field being its length followed by its characters.
 */
#include "testing/e2e/channel.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "util/try.hpp"

namespace vexload::testing::e2e {

namespace {

constexpr std::size_t kLengthSize = sizeof(std::uint64_t);

// Little-endian: byte i holds bits 8i to 8i+7, so 0x0102 encodes as 02 01 followed by six zero
// bytes.
std::string encode_u64(std::uint64_t value) {
  std::string out(kLengthSize, '\0');
  for (std::size_t i = 0; i < kLengthSize; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::uint64_t decode_u64(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < kLengthSize; ++i) {
    // The cast through unsigned char keeps a byte such as 0xFF from sign-extending into the higher
    // bits; `bytes` must hold at least eight bytes.
    value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  return value;
}

// Waits until `fd` is readable or `deadline` passes.
std::expected<void, sys::Error> wait_readable(int fd, std::optional<Channel::Clock::time_point> deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Channel::Clock::now()).count();
      if (left <= 0)
        return std::unexpected(sys::other("no message within the time allowed", sys::Category::TimedOut));
      // Capped at 60 s so the value fits an int; a longer wait loops and recomputes, so 90 s left
      // waits 60 s, times out, then waits the remaining 30 s.
      timeout = static_cast<int>(std::min<long long>(left, 60'000));
    }
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&entry, 1, timeout);
    // An interrupted poll starts over, recomputing the time left from the deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(sys::last_error("poll"));
    if (ready > 0) return {};
  }
}

}  // namespace

std::expected<std::pair<Channel, Channel>, sys::Error> Channel::pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return std::unexpected(sys::last_error("socketpair"));
  }
  return std::pair<Channel, Channel>{Channel(UniqueFd(fds[0])), Channel(UniqueFd(fds[1]))};
}

std::expected<void, sys::Error> Channel::send(std::string_view bytes, std::span<const int> fds) const {
  if (fds.size() > kMaxPassedFds) return std::unexpected(sys::other("too many descriptors for one message"));
  const std::string whole = encode_u64(bytes.size()) + std::string(bytes);
  std::size_t sent = 0;
  // With no descriptors there is nothing to attach, so no control message is ever built.
  bool fds_sent = fds.empty();
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * kMaxPassedFds)> control{};
  while (sent < whole.size()) {
    iovec io{.iov_base = const_cast<char*>(whole.data() + sent), .iov_len = whole.size() - sent};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    if (!fds_sent) {
      header.msg_control = control.data();
      // Only as much control space as the descriptors actually passed take, not the whole buffer.
      header.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
      cmsghdr* cmsg = CMSG_FIRSTHDR(&header);
      cmsg->cmsg_level = SOL_SOCKET;
      cmsg->cmsg_type = SCM_RIGHTS;
      cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
      std::memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * fds.size());
    }
    // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = ::sendmsg(fd_.get(), &header, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(sys::last_error("sendmsg"));
    sent += static_cast<std::size_t>(n);
    // The descriptors went out with the first successful sendmsg; later partial sends carry only
    // the remaining bytes, so the receiver never gets them twice.
    fds_sent = true;
  }
  return {};
}

std::expected<void, sys::Error> Channel::receive_exact(std::span<char> into, std::vector<UniqueFd>& fds,
                                                       std::optional<Clock::time_point> deadline) const {
  std::size_t got = 0;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * kMaxPassedFds)> control{};
  while (got < into.size()) {
    // Polling first is what makes the deadline apply; recvmsg alone would block.
    VEXLOAD_TRY_VOID(wait_readable(fd_.get(), deadline));
    iovec io{.iov_base = into.data() + got, .iov_len = into.size() - got};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    const ssize_t n = ::recvmsg(fd_.get(), &header, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(sys::last_error("recvmsg"));
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&header); cmsg != nullptr; cmsg = CMSG_NXTHDR(&header, cmsg)) {
      if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
      // The payload length divided by the size of an int: a cmsg_len of CMSG_LEN(8) carries two
      // descriptors.
      const std::size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
        // Descriptors are taken before the end-of-stream check, so any already received are owned
        // by `fds` and closed with it even when this fails.
        fds.emplace_back(fd);
      }
    }
    // Zero bytes from recvmsg means the other end closed.
    if (n == 0) return std::unexpected(sys::other("the other end closed the channel mid-message"));
    got += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<Channel::Message, sys::Error> Channel::receive(
    std::optional<Clock::time_point> deadline) const {
  Message message;
  std::string length(kLengthSize, '\0');
  VEXLOAD_TRY_VOID(receive_exact(length, message.fds, deadline));
  // A decoded length of zero leaves the body empty, and receive_exact then returns at once without
  // reading.
  message.bytes.assign(decode_u64(length), '\0');
  // Descriptors from both reads collect in the same message.fds.
  VEXLOAD_TRY_VOID(receive_exact(message.bytes, message.fds, deadline));
  return message;
}

MessageWriter& MessageWriter::u64(std::uint64_t value) {
  bytes_ += encode_u64(value);
  return *this;
}

MessageWriter& MessageWriter::text(std::string_view value) {
  // "ab" is written as 02 followed by seven zero bytes, then 'a' and 'b'.
  u64(value.size());
  bytes_ += value;
  return *this;
}

std::optional<std::uint64_t> MessageReader::u64() {
  // With fewer than eight bytes left this fails and consumes nothing.
  if (rest_.size() < kLengthSize) return std::nullopt;
  const std::uint64_t value = decode_u64(rest_);
  rest_.remove_prefix(kLengthSize);
  return value;
}

std::optional<std::int64_t> MessageReader::i64() {
  const auto value = u64();
  if (!value) return std::nullopt;
  // The conversion wraps modulo 2^64, so -1, written by MessageWriter::i64 as all ones, reads back
  // as -1.
  return static_cast<std::int64_t>(*value);
}

std::optional<std::string> MessageReader::text() {
  const auto length = u64();
  // A length longer than what remains fails with the length itself already consumed.
  if (!length || *length > rest_.size()) return std::nullopt;
  std::string value(rest_.substr(0, *length));
  rest_.remove_prefix(*length);
  return value;
}

}  // namespace vexload::testing::e2e
