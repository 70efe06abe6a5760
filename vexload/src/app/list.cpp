/*
 * Turns the listing of attached devices into the text lines --list prints. Each entry gets a
 * header line with its name, id, serial, state and the candidate boards joined. Indented lines
 * follow for each serial port it has, a note when a running application has no port yet, and a
 * drive line when it is in its bootloader. Device names and paths go through util::text::shown
 * before they are printed.
 */
#include "app/list.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace vexload::app {

namespace {

constexpr std::string_view kNothingAttached = "No board vexload knows is attached.";

// The interface number is zero-padded to two digits, so interface 0 prints as if00. The by-id path
// is added in parentheses only when the port has one.
std::string port_line(std::string_view role, std::uint8_t number, const bus::PortNodes& port) {
  std::string line = fmt::format("  {} (if{:02}): {}", role, number, util::text::shown(port.node.string()));
  if (port.by_id) line += fmt::format(" ({})", util::text::shown(port.by_id->string()));
  return line;
}

}  // namespace

std::vector<std::string> list_lines(const std::vector<bus::Listed>& listed) {
  // An empty listing still gives exactly one line, so the caller always has something to print.
  if (listed.empty()) return {std::string(kNothingAttached)};
  std::vector<std::string> lines;
  for (const auto& entry : listed) {
    const bus::usb::Device& device = entry.candidate.device;
    const std::string state =
        entry.candidate.in_bootloader
            ? std::string("in its bootloader")
            : fmt::format("running its application ({})", device.product.value_or("no product name"));
    // Missing fields fall back to fixed text: a device with no serial prints "serial none".
    lines.push_back(fmt::format("{} [{}] serial {}: {} — {}", util::text::shown(device.name), device.id,
                                device.serial.value_or("none"), state, util::text::join(entry.boards)));
    if (entry.debug) lines.push_back(port_line("debug port", bus::kDebugInterface, *entry.debug));
    if (entry.control) lines.push_back(port_line("transport port", bus::kControlInterface, *entry.control));
    // This note appears only for a running application with neither port. A board in its
    // bootloader gets the drive line instead, even when it has no ports.
    if (!entry.candidate.in_bootloader && !entry.debug && !entry.control) {
      lines.emplace_back("  no serial port yet");
    }
    if (entry.candidate.in_bootloader) {
      lines.push_back(entry.drive ? fmt::format("  drive: {}", util::text::shown(entry.drive->string()))
                                  : std::string("  drive: none yet"));
    }
  }
  return lines;
}

}  // namespace vexload::app
