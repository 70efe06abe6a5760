#pragma once

// Bringing a running board into its UF2 bootloader, and following it back
// there (or out to its application) across the resets a write causes.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

#include "bundle/catalogue.hpp"
#include "bus/boards.hpp"
#include "bus/usb.hpp"
#include "bus/waits.hpp"
#include "flash/error.hpp"
#include "sys/error.hpp"
#include "ui/ui.hpp"
#include "util/try.hpp"

namespace vexload::flash {

// The 1200-baud port stays open this long before DTR drops.
inline constexpr std::chrono::milliseconds kTouchHold{100};

// The 1200-baud touch on an open port: raw at 1200 baud, held for `hold`,
// then DTR dropped. A running board restarts into its bootloader when DTR
// drops at that speed; dropping it here, rather than leaving it to the
// hang-up on close, works on a port whose HUPCL was cleared (`stty -hupcl`,
// another program, a udev rule). `Port` is a sys::SerialPort, or a test's
// port that looks at the line as each step happens.
template <typename Port>
[[nodiscard]] std::expected<void, sys::Error> touch_1200_on(Port& port, std::chrono::milliseconds hold) {
  VEXLOAD_TRY_VOID(port.set_baud_1200());
  std::this_thread::sleep_for(hold);
  VEXLOAD_TRY_VOID(port.clear_dtr());
  return {};
}

// Opens the port at `path`, touches it as touch_1200_on does and closes it.
[[nodiscard]] std::expected<void, sys::Error> touch_1200(const std::filesystem::path& path,
                                                         std::chrono::milliseconds hold);

// Tries the board's entry methods in catalogue order (touch-1200 on its
// interface 0, then a person's double-tap) until its bootloader shows up.
[[nodiscard]] std::expected<bus::Bootloader, Error> enter_bootloader(const bundle::Catalogue& catalogue,
                                                                     const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                                     std::chrono::milliseconds limit,
                                                                     const bus::Candidate& candidate);

// After the bootloader on `written` took an image and restarted: its
// bootloader again, entering it anew when the board came back running.
[[nodiscard]] std::expected<bus::Bootloader, Error> back_to_bootloader(
    const bundle::Catalogue& catalogue, const bus::usb::Sysfs& sysfs, ui::Ui& ui,
    std::chrono::milliseconds limit, const bus::usb::Device& written, std::string_view board);

// The board's application, once it is back on the bus as `device` by identity.
[[nodiscard]] std::expected<std::optional<bus::usb::Device>, Error> application_after(
    const bus::usb::Sysfs& sysfs, const bundle::Board& board, const bus::usb::Device& device,
    std::chrono::milliseconds limit);

}  // namespace vexload::flash
