/*
 * Checks SimFirmware, a simulated board on a pseudo-terminal. One test attaches it to a master
 * opened elsewhere, writes log text and frames through a SerialPort on the slave, and checks the
 * replies and the per-code frame counts. The other checks that destroying the sim gives back its
 * thread and descriptors, even with a delayed answer still queued.
 */
#include "testing/sim_firmware.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "sys/serial_port.hpp"

namespace vexload::testing {
namespace {

using namespace std::chrono_literals;

// Counts directory entries; used on /proc/self/fd and /proc/self/task to compare descriptors and
// threads before and after.
std::size_t entries(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator{}));
}

// Reads from `port` until `n` bytes came or two seconds passed.
Bytes read_bytes(sys::SerialPort& port, std::size_t n) {
  Bytes got;
  const auto until = std::chrono::steady_clock::now() + 2s;
  // Results that are not Bytes just loop again, and a read error ends the loop. A timeout returns
  // fewer than n bytes, so the comparison fails instead of hanging.
  while (got.size() < n && std::chrono::steady_clock::now() < until) {
    auto received = port.read_available(100ms);
    if (!received) break;
    if (const auto* bytes = std::get_if<Bytes>(&*received))
      got.insert(got.end(), bytes->begin(), bytes->end());
  }
  return got;
}

TEST(SimFirmware, AnswersOnAMasterMadeElsewhere) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::close(slave);
  auto sim = SimFirmware::attach(master);
  ASSERT_TRUE(sim.has_value()) << sim.error().message();
  struct ::stat st{};
  ASSERT_EQ(::stat((*sim)->slave_path().c_str(), &st), 0);
  // slave_device must equal the device number of the node at slave_path.
  EXPECT_EQ((*sim)->slave_device(), st.st_rdev);
  (*sim)->answer_capabilities({0x06, 0x7E});
  (*sim)->on_older_radio_frame(SimFirmware::Ack{});
  auto port = sys::SerialPort::open_serial((*sim)->slave_path());
  ASSERT_TRUE(port.has_value()) << port.error().message();
  ASSERT_TRUE(port->set_raw_115200_dtr_rts().has_value());

  // Log text, a capability query, a request nobody answers, the older radio frame.
  Bytes older(21, 0x00);
  older[0] = older[1] = 0xA4;
  // The two frames differ only in the code byte, 0x04 and 0x0F, which the count checks below look
  // up.
  Bytes out = {'h',  'i',  '\n', 0x7E, 0xA4, 0xA5, 0x04, 0x00, 0x00,
               0x7E, 0x7E, 0xA4, 0xA5, 0x0F, 0x00, 0x00, 0x7E};
  const auto stuffed = quillomer_core::framing::hdlc::frame(older);
  out.insert(out.end(), stuffed.begin(), stuffed.end());
  ASSERT_TRUE(port->write_all(out, std::chrono::steady_clock::now() + 1s).has_value());

  // Only two answers come back: no rule was set for 0x0F, so that request gets none.
  const Bytes expected = {
      0x7E, 0xA4, 0xA5, 0x83, 0x00, 0x03,  // capability report, 3 payload bytes
      0x01, 0x06, 0x7D, 0x5E, 0x7E,        // lead byte, codes 0x06 and 0x7E (stuffed)
      0x7E, 0xA4, 0xA4, 0x01, 0x7E,        // the older acknowledgement
  };
  EXPECT_EQ(read_bytes(*port, expected.size()), expected);
  // Three frames arrive; the log text is not counted as one, as received().size() confirms.
  ASSERT_TRUE((*sim)->wait_for_frames(3, 2s));
  EXPECT_EQ((*sim)->count(0x04), 1U);
  EXPECT_EQ((*sim)->count(0x0F), 1U);
  EXPECT_EQ((*sim)->older_radio_frames(), 1U);
  EXPECT_EQ((*sim)->received().size(), 3U);
}

TEST(SimFirmware, ShutdownReleasesThreadAndDescriptors) {
  const auto fds_before = entries("/proc/self/fd");
  const auto threads_before = entries("/proc/self/task");
  {
    auto sim = SimFirmware::start();
    ASSERT_TRUE(sim.has_value()) << sim.error().message();
    // An answer still waiting to go out must not hold up the shutdown.
    (*sim)->on(0x0F, SimFirmware::Rule(SimFirmware::Ack{}).delayed(1h));
    auto port = sys::SerialPort::open_serial((*sim)->slave_path());
    ASSERT_TRUE(port.has_value());
    const Bytes announce = {0x7E, 0xA4, 0xA5, 0x0F, 0x00, 0x00, 0x7E};
    ASSERT_TRUE(port->write_all(announce, std::chrono::steady_clock::now() + 1s).has_value());
    ASSERT_TRUE((*sim)->wait_for_frames(1, 2s));
    // The sim runs exactly one thread of its own; after the scope, both counts must be back to
    // where they were.
    EXPECT_EQ(entries("/proc/self/task"), threads_before + 1);
  }
  EXPECT_EQ(entries("/proc/self/fd"), fds_before);
  EXPECT_EQ(entries("/proc/self/task"), threads_before);
}

}  // namespace
}  // namespace vexload::testing
