/*
 * Tests SerialPort against a pseudo-terminal that plays the board. It covers opening through a
 * link, raw setup at 115200 baud, the 1200-baud touch, dropping DTR, chunked reads and
 * deadline-bound writes. The fixture opens and configures the port in SetUp, so each TEST_F starts
 * at 115200 with the board's end open. PollMillis checks the conversion of a timeout into poll's
 * millisecond argument.
 */
#include "sys/serial_port.hpp"

#include <fcntl.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "testing/pty.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::sys {
namespace {

using namespace std::chrono_literals;
using testing::PtyPort;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// A board on a pseudo-terminal and the program's port on it, opened the way the
// program opens a board's port: through a link in a device-node directory.
class SerialPort : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sys::SerialPort::open_serial(board.link(dev.path(), "ttyACM0"));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    port.emplace(std::move(*opened));
    ASSERT_TRUE(port->set_raw_115200_dtr_rts().has_value());
  }

  // Everything the board sent, read until `wanted` bytes came or the board went quiet.
  std::string read_from_board(std::size_t wanted) {
    std::string got;
    while (got.size() < wanted) {
      auto received = port->read_available(2s);
      // Stops on an error, on Nothing after the 2 s wait, or on EndOfFile, so a short result means
      // the board sent less than wanted.
      if (!received.has_value() || !std::holds_alternative<Bytes>(*received)) break;
      got += as_text(std::get<Bytes>(*received));
    }
    return got;
  }

  testing::TempDir dev;
  PtyPort board;
  // An optional, so a test can move the port out or reset it to see when the descriptor closes.
  std::optional<sys::SerialPort> port;
};

TEST(FdOpen, Failures) {
  testing::TempDir dir;
  const auto missing = dir.path() / "ttyACM9";
  auto opened = sys::SerialPort::open_serial(missing);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().category, Category::NotFound);
  EXPECT_TRUE(opened.error().message().starts_with("opening " + missing.string() + ": "));
  EXPECT_TRUE(opened.error().message().ends_with(" (os error 2)"));

  // Thirteen bytes with a NUL inside: refused as InvalidInput before the path is used.
  auto nul = sys::SerialPort::open_serial(std::string("/dev/tty\0ACM0", 13));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().category, Category::InvalidInput);
  EXPECT_EQ(nul.error().message(), "path contains a NUL byte");
}

TEST(FdConfigure, NotATerminalNamesTheCall) {
  testing::TempDir dir;
  // A regular file opens fine, so the failure comes from configuring it. Both setters first read
  // the terminal attributes and name that call in the message.
  auto file = sys::SerialPort::open_serial(dir.write("plain", ""));
  ASSERT_TRUE(file.has_value());
  for (auto configure : {&sys::SerialPort::set_raw_115200_dtr_rts, &sys::SerialPort::set_baud_1200}) {
    auto done = (*file.*configure)();
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().message().starts_with("tcgetattr: ")) << done.error().message();
    EXPECT_TRUE(done.error().message().ends_with(" (os error 25)")) << done.error().message();
  }
}

