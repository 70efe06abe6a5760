// The 1200-baud touch, on a pseudo-terminal standing in for a board's debug
// port: what the port is set to when DTR drops, and how it is left.

#include "flash/enter.hpp"

#include <termios.h>

#include <chrono>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "sys/serial_port.hpp"
#include "testing/pty.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::flash {
namespace {

using namespace std::chrono_literals;
using testing::PtyPort;

// How the board's side of the line stood at one step of the touch.
struct Line {
  unsigned baud;
  bool open;
  friend bool operator==(const Line&, const Line&) = default;
};

// The program's port, noting the board's side of the line as the touch sets
// the speed and drops DTR. A pseudo-terminal has no DTR: the drop itself is
// seen here, as the call, and on the bench through the preloaded library.
class WatchedPort : public sys::SerialPort {
 public:
  WatchedPort(sys::SerialPort port, const PtyPort& board) : sys::SerialPort(std::move(port)), board_(board) {}

  std::expected<void, sys::Error> set_baud_1200() {
    ++speed_changes;
    return sys::SerialPort::set_baud_1200();
  }
  std::expected<void, sys::Error> clear_dtr() {
    dtr_dropped = Line{board_.baud(), board_.slave_open()};
    return sys::SerialPort::clear_dtr();
  }

  int speed_changes = 0;
  std::optional<Line> dtr_dropped;

 private:
  const PtyPort& board_;
};

class Touch : public ::testing::Test {
 protected:
  // A port the program had in use at its usual speed, as the board's port is
  // when a session touches it.
  void SetUp() override {
    auto opened = sys::SerialPort::open_serial(node);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    ASSERT_TRUE(opened->set_raw_115200_dtr_rts().has_value());
    ASSERT_EQ(board.baud(), 115200u);
  }

  testing::TempDir dev;
  PtyPort board;
  std::filesystem::path node = board.link(dev.path(), "ttyACM0");
};

TEST_F(Touch, DropsDtrAt1200BaudWithThePortStillOpen) {
  auto opened = sys::SerialPort::open_serial(node);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  WatchedPort port(std::move(*opened), board);
  const auto touched = touch_1200_on(port, 0ms);
  ASSERT_TRUE(touched.has_value()) << touched.error().message();
  EXPECT_EQ(port.speed_changes, 1);
  // Not left to the hang-up on close: DTR drops while the port is open, and
  // the speed the board looks at then is 1200.
  EXPECT_EQ(port.dtr_dropped, (Line{1200, true}));
}

// By its path, whether the port hangs up on close or not: the touch leaves it
// closed, at 1200 baud, with HUPCL as it found it.
TEST_F(Touch, ByPathLeavesThePortClosedAt1200Baud) {
  for (const bool hupcl : {true, false}) {
    SCOPED_TRACE(hupcl ? "HUPCL set" : "HUPCL cleared");
    ::termios attributes = board.slave_termios();
    attributes.c_cflag = hupcl ? (attributes.c_cflag | HUPCL) : (attributes.c_cflag & ~tcflag_t{HUPCL});
    ::cfsetospeed(&attributes, B115200);
    ASSERT_EQ(::tcsetattr(board.master(), TCSANOW, &attributes), 0);

    const auto touched = touch_1200(node, 0ms);
    ASSERT_TRUE(touched.has_value()) << touched.error().message();
    EXPECT_FALSE(board.slave_open());
    EXPECT_EQ(board.baud(), 1200u);
    EXPECT_EQ((board.slave_termios().c_cflag & HUPCL) != 0, hupcl);
  }
}

TEST_F(Touch, MissingPortNamesIt) {
  const auto missing = dev.path() / "ttyACM7";
  const auto touched = touch_1200(missing, 0ms);
  ASSERT_FALSE(touched.has_value());
  EXPECT_TRUE(touched.error().message().starts_with("opening " + missing.string() + ": "))
      << touched.error().message();
}

}  // namespace
}  // namespace vexload::flash
