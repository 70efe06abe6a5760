#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexload::testing {

// One end of a USB serial port as a board holds it: the master side of a
// pseudo-terminal. The program under test opens the slave side (through a
// link in a device-node directory, as it would open /dev/ttyACM0) and talks to
// it as to a real port. The slave starts raw, so that nothing the board sends
// is echoed back or held for a line end.
class PtyPort {
 public:
  PtyPort();
  ~PtyPort();
  PtyPort(PtyPort&& other) noexcept;
  PtyPort& operator=(PtyPort&& other) noexcept;
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // The master descriptor (non-blocking); -1 after unplug().
  [[nodiscard]] int master() const noexcept { return master_; }
  // The slave's node, such as /dev/pts/3.
  [[nodiscard]] const std::filesystem::path& slave_path() const noexcept { return slave_path_; }
  // The slave's device number, which a program's Fd::rdev sees.
  [[nodiscard]] dev_t rdev() const noexcept { return rdev_; }

  // Makes `dir`/`name` (for example dev/ttyACM0) a symbolic link to the slave,
  // parents created; a link already there is replaced. Returns the link.
  std::filesystem::path link(const std::filesystem::path& dir, std::string_view name) const;

  // What the board sends. Throws when the bytes cannot all be written.
  void send(std::string_view bytes) const;
  // What the host sent: waits up to `timeout` for the first bytes, then takes
  // whatever else is already there. Empty when nothing came.
  [[nodiscard]] std::string receive(std::chrono::milliseconds timeout) const;

  // Whether the program holds the slave open: false before the first open and
  // once every descriptor of it is closed again.
  [[nodiscard]] bool slave_open() const;
  // The slave's current attributes as the program set them (speed, raw mode).
  [[nodiscard]] ::termios slave_termios() const;
  // Output speed of the slave as a baud rate (for example 1200 or 115200).
  [[nodiscard]] unsigned baud() const;
  // Sets or clears HUPCL on the slave, as `stty -hupcl` on the port would:
  // whether the line hangs up when the program closes it.
  void hang_up_on_close(bool on) const;

  // From now on the program's flushes of its input (tcflush TCIFLUSH) are
  // seen by input_flushed(): the master goes into packet mode (TIOCPKT). For
  // a port the board only writes to; what the program writes is dropped.
  void watch_flushes() const;
  // Whether the program flushed its input since watch_flushes() or since
  // this last said so.
  [[nodiscard]] bool input_flushed() const;

  // The board goes away: closes the master, so the program's reads see end of
  // file and its writes fail.
  void unplug() noexcept;

 private:
  int master_ = -1;
  std::filesystem::path slave_path_;
  dev_t rdev_ = 0;
};

}  // namespace vexload::testing
