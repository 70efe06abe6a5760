#pragma once

// The boards on the bus that the catalogue knows, in the order every mode
// handles them, and how one of their serial ports is opened so that it is
// certain the port still belongs to that board.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/catalogue.hpp"
#include "bus/usb.hpp"
#include "sys/error.hpp"
#include "sys/serial_port.hpp"
#include "ui/ui.hpp"

namespace vexload::bus {

class Choice;

// A board's ports are USB interfaces with fixed numbers.
inline constexpr std::uint8_t kDebugInterface = 0;    // if00: the firmware's log
inline constexpr std::uint8_t kControlInterface = 2;  // if02: the control envelope
// How long a running board's control port may take to show up.
inline constexpr std::chrono::milliseconds kControlPortLimit{2000};

// One attached board the catalogue knows.
struct Candidate {
  usb::Device device;
  std::string board;  // the catalogue board that claimed it
  bool in_bootloader = false;

  // "  {name} [{id}] {serial}: {state}"
  [[nodiscard]] std::string describe() const;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// Every device one of the catalogue's boards claims, ordered by device name
// byte by byte. A device two boards' lists cover goes to the board whose name
// sorts first.
[[nodiscard]] std::expected<std::vector<Candidate>, sys::Error> find_candidates(
    const bundle::Catalogue& catalogue, const usb::Sysfs& sysfs);

// A running board whose control port exists.
struct ReachableBoard {
  std::string name;            // the device's name: the board's label in every line
  std::filesystem::path port;  // the control port's node
  usb::Device device;

  friend bool operator==(const ReachableBoard&, const ReachableBoard&) = default;
};

// A running board whose control port never appeared, and the line that said so.
struct MissingPort {
  usb::Device device;
  std::string line;
};

struct Reachable {
  std::vector<ReachableBoard> boards;  // in candidate order
  std::vector<MissingPort> missing;    // running boards whose control port never appeared
};

// The running boards `only` includes and their control ports. Says one line
// for each such board whose port did not appear within `port_limit`.
[[nodiscard]] std::expected<Reachable, sys::Error> reachable_boards(const bundle::Catalogue& catalogue,
                                                                    const usb::Sysfs& sysfs, ui::Ui& ui,
                                                                    const Choice& only,
                                                                    std::chrono::milliseconds port_limit);

// An opened serial port of a board, and the node of its interface's tty whose
// device number matched it.
struct OpenPort {
  sys::SerialPort fd;
  std::filesystem::path node;
};

// Opens `port` raw at 115200 baud with DTR and RTS raised, then proves it is
// still interface `number` of `device`: the board is found again in a fresh
// listing, and that interface's tty node has the opened port's device
// number. `role` ("control port") and `consequence` ("nothing was sent")
// word the failures. Never leaves the port open on failure.
[[nodiscard]] std::expected<OpenPort, sys::Error> open_interface(const usb::Sysfs& sysfs,
                                                                 const usb::Device& device,
                                                                 const std::filesystem::path& port,
                                                                 std::uint8_t number, std::string_view role,
                                                                 std::string_view consequence);

}  // namespace vexload::bus
