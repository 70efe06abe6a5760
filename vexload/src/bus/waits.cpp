/*
 * Follows a board across resets and re-enumerations by polling sysfs: each wait hands poll a test
 * over a freshly read device list, and poll runs it at once and then every kPollInterval until the
 * test gives a truthy answer or the limit passes, logging the result under --verbose. Two kinds of
 * match are used. same_place needs the same directory name and USB ID, so it keeps to one port.
 * usb::same_board follows the serial, so the bootloader and application waits still find a board
 * that comes back under another name. A failure to list the sysfs root ends a wait with that error
 * instead of another attempt.
 */
#include "bus/waits.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "sys/trace.hpp"
#include "util/try.hpp"

namespace vexload::bus {

// Both must match, so a device that turns up at the same port under another USB ID counts as a
// different device here, and wait_until_gone treats the old one as gone.
bool same_place(const usb::Device& given, const usb::Device& listed) {
  return given.name == listed.name && given.id == listed.id;
}

namespace {

// The --verbose line of a wait that ended: how long it took, and whether it
// saw what it waited for.
void trace_wait(std::string_view what, std::chrono::steady_clock::time_point start, bool seen,
                std::chrono::milliseconds limit) {
  // The limit is printed only when the wait gave up; a wait that saw its answer reports just the
  // time it took.
  if (seen) {
    sys::trace::say("wait {}: over after {}", what, sys::trace::since(start));
  } else {
    sys::trace::say("wait {}: gave up after {} (limit {} ms)", what, sys::trace::since(start), limit.count());
  }
}

// Tests the device list with `test` until it gives an answer or `limit` runs
// out: at once, then every kPollInterval. `what` names the wait in the
// --verbose log.
template <typename Test>
auto poll(const usb::Sysfs& sysfs, std::chrono::milliseconds limit, std::string_view what, Test test)
    -> std::expected<decltype(test(std::declval<const std::vector<usb::Device>&>())), sys::Error> {
  // The deadline is fixed before the first reading, so time spent listing sysfs counts against the
  // limit.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;
  while (true) {
    VEXLOAD_TRY(const auto devices, sysfs.devices());
    auto answer = test(devices);
    // The deadline is checked only after a test, so a zero limit still tests once. With a 600 ms
    // limit the tests run at about 0, 250, 500 and 750 ms, and the last one comes after the
    // deadline. At the deadline the falsy answer (false or nullopt) is returned as it is, not as
    // an error.
    if (answer || std::chrono::steady_clock::now() >= deadline) {
      trace_wait(what, start, static_cast<bool>(answer), limit);
      return answer;
    }
    // Sleeping follows a miss only while the deadline is still ahead, so the last sleep can
    // overrun it by up to one interval.
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Exact UsbId equality; with an empty `ids` nothing matches, so a wait given no IDs always runs to
// its limit.
bool among(std::span<const bundle::UsbId> ids, const bundle::UsbId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The drive interface: mass storage with a block device, else any with one.
}  // namespace

// none_of is true on an empty list, so a bus with no devices at all ends this wait at the first
// reading.
std::expected<bool, sys::Error> wait_until_gone(const usb::Sysfs& sysfs, const usb::Device& device,
                                                std::chrono::milliseconds limit) {
  const std::string what = fmt::format("for {} to leave the bus", device.name);
  return poll(sysfs, limit, what, [&](const std::vector<usb::Device>& devices) {
    return std::none_of(devices.begin(), devices.end(),
                        [&](const usb::Device& listed) { return same_place(device, listed); });
  });
}

// A listed device is skipped unless its ID is among `ids` and, when `previous` is given, it is the
// same board. A match that has no drive node yet is skipped too and tested again next poll. The
// first device in name order that passes wins, and its `entry` is left absent.
std::expected<std::optional<Bootloader>, sys::Error> wait_for_bootloader(
    const usb::Sysfs& sysfs, std::span<const bundle::UsbId> ids, const std::optional<usb::Device>& previous,
    std::chrono::milliseconds limit) {
  const std::string what =
      previous ? fmt::format("for {} in its bootloader", previous->name) : std::string("for a bootloader");
  return poll(sysfs, limit, what, [&](const std::vector<usb::Device>& devices) -> std::optional<Bootloader> {
    for (const auto& listed : devices) {
      if (!among(ids, listed.id)) continue;
      if (previous && !usb::same_board(*previous, listed)) continue;
      if (auto node = sysfs.drive_node(listed)) return Bootloader{listed, std::move(*node)};
    }
    return std::nullopt;
  });
}

// Gives back the listed copy, not `device`, so the caller sees the name and interfaces the board
// has now, which can differ after re-enumeration.
std::expected<std::optional<usb::Device>, sys::Error> wait_for_application(const usb::Sysfs& sysfs,
                                                                           std::span<const bundle::UsbId> ids,
                                                                           const usb::Device& device,
                                                                           std::chrono::milliseconds limit) {
  const std::string what = fmt::format("for {} running its application", device.name);
  return poll(sysfs, limit, what, [&](const std::vector<usb::Device>& devices) -> std::optional<usb::Device> {
    for (const auto& listed : devices) {
      if (among(ids, listed.id) && usb::same_board(device, listed)) return listed;
    }
    return std::nullopt;
  });
}

// The built-in press wording is used both when no tap is given and when it has no `press`; the
// docs sentence is added only when `docs` is set.
std::string double_tap_instruction(std::string_view label, const std::optional<bundle::DoubleTap>& tap) {
  const std::string press =
      tap && tap->press
          ? *tap->press
          : std::string(
                "press RESET twice, quickly — the second press within about half a second of the first.");
  std::string text = fmt::format(
      "{} has to be put into its bootloader by hand:\n  {}\n  A drive appears when it worked.", label, press);
  if (tap && tap->docs) text += fmt::format("\n  If it does not, see {}.", *tap->docs);
  return text;
}

std::expected<std::optional<std::filesystem::path>, sys::Error> wait_for_interface_tty(
    const usb::Sysfs& sysfs, const usb::Device& device, std::uint8_t number,
    std::chrono::milliseconds limit) {
  const std::string what = fmt::format("for the tty of {} interface {}", device.name, number);
  return poll(sysfs, limit, what,
              [&](const std::vector<usb::Device>& devices) -> std::optional<std::filesystem::path> {
                for (const auto& listed : devices) {
                  // Directory names are unique, so at most one device is the same place. The loop
                  // stops at it either way: a missing interface or one with no tty yet means try
                  // again at the next poll.
                  if (!same_place(device, listed)) continue;
                  const usb::Interface* interface = listed.find_interface(number);
                  if (interface != nullptr && interface->tty) return sysfs.stable_tty_path(*interface->tty);
                  break;
                }
                return std::nullopt;
              });
}

}  // namespace vexload::bus
