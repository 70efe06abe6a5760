// The board's side of a simulated serial port: what it sees of the
// program's flushes and of the port's hang-up on close.

#include "testing/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace vexload {
namespace {

using testing::PtyPort;

// The program's side: the slave, opened as a program opens a port.
class ProgramSide {
 public:
  explicit ProgramSide(const PtyPort& board)
      : fd_(::open(board.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~ProgramSide() {
    if (fd_ >= 0) ::close(fd_);
  }
  ProgramSide(const ProgramSide&) = delete;
  ProgramSide& operator=(const ProgramSide&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

TEST(PtyPort, SeesEachFlushOfTheProgramsInputOnce) {
  PtyPort board;
  board.watch_flushes();
  ProgramSide program(board);
  ASSERT_GE(program.fd(), 0);
  board.send("[BOOT] before the flush\n");
  // Neither what the board sent nor what the program writes is a flush.
  ASSERT_EQ(::write(program.fd(), "hello\n", 6), 6);
  EXPECT_FALSE(board.input_flushed());
  // A flush of what the program writes is not one of its input either.
  ASSERT_EQ(::tcflush(program.fd(), TCOFLUSH), 0);
  EXPECT_FALSE(board.input_flushed());

  ASSERT_EQ(::tcflush(program.fd(), TCIFLUSH), 0);
  EXPECT_TRUE(board.input_flushed());
  EXPECT_FALSE(board.input_flushed());
  // What the board sends after the flush reaches the program.
  board.send("[FW_BUILD] git_sha=abc1234\n");
  char got[64] = {};
  ::pollfd readable{program.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 5000), 1);
  const ssize_t n = ::read(program.fd(), got, sizeof got);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "[FW_BUILD] git_sha=abc1234\n");
}

TEST(PtyPort, HangUpOnCloseIsTheBoardsToSet) {
  PtyPort board;
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "HUPCL set" : "HUPCL cleared");
    board.hang_up_on_close(on);
    EXPECT_EQ((board.slave_termios().c_cflag & HUPCL) != 0, on);
    // What the program sees of the port is the same line.
    ProgramSide program(board);
    ::termios seen{};
    ASSERT_EQ(::tcgetattr(program.fd(), &seen), 0);
    EXPECT_EQ((seen.c_cflag & HUPCL) != 0, on);
  }
}

}  // namespace
}  // namespace vexload