TEST_F(SerialPort, RawAt115200WithoutModemLines) {
  // The pseudo-terminal has no DTR or RTS; the setup above still succeeded.
  const auto attributes = board.slave_termios();
  EXPECT_EQ(board.baud(), 115200u);
  EXPECT_EQ(::cfgetispeed(&attributes), B115200);
  // Raw mode must clear canonical input, echo and signal keys, CR-to-NL and XON/XOFF on input, and
  // output processing. It must set 8 data bits, the receiver and CLOCAL, with no parity.
  EXPECT_EQ(attributes.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(attributes.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(attributes.c_oflag & OPOST, 0u);
  EXPECT_EQ(attributes.c_cflag & (CSIZE | CREAD | CLOCAL), CS8 | CREAD | CLOCAL);
  EXPECT_EQ(attributes.c_cflag & PARENB, 0u);
}

TEST_F(SerialPort, Touch1200) {
  ASSERT_TRUE(port->set_baud_1200().has_value());
  EXPECT_EQ(board.baud(), 1200u);
  EXPECT_TRUE(board.slave_open());
  port->close();
  // What a board sees of the touch: the port closed, still at 1200 baud.
  EXPECT_FALSE(board.slave_open());
  EXPECT_EQ(board.baud(), 1200u);
}

TEST_F(SerialPort, DropsDtrWithoutTouchingTheRestOfTheLine) {
  ASSERT_TRUE(port->set_baud_1200().has_value());
  // The pseudo-terminal has no DTR to drop, which is no failure; the speed
  // stays and the port stays open.
  const auto dropped = port->clear_dtr();
  ASSERT_TRUE(dropped.has_value()) << dropped.error().message();
  EXPECT_EQ(board.baud(), 1200u);
  EXPECT_TRUE(board.slave_open());
  port->close();
  // The closed descriptor reaches the ioctl, and the message names the call and the DTR bit before
  // the system's reason.
  const auto closed = port->clear_dtr();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message(), "ioctl(TIOCMBIC, DTR): Bad file descriptor (os error 9)");
}

TEST_F(SerialPort, DeviceNumberIsTheNodes) {
  auto rdev = port->rdev();
  ASSERT_TRUE(rdev.has_value());
  EXPECT_EQ(*rdev, board.rdev());
}

TEST_F(SerialPort, IdlePortGivesNothingAtOnce) {
  // A zero or negative timeout returns Nothing at once rather than failing.
  for (std::chrono::nanoseconds timeout : {0ns, std::chrono::nanoseconds(-5s)}) {
    auto received = port->read_available(timeout);
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(std::holds_alternative<Nothing>(*received));
  }
}

TEST_F(SerialPort, ReadsWhatTheBoardSendsAtMostAChunkAtATime) {
  const std::string line = "[FW_BUILD] git_sha=0123abc t=12\r\n";
  board.send(line);
  EXPECT_EQ(read_from_board(line.size()), line);

  // Binary bytes pass untouched: no line-end translation, no flow control.
  const std::string binary("\x7e\x00\x11\x13\x0d\x0a\x7d\xff", 8);
  board.send(binary);
  EXPECT_EQ(read_from_board(binary.size()), binary);

  // Just over three chunks. Each read returns at most kReadChunk bytes, so at least four reads are
  // needed and their sizes must add up to the whole.
  const std::string big(3 * kReadChunk + 17, 'x');
  board.send(big);
  std::size_t total = 0;
  while (total < big.size()) {
    auto received = port->read_available(2s);
    ASSERT_TRUE(received.has_value());
    ASSERT_TRUE(std::holds_alternative<Bytes>(*received));
    const auto size = std::get<Bytes>(*received).size();
    EXPECT_LE(size, kReadChunk);
    total += size;
  }
  EXPECT_EQ(total, big.size());
}

TEST_F(SerialPort, UnpluggedBoardEndsTheReadAndFailsTheWrite) {
  board.send("last words\n");
  board.unplug();
  // Bytes sent before the unplug may or may not survive the hangup; after
  // them comes the end, never a wait: the timeout is far beyond any test.
  for (int reads = 0;; ++reads) {
    // Eight reads are ample for the short message and the end. More means the hangup is not being
    // reported.
    ASSERT_LT(reads, 8) << "the port kept answering after the board went";
    auto received = port->read_available(1h);
    if (!received.has_value() || std::holds_alternative<EndOfFile>(*received)) break;
    ASSERT_FALSE(std::holds_alternative<Nothing>(*received));
  }
  auto written = port->write_all(as_bytes("hello"), std::chrono::steady_clock::now() + 1h);
  ASSERT_FALSE(written.has_value());
  // The system's own error, without a context.
  EXPECT_EQ(written.error().message().find(':'), std::string::npos) << written.error().message();
  EXPECT_NE(written.error().os_error, 0);
}

TEST_F(SerialPort, WritesReachTheBoard) {
  const std::string frame("\x7e\x04\x00\x7e", 4);
  ASSERT_TRUE(port->write_all(as_bytes(frame), std::chrono::steady_clock::now() + 5s).has_value());
  EXPECT_EQ(board.receive(2s), frame);
}

TEST_F(SerialPort, PastDeadlineWritesNothing) {
  const auto past = std::chrono::steady_clock::now() - 1s;
  // An empty write has nothing left to do, so it succeeds even past its deadline.
  EXPECT_TRUE(port->write_all({}, past).has_value());

  auto written = port->write_all(as_bytes("hello"), past);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().category, Category::TimedOut);
  EXPECT_EQ(written.error().message(), "wrote 0 of 5 bytes before the deadline");
  EXPECT_EQ(board.receive(0ms), "");
}

TEST_F(SerialPort, BoardThatNeverReadsStopsTheWriteAtTheDeadline) {
  // More than the pseudo-terminal buffers: the write fills it and then waits.
  const std::string flood(1 << 20, 'z');
  auto written = port->write_all(as_bytes(flood), std::chrono::steady_clock::now() + 200ms);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().category, Category::TimedOut);
  const auto message = written.error().message();
  ASSERT_TRUE(message.starts_with("wrote ")) << message;
  // The count is parsed after the six characters of "wrote ". It must be partial: more than 0,
  // since the pseudo-terminal takes some, and less than all 1048576.
  const auto count = std::stoul(message.substr(6));
  EXPECT_GT(count, 0u);
  EXPECT_LT(count, flood.size());
  EXPECT_EQ(message, "wrote " + std::to_string(count) + " of 1048576 bytes before the deadline");
}

TEST_F(SerialPort, ClosedExactlyOnceByItsLastOwner) {
  sys::SerialPort moved = std::move(*port);
  // A moved-from port holds -1, and dropping it must leave the board's end open.
  EXPECT_EQ(port->get(), -1);
  port.reset();
  EXPECT_TRUE(board.slave_open());

  std::optional<sys::SerialPort> other = sys::SerialPort::open_serial(board.slave_path()).value();
  *other = std::move(moved);  // the descriptor `other` held is closed here
  EXPECT_TRUE(board.slave_open());
  other.reset();
  EXPECT_FALSE(board.slave_open());
}

// Rounds down to whole milliseconds, floors negatives at 0 and caps at 2147483647, the largest
// int, so a year-long timeout cannot overflow.
TEST(PollMillis, RoundsDownAndClamps) {
  struct Case {
    std::chrono::nanoseconds timeout;
    int millis;
  } const cases[] = {
      {0ns, 0},
      {-1ms, 0},
      {999'999ns, 0},
      {1'000'000ns, 1},
      {1'999'999ns, 1},
      {200ms, 200},
      {2'147'483'647ms, 2'147'483'647},
      {std::chrono::hours(24 * 365), 2'147'483'647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout.count());
    EXPECT_EQ(poll_millis(c.timeout), c.millis);
  }
}

}  // namespace
}  // namespace vexload::sys
