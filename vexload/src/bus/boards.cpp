/*
 * Matches the devices sysfs lists against the catalogue's boards, narrows them to the running ones
 * whose control port appears, and reopens a port only after proving it still belongs to the same
 * board. find_candidates supplies the device list: reachable_boards filters it through a Choice
 * and waits for each running board's tty, and open_interface re-reads sysfs to check a device and
 * port found that way. Each call lists the bus afresh, so nothing is cached between calls.
 */
#include "bus/boards.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "bus/choice.hpp"
#include "bus/waits.hpp"
#include "util/try.hpp"

namespace vexload::bus {

namespace fs = std::filesystem;

std::string Candidate::describe() const {
  const std::string state = in_bootloader ? fmt::format("in its bootloader — probably a {}", board)
                                          : fmt::format("running {} — probably a {}",
                                                        device.product.value_or("unknown firmware"), board);
  return fmt::format("  {} [{}] {}: {}", device.name, device.id, device.serial.value_or("no serial"), state);
}

std::expected<std::vector<Candidate>, sys::Error> find_candidates(const bundle::Catalogue& catalogue,
                                                                  const usb::Sysfs& sysfs) {
  // One listing serves every board, and a failure to read the bus ends the search with that error
  // rather than an empty result.
  auto devices = sysfs.devices();
  if (!devices) return std::unexpected(std::move(devices).error());

  std::vector<Candidate> found;
  // The catalogue holds its boards in byte order of name.
  for (const bundle::Board& board : catalogue.boards()) {
    const auto among = [](std::span<const bundle::UsbId> ids, const bundle::UsbId& id) {
      return std::ranges::find(ids, id) != ids.end();
    };
    for (const auto& device : *devices) {
      bool in_bootloader = false;
      // Bootloader IDs are checked first, so a device whose ID is in both of a board's lists
      // counts as in its bootloader.
      if (among(board.bootloader_ids(), device.id)) {
        in_bootloader = true;
      } else if (!among(board.candidate_usb, device.id)) {
        continue;
      }
      // A device an earlier board already claimed keeps that board, so each device appears once.
      const bool claimed = std::any_of(found.begin(), found.end(),
                                       [&](const Candidate& c) { return c.device.name == device.name; });
      if (claimed) continue;
      found.push_back(Candidate{device, board.name, in_bootloader});
    }
  }
  // std::string compares as unsigned bytes through char_traits<char>::compare
  // (memcmp), so a prefix sorts first and 3-10 comes before 3-2.
  std::stable_sort(found.begin(), found.end(),
                   [](const Candidate& a, const Candidate& b) { return a.device.name < b.device.name; });
  return found;
}

std::expected<Reachable, sys::Error> reachable_boards(const bundle::Catalogue& catalogue,
                                                      const usb::Sysfs& sysfs, ui::Ui& ui, const Choice& only,
                                                      std::chrono::milliseconds port_limit) {
  VEXLOAD_TRY(auto listed, find_candidates(catalogue, sysfs));
  const auto candidates = only.filter(std::move(listed));
  Reachable reachable;
  for (const auto& candidate : candidates) {
    // A board in its bootloader has no control port to wait for, so it is left out of both lists
    // without a message.
    if (candidate.in_bootloader) continue;
    auto port = bus::wait_for_interface_tty(sysfs, candidate.device, kControlInterface, port_limit);
    // An error from waiting aborts the whole call, while an empty result only means this port
    // timed out, which is reported and recorded as the remaining boards are still tried.
    if (!port) return std::unexpected(std::move(port).error());
    if (!*port) {
      std::string line = fmt::format("{}: the transport port (if{:02}) never appeared, so nothing was sent.",
                                     candidate.device.name, kControlInterface);
      ui.error(line);
      reachable.missing.push_back({candidate.device, std::move(line)});
      continue;
    }
    reachable.boards.push_back(ReachableBoard{candidate.device.name, **port, candidate.device});
  }
  return reachable;
}

std::expected<OpenPort, sys::Error> open_interface(const usb::Sysfs& sysfs, const usb::Device& device,
                                                   const fs::path& port, std::uint8_t number,
                                                   std::string_view role, std::string_view consequence) {
  // Every early return below drops `fd`, which closes the port.
  VEXLOAD_TRY(sys::SerialPort fd, sys::SerialPort::open_serial(port));
  VEXLOAD_TRY_VOID(fd.set_raw_115200_dtr_rts());
  VEXLOAD_TRY(const auto devices, sysfs.devices());

  // same_board matches by serial when both have one, so a board that re-enumerated under a new
  // device name is still found.
  const auto found = std::find_if(devices.begin(), devices.end(),
                                  [&](const usb::Device& listed) { return usb::same_board(device, listed); });
  if (found == devices.end()) {
    return std::unexpected(
        sys::other(fmt::format("{} is no longer on the bus; {}", device.name, consequence)));
  }
  const usb::Interface* interface = found->find_interface(number);
  if (interface == nullptr || !interface->tty) {
    return std::unexpected(sys::other(
        fmt::format("{} has no {} (if{:02}) any more; {}", device.name, role, number, consequence)));
  }
  fs::path node = sysfs.dev() / *interface->tty;
  struct ::stat st{};
  if (::stat(node.c_str(), &st) != 0)
    return std::unexpected(sys::last_error(fmt::format("stat {}", node.string())));
  // The device number of the opened descriptor must equal that of the interface's current tty
  // node; if the node now belongs to something else, the numbers differ and the port is closed
  // unused.
  VEXLOAD_TRY(const dev_t opened, fd.rdev());
  if (st.st_rdev != opened) {
    return std::unexpected(
        sys::other(fmt::format("{} re-enumerated: its {} is {} now, not {}; {}", device.name, role,
                               node.string(), port.string(), consequence)));
  }
  // The node returned is the one found now, which can be spelt differently from `port` while
  // naming the same device number.
  return OpenPort{std::move(fd), std::move(node)};
}

}  // namespace vexload::bus
