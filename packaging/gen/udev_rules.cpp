/*
 * Collects the USB IDs that catalogue boards enumerate under, both while running their firmware
 * and in their bootloader. board_ids hands sorted, de-duplicated lists to the completion scripts.
 * udev_rules writes the rules file, with a comment and two rules for each distinct ID. Keying on a
 * std::map orders the rules by ID. It also merges an ID that several boards share, or that is both
 * a running and a bootloader ID, into one entry whose comment lists every user.
 */
#include "udev_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace vexload::packaging {

namespace {

// unique only drops adjacent repeats, so the sort must come first. {b, a, b} sorts to {a, b, b};
// unique leaves {a, b} and returns the tail, which erase removes.
void sort_unique(std::vector<bundle::UsbId>& ids) {
  std::ranges::sort(ids);
  const auto [first, last] = std::ranges::unique(ids);
  ids.erase(first, last);
}

// Zero-padded lower-case hex, as sysfs writes the attribute: 0x1 gives "0001", 0x239A gives
// "239a".
std::string hex4(std::uint16_t value) { return fmt::format("{:04x}", value); }

}  // namespace

BoardIds board_ids(const bundle::Catalogue& catalogue) {
  BoardIds ids;
  for (const bundle::Board& board : catalogue.boards()) {
    ids.running.insert(ids.running.end(), board.candidate_usb.begin(), board.candidate_usb.end());
    // Held in a local so bootloader_ids is called once per board.
    const auto bootloader = board.bootloader_ids();
    ids.bootloader.insert(ids.bootloader.end(), bootloader.begin(), bootloader.end());
  }
  sort_unique(ids.running);
  sort_unique(ids.bootloader);
  return ids;
}

std::string udev_rules(const bundle::Catalogue& catalogue) {
  // Who enumerates under each ID, for the comment above its rules; an ID two
  // boards share gets one pair of rules.
  std::map<bundle::UsbId, std::vector<std::string>> users;
  // A board running and booting under the same ID adds two entries to that ID's list.
  for (const bundle::Board& board : catalogue.boards()) {
    for (const bundle::UsbId& id : board.candidate_usb)
      users[id].push_back(fmt::format("{} running", board.name));
    for (const bundle::UsbId& id : board.bootloader_ids())
      users[id].push_back(fmt::format("{} bootloader", board.name));
  }

  std::string out =
      "# vexload: the USB serial ports of the boards it knows, running their firmware\n"
      "# or in their UF2 bootloader. Generated from vexload's board catalogue.\n"
      "#\n"
      "# TAG+=\"uaccess\" gives the ports to the person logged in at the seat, so the\n"
      "# configuration commands and --watch run without root. Writing firmware still\n"
      "# needs root: the bootloader's drive is a root:disk block device.\n"
      "# ID_MM_DEVICE_IGNORE keeps ModemManager from probing the ports as modems, on\n"
      "# the USB device and on each of its ports.\n";
  for (const auto& [id, who] : users) {
    const std::string vid = hex4(id.vid);
    const std::string pid = hex4(id.pid);
    out += fmt::format("\n# {}: {}\n", id.to_string(), fmt::join(who, ", "));
    // In fmt, {{ and }} print a single brace, so ENV{{DEVTYPE}} comes out as ENV{DEVTYPE}. This
    // rule matches the USB device itself through its own ATTR values.
    out += fmt::format(
        "SUBSYSTEM==\"usb\", ENV{{DEVTYPE}}==\"usb_device\", ATTR{{idVendor}}==\"{}\", "
        "ATTR{{idProduct}}==\"{}\", ENV{{ID_MM_DEVICE_IGNORE}}=\"1\"\n",
        vid, pid);
    // ATTRS also matches attributes of parent devices, so each tty port under the matching USB
    // device is caught.
    out += fmt::format(
        "SUBSYSTEM==\"tty\", ATTRS{{idVendor}}==\"{}\", ATTRS{{idProduct}}==\"{}\", "
        "TAG+=\"uaccess\", ENV{{ID_MM_DEVICE_IGNORE}}=\"1\"\n",
        vid, pid);
  }
  return out;
}

}  // namespace vexload::packaging
