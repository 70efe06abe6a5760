/*
 * Polls the sysfs device list until the device at a given place shows a tty on the asked
 * interface, or the limit runs out.
 */
#include "entry.hpp"

#include <thread>

#include "try.hpp"

namespace vexload::entry {

bool same_place(const usb::Device& given, const usb::Device& listed) {
  return given.name == listed.name && given.id == listed.id;
}

std::expected<std::optional<std::filesystem::path>, sys::Error> wait_for_interface_tty(
    const usb::Sysfs& sysfs, const usb::Device& device, std::uint8_t number,
    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    VEXLOAD_TRY(const auto devices, sysfs.devices());
    for (const auto& listed : devices) {
      if (!same_place(device, listed)) continue;
      const usb::Interface* interface = listed.find_interface(number);
      if (interface != nullptr && interface->tty) return sysfs.stable_tty_path(*interface->tty);
      // Only the first device found at the same place is tested; while its interface has no tty
      // yet the scan stops and the poll sleeps, so a zero limit reads once.
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace vexload::entry
