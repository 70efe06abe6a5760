/*
 * Picks which running board a watch reads and opens its debug port, either through the USB listing
 * or straight from a device path. choose_target asks bus::find_candidates for the boards the
 * catalogue knows, drops those in their bootloader and matches the target against the rest.
 * debug_tty_now looks the same board up again in the current device listing to give the tty of its
 * debug interface now. open_debug_port opens such a tty through bus::open_interface, while
 * open_path_port opens any path as a serial port with no board lookup.
 */
#include "watch/target.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "util/try.hpp"

namespace vexload::watch {

namespace {

// Role and consequence texts that open_debug_port hands to bus::open_interface together with the
// debug interface number; nothing else here uses them.
constexpr std::string_view kRole = "debug port";
constexpr std::string_view kConsequence = "nothing was read";

}  // namespace

std::optional<std::filesystem::path> debug_tty_now(const bus::usb::Sysfs& sysfs,
                                                   const bus::usb::Device& device) {
  // The board is searched again in sysfs.devices() instead of reusing the interfaces of the Device
  // passed in, and matched by same_board. A listing that cannot be read gives nullopt, the same
  // result as a board that is gone.
  const auto devices = sysfs.devices();
  if (!devices) return std::nullopt;
  const auto found = std::find_if(devices->begin(), devices->end(), [&](const bus::usb::Device& listed) {
    return bus::usb::same_board(device, listed);
  });
  if (found == devices->end()) return std::nullopt;
  const bus::usb::Interface* interface = found->find_interface(bus::kDebugInterface);
  // A board with no debug interface, or with one that has no tty yet, is also nullopt rather than
  // an error.
  if (interface == nullptr || !interface->tty) return std::nullopt;
  return sysfs.stable_tty_path(*interface->tty);
}

std::expected<bus::Candidate, Error> choose_target(const bundle::Catalogue& catalogue,
                                                   const bus::usb::Sysfs& sysfs, std::string_view target) {
  auto candidates = bus::find_candidates(catalogue, sysfs);
  if (!candidates) return std::unexpected(Error{Error::Candidates{std::move(candidates).error()}});
  std::vector<bus::Candidate> running;
  std::vector<std::string> list;
  // Candidates in their bootloader are skipped. `list` holds the descriptions of the running ones
  // in the same order; it is only used to build the SeveralRunning and NoMatch errors.
  for (auto& candidate : *candidates) {
    if (candidate.in_bootloader) continue;
    list.push_back(candidate.describe());
    // describe() is taken before the move, because the candidate is moved into `running`
    // afterwards.
    running.push_back(std::move(candidate));
  }
  // An empty target needs exactly one running board: none gives NoRunningBoard, and two running
  // boards give SeveralRunning carrying both descriptions.
  if (target.empty()) {
    if (running.empty()) return std::unexpected(Error{Error::NoRunningBoard{}});
    if (running.size() > 1) return std::unexpected(Error{Error::SeveralRunning{std::move(list)}});
    return std::move(running.front());
  }
  // The first running board whose device name equals the target exactly, or whose raw serial
  // matches it by same_serial, is chosen. A board without a serial can be matched by name only.
  const auto found = std::find_if(running.begin(), running.end(), [&](const bus::Candidate& c) {
    return c.device.name == target ||
           (c.device.serial && bus::usb::same_serial(c.device.serial->raw(), target));
  });
  if (found == running.end()) {
    return std::unexpected(Error{Error::NoMatch{std::string(target), std::move(list)}});
  }
  return std::move(*found);
}

std::expected<bus::OpenPort, sys::Error> open_debug_port(const bus::usb::Sysfs& sysfs,
                                                         const bus::usb::Device& device,
                                                         const std::filesystem::path& tty) {
  return bus::open_interface(sysfs, device, tty, bus::kDebugInterface, kRole, kConsequence);
}

std::expected<sys::SerialPort, sys::Error> open_path_port(const std::filesystem::path& path) {
  // The line settings are applied only after the open succeeds. A failure in either step ends the
  // call with that step's sys::Error.
  VEXLOAD_TRY(sys::SerialPort port, sys::SerialPort::open_serial(path));
  VEXLOAD_TRY_VOID(port.set_raw_115200_dtr_rts());
  return port;
}

}  // namespace vexload::watch
