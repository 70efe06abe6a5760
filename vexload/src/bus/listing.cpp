/*
 * Builds the --list view. Each candidate from find_candidates gets every catalogue board that
 * knows its USB ID, plus either its drive node when in the bootloader or its debug and control
 * port nodes when running.
 */
#include "bus/listing.hpp"

#include <algorithm>

#include "util/try.hpp"

namespace vexload::bus {

namespace {

std::optional<PortNodes> port_nodes(const usb::Sysfs& sysfs, const usb::Device& device, std::uint8_t number) {
  const usb::Interface* interface = device.find_interface(number);
  if (interface == nullptr || !interface->tty) return std::nullopt;
  PortNodes nodes{sysfs.dev() / *interface->tty, std::nullopt};
  // stable_tty_path falls back to the plain node when no by-id link points at the tty, so an equal
  // answer means there is no link and by_id stays empty.
  if (auto stable = sysfs.stable_tty_path(*interface->tty); stable != nodes.node)
    nodes.by_id = std::move(stable);
  return nodes;
}

std::vector<std::string> boards_of(const bundle::Catalogue& catalogue, const bundle::UsbId& id) {
  std::vector<std::string> boards;
  for (const bundle::Board& board : catalogue.boards()) {
    // Unlike find_candidates, which keeps only the first board, this collects every board that
    // matches by bootloader or candidate ID, in catalogue order.
    const auto ids = board.bootloader_ids();
    if (std::ranges::find(ids, id) != ids.end() ||
        std::ranges::find(board.candidate_usb, id) != board.candidate_usb.end())
      boards.push_back(board.name);
  }
  return boards;
}

}  // namespace

std::expected<std::vector<Listed>, sys::Error> list_attached(const bundle::Catalogue& catalogue,
                                                             const usb::Sysfs& sysfs) {
  VEXLOAD_TRY(auto candidates, find_candidates(catalogue, sysfs));
  std::vector<Listed> listed;
  listed.reserve(candidates.size());
  for (auto& candidate : candidates) {
    Listed entry{.candidate = std::move(candidate), .boards = {}, .debug = {}, .control = {}, .drive = {}};
    const usb::Device& device = entry.candidate.device;
    entry.boards = boards_of(catalogue, device.id);
    if (entry.candidate.in_bootloader) {
      entry.drive = sysfs.drive_node(device);
    } else {
      entry.debug = port_nodes(sysfs, device, kDebugInterface);
      entry.control = port_nodes(sysfs, device, kControlInterface);
    }
    listed.push_back(std::move(entry));
  }
  return listed;
}

}  // namespace vexload::bus
