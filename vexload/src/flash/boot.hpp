#pragma once

// After the application was written: the board's return as its application,
// and the build banner on its debug port judged against the bundle.

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

#include "bundle/catalogue.hpp"
#include "bundle/manifest.hpp"
#include "bus/usb.hpp"
#include "flash/error.hpp"
#include "flash/verify.hpp"
#include "ui/ui.hpp"

namespace vexload::flash {

// Between two attempts at the debug port within the banner window.
inline constexpr std::chrono::milliseconds kBannerRetry{200};

// The two limits of the wait: for the board to leave and come back (each),
// and for its banner after it came back.
struct BootTimeouts {
  std::chrono::milliseconds enumerate;
  std::chrono::milliseconds banner;
};

struct Booted {
  flash::Verdict verdict;
  std::optional<bus::usb::Device> device;  // the application, when it came back
};

// Waits for the bootloader `written` to leave and the board to come back as
// its application, then reads its build banner. Only the board's ID list and
// the device listing are errors; everything the board does is a verdict.
[[nodiscard]] std::expected<Booted, Error> verify_boot(
    const bus::usb::Sysfs& sysfs, ui::Ui& ui, const BootTimeouts& timeouts, const bundle::Board& board,
    const bundle::manifest::Payload& app, const bus::usb::Device& written, std::string_view label);

}  // namespace vexload::flash
