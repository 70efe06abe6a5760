#pragma once

// What the end-to-end watch tests share: a running t114 whose debug port the
// test drives while the real binary watches it.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "testing/pty.hpp"
#include "testing/sim_bus.hpp"
#include "testing/sysfs_tree.hpp"

namespace vexload::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kSerial = "0123456789ABCDEF";
inline constexpr const char* kPort = "/dev/serial/by-id/usb-Orvel_Orvel_T114_0123456789ABCDEF-if00";

// The reason a watch line gives for a port that went away, with the one
// kernel race of an unplug taken out. The board leaves by closing its side
// of the pty; the watch's read then ends in EOF once the kernel has hung the
// port up, and in EIO if it reads in the moment before (a USB port being
// unplugged behaves the same). Both are the port closing: `text` with the
// EIO reason comes back with the EOF one.
inline std::string as_closed(std::string text) {
  constexpr std::string_view kEio = " went away (read failed: Input/output error (os error 5)); reconnecting";
  constexpr std::string_view kEof = " went away (EOF, the port closed); reconnecting";
  if (text.ends_with(kEio)) text.replace(text.size() - kEio.size(), kEio.size(), kEof);
  return text;
}

// A running t114 at 3-2 whose debug port (if00) the test drives: it prints
// what it is told, resets, leaves the bus and comes back.
class Board {
 public:
  explicit Board(testing::SysfsTree& tree) : tree_(tree) {
    device_.serial = kSerial;
    plug();
  }

  // On the bus with a fresh debug port.
  void plug() {
    port_ = std::make_unique<testing::PtyPort>();
    port_->link(tree_.dev(), *device_.interfaces.front().tty);
    tree_.plug(device_);
  }
  // Restarts: the new debug port is on the bus by the time the old one hangs
  // up under the watch, so the watch's first try finds it.
  void reset() {
    auto old = std::move(port_);
    plug();
    old->unplug();
  }
  // Leaves the bus: its entry and node go and the port hangs up.
  void unplug() {
    tree_.unplug(device_.name);
    std::error_code ignored;
    fs::remove(tree_.dev() / *device_.interfaces.front().tty, ignored);
    port_->unplug();
  }

  // Waits until the watch has the port open.
  [[nodiscard]] bool opened(std::chrono::milliseconds timeout) const {
    for (const auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(2ms)) {
      if (port_->slave_open()) return true;
    }
    return false;
  }
  // Waits until the watch has read everything sent.
  [[nodiscard]] bool drained(std::chrono::milliseconds timeout) const {
    const int slave = ::ioctl(port_->master(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return false;
    bool empty = false;
    for (const auto until = Clock::now() + timeout; !empty && Clock::now() < until;
         std::this_thread::sleep_for(2ms)) {
      int queued = -1;
      empty = ::ioctl(slave, FIONREAD, &queued) == 0 && queued == 0;
    }
    ::close(slave);
    return empty;
  }
  // Prints `bytes`, waiting as long as the watch takes to make room; false
  // once it took nothing for `stall` (it stopped reading, or went) or `stop`
  // is set.
  bool send(std::string_view bytes, std::chrono::milliseconds stall = 10s,
            const std::atomic<bool>* stop = nullptr) const {
    auto progress = Clock::now();
    while (!bytes.empty()) {
      if (stop != nullptr && *stop) return false;
      const ssize_t n = ::write(port_->master(), bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        progress = Clock::now();
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (Clock::now() - progress > stall) return false;
      // A port nobody holds open reads as hung up at once: no room is coming.
      ::pollfd room{port_->master(), POLLOUT, 0};
      if (::poll(&room, 1, 10) > 0 && (room.revents & POLLOUT) == 0) std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  testing::SysfsTree& tree_;
  testing::UsbDevice device_ = testing::running_t114("3-2", 0);
  std::unique_ptr<testing::PtyPort> port_;
};

}  // namespace vexload::e2e
