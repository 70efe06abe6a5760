/*
 * Gets a running board into its UF2 bootloader and follows it there again after a write resets it.
 * enter_bootloader looks up the candidate's catalogue board and its flashing half, then walks the
 * board's entry methods in order: a 1200-baud touch on the debug interface's tty, or, for any
 * other method, a person's double-tap. After each method it waits up to `limit` for the bootloader
 * and returns the first one that appears, stamped with the method that brought it.
 * back_to_bootloader waits for the written device to leave, then for its bootloader, and re-enters
 * through enter_bootloader when the board comes back running or not at all.
 */
#include "flash/enter.hpp"

#include <fmt/format.h>

#include "sys/serial_port.hpp"
#include "sys/trace.hpp"
#include "util/try.hpp"

namespace vexload::flash {

std::expected<void, sys::Error> touch_1200(const std::filesystem::path& path,
                                           std::chrono::milliseconds hold) {
  VEXLOAD_TRY(sys::SerialPort port, sys::SerialPort::open_serial(path));
  VEXLOAD_TRY_VOID(touch_1200_on(port, hold));
  // DTR was already dropped by touch_1200_on, so this close only releases the port; the touch does
  // not depend on a hang-up at close.
  port.close();
  sys::trace::say("port {}: closed after the touch", path.string());
  return {};
}

std::expected<bus::Bootloader, Error> enter_bootloader(const bundle::Catalogue& catalogue,
                                                       const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                       std::chrono::milliseconds limit,
                                                       const bus::Candidate& candidate) {
  // Either lookup failing (a board the catalogue lacks, or one with no flashing half) ends with a
  // Manifest error before the board is touched.
  auto board = catalogue.board(candidate.board);
  if (!board) return std::unexpected(manifest_error(std::move(board).error()));
  auto flashing = board->get().require_flashing();
  if (!flashing) return std::unexpected(manifest_error(std::move(flashing).error()));
  const bundle::Flashing& flash = flashing->get();
  const std::string& name = candidate.device.name;

  // A method that cannot be used, whose trigger fails, or after which nothing appears within
  // `limit` falls through to the next method, in catalogue order.
  for (const bundle::BootEntry method : flash.boot_entries) {
    if (method == bundle::BootEntry::Touch1200) {
      const bus::usb::Interface* interface = candidate.device.find_interface(bus::kDebugInterface);
      // Without a debug interface that has a tty node there is nothing to touch, so the next
      // method is tried at once, with no wait.
      if (interface == nullptr || !interface->tty) continue;
      const auto path = sysfs.dev() / *interface->tty;
      ui.say(fmt::format("{}: 1200-baud touch on {} — the bootloader takes about 5 s to appear", name,
                         path.string()));
      if (auto touched = touch_1200(path, kTouchHold); !touched) {
        ui.say(fmt::format("{}: the touch did not go through ({})", name, touched.error().message()));
        continue;
      }
    } else {
      // Every method other than Touch1200 lands here. A console failure ends the whole entry as an
      // Io error instead of moving on to later methods.
      ui.say(fmt::format("{}: no software trigger worked, so this one needs hands.", name));
      auto done = ui.wait_for_human(
          bus::double_tap_instruction(fmt::format("The board on {}", name), flash.double_tap));
      if (!done) return std::unexpected(io_error(std::move(done).error()));
    }
    // An error here means the device listing failed and ends the entry as Io. An empty result only
    // means no bootloader matching these USB IDs showed up within `limit`.
    auto found = bus::wait_for_bootloader(sysfs, flash.identify.bootloader_usb, candidate.device, limit);
    if (!found) return std::unexpected(io_error(std::move(found).error()));
    if (*found) {
      (*found)->entry = method;
      return std::move(**found);
    }
    ui.say(fmt::format("{}: nothing appeared.", name));
  }
  // Reached once every method is spent, and at once when the board lists no entry methods.
  return std::unexpected(Error{Error::NoBootloader{name}});
}

std::expected<std::optional<bus::usb::Device>, Error> application_after(const bus::usb::Sysfs& sysfs,
                                                                        const bundle::Board& board,
                                                                        const bus::usb::Device& device,
                                                                        std::chrono::milliseconds limit) {
  // Turns a listing failure into Io; an empty optional means the application did not show up
  // within `limit`.
  auto found = bus::wait_for_application(sysfs, board.candidate_usb, device, limit);
  if (!found) return std::unexpected(io_error(std::move(found).error()));
  return std::move(*found);
}

std::expected<bus::Bootloader, Error> back_to_bootloader(const bundle::Catalogue& catalogue,
                                                         const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                         std::chrono::milliseconds limit,
                                                         const bus::usb::Device& written,
                                                         std::string_view board) {
  // The board name is checked first, so that an unknown name fails before any waiting.
  auto catalogued = catalogue.board(board);
  if (!catalogued) return std::unexpected(manifest_error(std::move(catalogued).error()));

  // The written device has to leave the bus first, so that the bootloader found next is the one
  // the board came back as after its restart.
  if (auto gone = bus::wait_until_gone(sysfs, written, limit); !gone) {
    return std::unexpected(io_error(std::move(gone).error()));
  }
  auto found = bus::wait_for_bootloader(sysfs, catalogued->get().bootloader_ids(), written, limit);
  if (!found) return std::unexpected(io_error(std::move(found).error()));
  // Returned with no entry method set, since nothing had to trigger it.
  if (*found) return std::move(**found);

  // Back as its application, or not at all: knock again.
  VEXLOAD_TRY(const auto app, application_after(sysfs, catalogued->get(), written, limit));
  // When the application never appeared, the written device stands in as the candidate, so that
  // enter_bootloader still has a device and a name to work with.
  const bus::Candidate again{app.value_or(written), std::string(board), false};
  return enter_bootloader(catalogue, sysfs, ui, limit, again);
}

}  // namespace vexload::flash
