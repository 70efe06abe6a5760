#pragma once

// The flash session: every attached board the catalogue knows, one after the
// other, brought into its bootloader, confirmed from it, checked, written,
// verified from its build banner and then configured.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/catalogue.hpp"
#include "bundle/manifest.hpp"
#include "bus/choice.hpp"
#include "bus/usb.hpp"
#include "drive/drive.hpp"
#include "flash/error.hpp"
#include "flash/journal.hpp"
#include "flash/radio_step.hpp"
#include "flash/step.hpp"
#include "flash/telemetry_step.hpp"
#include "flash/verify.hpp"
#include "settings/mgmt.hpp"
#include "settings/radio.hpp"
#include "settings/telemetry.hpp"
#include "ui/ui.hpp"

namespace vexload::flash {

// How long a board may take to leave the bus, come back or show a port.

// How long the firmware may take to print its build banner after the reset.
inline constexpr std::chrono::milliseconds kBannerTimeout{15'000};

struct Outcome;
struct Options;

// One configuration step offered on a flashed board that came back: it gets
// the application `device`, the board's label, and the board's Outcome to
// record its status in. Its error ends the board.
using PostFlashStep = std::function<std::expected<void, Error>(
    ui::Ui& ui, const bus::usb::Sysfs& sysfs, const Options& options, const bus::usb::Device& device,
    std::string_view label, Outcome& outcome)>;

// The radio, telemetry-target and allow-list steps, in that order.
[[nodiscard]] std::vector<PostFlashStep> default_post_flash();

struct Options {
  std::optional<std::string> board;  // --board: the only board that may be written
  bus::Choice only{};                // --only: the boards the run may touch
  settings::mgmt::MgmtPlan management{settings::mgmt::MgmtPlan::Ask{}};
  settings::radio::RadioPlan radio{settings::radio::RadioPlan::Ask{}};
  std::chrono::milliseconds enumerate_timeout = kEnumerateTimeout;
  std::chrono::milliseconds banner_timeout = kBannerTimeout;
  settings::telemetry::TelemetryPlan telemetry{settings::telemetry::TelemetryPlan::Ask{}};
  bool dry_run = false;
  // How bootloader drives are mounted, and whether this process may.
  drive::Host host{};
  // What runs on a board once its new firmware is back.
  std::vector<PostFlashStep> post_flash = default_post_flash();
  // Given, every board the session handled is added to it, whatever its end.
  std::vector<BoardJournal>* journal = nullptr;
};

// A board that went through the session.
struct Outcome {
  std::optional<flash::Verdict> verdict;  // absent while not read back
  std::string name;                       // the board's label, its USB device name
  std::string board;                      // the catalogue board its bootloader confirmed
  std::optional<drive::Written> softdevice;
  std::optional<drive::Written> application;
  StepStatus radio = StepStatus::NotRun;
  StepStatus telemetry = StepStatus::NotRun;
  StepStatus management = StepStatus::NotRun;

  [[nodiscard]] bool confirmed() const { return application && verdict && verdict->confirmed(); }
  // What the summary says after a board that is not confirmed.
  [[nodiscard]] std::string describe() const;
};

// The session: one Outcome per board that completed every step, per board
// that failed after the overwrite was agreed (with what it got as far as), and
// per board that failed before it ("nothing was written"), so that a board
// the run meant to flash never leaves it looking successful. A board the
// catalogue does not let be written, a dry run, a board that names another
// board than --board, and a declined overwrite leave none. A failure on one
// board is an error line and the next board is handled; only an unknown
// --board, an unreadable device list or catalogue ends it.
[[nodiscard]] std::expected<std::vector<Outcome>, Error> run(const bundle::Catalogue& catalogue,
                                                             const bundle::manifest::Manifest& bundle,
                                                             const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                             const Options& options);

// "{label}: copied {what} ({bytes} bytes, {blocks} blocks…)", and a line when
// the drive went away during the flush.
void report_write(ui::Ui& ui, std::string_view label, std::string_view what, const drive::Written& written);

// The exit status of a flash run: 0 when every board confirmed (or none ran),
// 1 as soon as one did not come back or runs another build, else 2 when some
// build could not be read back.
[[nodiscard]] int exit_code(const std::vector<Outcome>& outcomes);

// After a run with at least one Outcome: how many boards confirmed, a line for
// each that did not, and the explanation of exit status 2; the exit status.
int report_summary(ui::Ui& ui, const std::vector<Outcome>& outcomes);

}  // namespace vexload::flash
