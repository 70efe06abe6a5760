#pragma once

// Bringing a running board into its UF2 bootloader, and following it back
// there (or out to its application) across the resets a write causes.

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

#include "bundle/catalogue.hpp"
#include "bus/boards.hpp"
#include "bus/usb.hpp"
#include "bus/waits.hpp"
#include "flash/error.hpp"
#include "ui/ui.hpp"

namespace vexload::flash {

// The 1200-baud port stays open this long before it is closed again.
inline constexpr std::chrono::milliseconds kTouchHold{100};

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
