#include "flash/session.hpp"

#include <algorithm>

#include <thread>

#include <fmt/format.h>

#include "bus/boards.hpp"
#include "bus/waits.hpp"
#include "flash/boot.hpp"
#include "flash/enter.hpp"
#include "flash/mgmt_step.hpp"
#include "flash/prepare.hpp"
#include "flash/radio_step.hpp"
#include "flash/telemetry_step.hpp"
#include "image/placement.hpp"
#include "sys/trace.hpp"
#include "util/text.hpp"
#include "util/try.hpp"

namespace vexload::flash {

namespace {

constexpr std::string_view kSoftDeviceFile = "SD.UF2";
constexpr std::string_view kApplicationFile = "APP.UF2";

// A board's session ends in one of three ways: skipped (nothing), failed
// (the error), or completed (its Outcome).
using BoardResult = std::expected<std::optional<Outcome>, Error>;

Error no_drive(std::string_view name) {
  return drive_error(drive::Error{drive::Error::NoDrive{std::string(name)}});
}

// The drive opened and its INFO_UF2.TXT read.
struct OpenDrive {
  drive::Drive drive;
  image::infouf2::InfoUf2 info;
};

// Between two looks at the mount table while waiting for a desktop.
constexpr std::chrono::milliseconds kMountTablePoll{250};

// Where a desktop mounted the drive of `device` so that `host` may use it, if
// it did. A table that cannot be read (no libmount, no /proc) is a table
// without a desktop's mount: root still mounts the drive itself.
std::optional<std::filesystem::path> desktop_mount(const bus::usb::Sysfs& sysfs,
                                                   const bus::usb::Device& device, const drive::Host& host) {
  const auto number = sysfs.drive_number(device);
  if (!number) return std::nullopt;
  auto found = drive::find_desktop_mount(*number, host);
  if (!found) {
    sys::trace::say("{}: {}", device.name, found.error().message());
    return std::nullopt;
  }
  return std::move(*found);
}

// The drive of `bootloader`: where a desktop already mounted it, for root and
// other users alike; else mounted here, by root; else, for anybody else,
// wherever a desktop mounts it in the next few seconds.
std::expected<drive::Drive, drive::Error> reach_drive(const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                      const bus::Bootloader& bootloader,
                                                      const drive::Host& host) {
  const std::string& name = bootloader.device.name;
  const auto look = [&]() -> std::optional<drive::Drive> {
    const auto found = desktop_mount(sysfs, bootloader.device, host);
    if (!found) return std::nullopt;
    ui.say(fmt::format("{}: using the drive your desktop mounted at {}", name, found->string()));
    return drive::Drive::at(*found, host);
  };
  auto borrowed = look();
  if (borrowed) return std::move(*borrowed);
  if (host.root || !sysfs.drive_number(bootloader.device)) return drive::Drive::open(bootloader.drive, host);

  ui.say(fmt::format(
      "{}: waiting up to {} s for your desktop to mount its drive — without root, vexload does not mount it itself",
      name, std::chrono::duration_cast<std::chrono::seconds>(host.desktop_wait).count()));
  const auto deadline = std::chrono::steady_clock::now() + host.desktop_wait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        kMountTablePoll, deadline - std::chrono::steady_clock::now()));
    borrowed = look();
    if (borrowed) return std::move(*borrowed);
  }
  return std::unexpected(drive::Error{drive::Error::NotMounted{host.desktop_wait}});
}

std::expected<OpenDrive, Error> open_drive(const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                           const bus::Bootloader& bootloader, const drive::Host& host) {
  auto drive = reach_drive(sysfs, ui, bootloader, host);
  if (!drive) return std::unexpected(drive_error(std::move(drive).error()));
  auto info = drive->info();
  if (!info) return std::unexpected(drive_error(std::move(info).error()));
  return OpenDrive{std::move(*drive), std::move(*info)};
}

std::expected<void, Error> close_drive(drive::Drive& drive) {
  auto closed = std::move(drive).close();
  if (!closed) return std::unexpected(drive_error(std::move(closed).error()));
  return {};
}

std::expected<Identity, Error> confirm(const bundle::Catalogue& catalogue,
                                       const bundle::manifest::Manifest& bundle,
                                       const image::infouf2::InfoUf2& info, std::string_view name,
                                       const Options& options, ui::Ui& ui) {
  VEXLOAD_TRY(auto identity, confirm_identity(catalogue, bundle, info, name, options.board));
  const auto published = info.board_id();
  ui.say(fmt::format("{}: confirmed {} — Board-ID {}, bootloader {}", name, identity.board,
                     util::text::quoted(util::text::trim(published.value_or(""))),
                     info.title.value_or("unreported")));
  return identity;
}

// What the plan writes: the SoftDevice remedy when one is needed, then the application.
struct Plan {
  std::optional<image::uf2::Image> remedy;
  image::uf2::Image app;
  std::vector<std::string> lines;
};

// The images to write and the lines that announce them, or the error that
// ends the board before anything is written.
std::expected<Plan, Error> resolve(const bundle::manifest::Manifest& bundle, const Identity& identity,
                                   const bundle::Flashing& flashing, const Installed& installed,
                                   const std::optional<image::softdevice::VersionReq>& req) {
  const std::string& board = identity.board;
  const std::uint32_t start = flashing.flash.writable_start;
  const Precondition precondition = check_softdevice(installed, req);
  VEXLOAD_TRY(auto app, prepare(identity.payloads.app, bundle.dir, board, flashing));

  Plan plan{std::nullopt, std::move(app), {}};
  if (!std::holds_alternative<Precondition::Satisfied>(precondition.kind)) {
    const bundle::manifest::RemedyPayload* remedy = identity.payloads.softdevice_remedy();
    if (remedy == nullptr) {
      return std::unexpected(
          Error{Error::NoRemedy{board, req ? req->text : std::string(), installed.describe()}});
    }
    if (const auto* mismatch = std::get_if<Precondition::Mismatch>(&precondition.kind)) {
      plan.lines.push_back(fmt::format(
          "  install SoftDevice {} first — the board has {}, and {} needs {}. Writing our application onto the wrong one produces a board that goes dark.",
          remedy->file, mismatch->found, board, mismatch->req));
    } else {
      plan.lines.push_back(fmt::format(
          "  install SoftDevice {} first — the installed version cannot be read, and guessing wrong produces a board that goes dark.",
          remedy->file));
    }
    VEXLOAD_TRY(auto image, prepare(*remedy, bundle.dir, board, flashing));
    plan.lines.push_back(describe_image("which writes", image, start));
    plan.lines.push_back(fmt::format("  its licence, {}, ships with it", remedy->license));
    plan.remedy = std::move(image);
  }
  const auto& payload = identity.payloads.app;
  plan.lines.push_back(fmt::format(
      "  write {} ({})", payload.file,
      payload.git_sha ? fmt::format("git_sha={}", *payload.git_sha) : std::string("no build recorded")));
  plan.lines.push_back(describe_image("which writes", plan.app, start));
  return plan;
}

std::expected<drive::Written, Error> write(drive::Drive& drive, std::string_view file,
                                           const image::uf2::Image& image, std::uint32_t start) {
  auto written = drive.write_image(file, image, image::uf2::declined_blocks(image, start));
  if (!written) return std::unexpected(drive_error(std::move(written).error()));
  return std::move(*written);
}

// Whether a desktop mounted the drive of `device` where a dry run can read it.
bool desktop_mounted(const bus::usb::Sysfs& sysfs, const bus::usb::Device& device, drive::Host host) {
  host.read_only = true;
  return desktop_mount(sysfs, device, host).has_value();
}

// What every step of a board's session works with.
struct Session {
  const bundle::Catalogue& catalogue;
  const bundle::manifest::Manifest& bundle;
  const bus::usb::Sysfs& sysfs;
  ui::Ui& ui;
  const Options& options;
};

// One board while the session handles it. `board` is the catalogue board it
// is taken for: the one its USB ID names until its bootloader confirms one.
// `agreed` is filled from the moment the person agrees to the overwrite.
struct BoardRun {
  const bus::Candidate& candidate;
  std::string board;
  std::optional<Outcome> agreed;
  BoardJournal journal;

  [[nodiscard]] const std::string& name() const { return candidate.device.name; }
};

// The bootloader drive, opened, and what the board is by its own word.
struct Confirmed {
  OpenDrive opened;
  Identity identity;
  Installed installed;
};

// A board the session leaves alone says why: the catalogue does not let it be
// written, or a dry run stops before the first change to it.
bool passed_over(const Session& s, const bus::Candidate& candidate, const bundle::Board& guessed) {
  const std::string& name = candidate.device.name;
  if (auto flashing = guessed.require_flashing(); !flashing) {
    s.ui.say(fmt::format("{}: {}", name, flashing.error().message()));
    s.ui.say(fmt::format(
        "{}: its control commands are unaffected — --announce, --set-time, --radio-* and --watch all reach it.",
        name));
    s.ui.say("");
    return true;
  }
  if (!s.options.dry_run) return false;
  if (!candidate.in_bootloader) {
    s.ui.say(fmt::format(
        "{}: would enter the bootloader and confirm what it is there. --dry-run stops here, because rebooting a board is already a change to it.",
        name));
    return true;
  }
  if (!s.options.host.root && !desktop_mounted(s.sysfs, candidate.device, s.options.host)) {
    s.ui.say(fmt::format(
        "{}: already in its bootloader. Reading INFO_UF2.TXT off it needs root, or the drive mounted by your desktop, so run --dry-run under sudo to see the identity and SoftDevice check too.",
        name));
    return true;
  }
  return false;
}

// The board's bootloader: where it already is, or entered from its application.
std::expected<bus::Bootloader, Error> reach_bootloader(const Session& s, const bus::Candidate& candidate) {
  if (!candidate.in_bootloader) {
    return enter_bootloader(s.catalogue, s.sysfs, s.ui, s.options.enumerate_timeout, candidate);
  }
  auto node = s.sysfs.drive_node(candidate.device);
  if (!node) return std::unexpected(no_drive(candidate.device.name));
  return bus::Bootloader{candidate.device, std::move(*node)};
}

// Opens the drive (read-only for a dry run, which only reads it), confirms the
// board from INFO_UF2.TXT and reads its SoftDevice.
std::expected<Confirmed, Error> open_and_confirm(const Session& s, const bus::Bootloader& bootloader,
                                                 BoardRun& run) {
  const std::string& name = run.name();
  drive::Host host = s.options.host;
  host.read_only = host.read_only || s.options.dry_run;
  VEXLOAD_TRY(auto opened, open_drive(s.sysfs, s.ui, bootloader, host));
  if (auto board_id = opened.info.board_id()) run.journal.board_id = std::string(util::text::trim(*board_id));
  if (opened.info.title) run.journal.bootloader = opened.info.title->raw();
  VEXLOAD_TRY(auto identity, confirm(s.catalogue, s.bundle, opened.info, name, s.options, s.ui));
  Installed installed = read_installed(opened.drive, opened.info);
  run.journal.softdevice_before = installed;
  s.ui.say(fmt::format("{}: SoftDevice {}", name, installed.describe()));
  if (installed.reported && installed.in_flash && *installed.reported != *installed.in_flash) {
    s.ui.say(fmt::format(
        "{}: the bootloader's SoftDevice line and the version word in flash disagree. Going by the flash, which is the SoftDevice's own statement.",
        name));
  }
  return Confirmed{std::move(opened), std::move(identity), std::move(installed)};
}

// Says the plan and asks for the overwrite: false for a dry run, which ends
// here; Cancelled when the person declines.
std::expected<bool, Error> agree(const Session& s, std::string_view name, const Identity& identity,
                                 const Plan& plan) {
  s.ui.say(fmt::format("\n{}: this will", name));
  for (const auto& line : plan.lines) s.ui.say(line);
  if (s.options.dry_run) {
    s.ui.say(fmt::format("{}: --dry-run, so nothing was written.", name));
    s.ui.say("");
    return false;
  }
  auto answer = s.ui.confirm(fmt::format("\n{}: overwrite the firmware on this {}?", name, identity.board));
  if (!answer) return std::unexpected(io_error(std::move(answer).error()));
  if (!*answer) return std::unexpected(Error{Error::Cancelled{}});
  return true;
}

// Writes the SoftDevice remedy, follows the board back into its bootloader and
// checks, from the drive that came back, that it is the same board and that
// the remedy took.
std::expected<void, Error> write_remedy(const Session& s, BoardRun& run, Confirmed& confirmed,
                                        const image::uf2::Image& remedy, bus::Bootloader& bootloader) {
  Outcome& outcome = *run.agreed;
  const std::string& name = outcome.name;
  const std::string& board = confirmed.identity.board;
  const bundle::Flashing& flashing = *confirmed.identity.catalogue_board->flashing;
  VEXLOAD_TRY(auto written,
              write(confirmed.opened.drive, kSoftDeviceFile, remedy, flashing.flash.writable_start));
  report_write(s.ui, name, "SoftDevice", written);
  run.journal.writes.push_back({std::string(kSoftDeviceFile), written});
  outcome.softdevice = std::move(written);
  VEXLOAD_TRY_VOID(close_drive(confirmed.opened.drive));

  VEXLOAD_TRY(bootloader, back_to_bootloader(s.catalogue, s.sysfs, s.ui, s.options.enumerate_timeout,
                                             bootloader.device, board));
  VEXLOAD_TRY(confirmed.opened, open_drive(s.sysfs, s.ui, bootloader, s.options.host));
  const image::infouf2::InfoUf2& info = confirmed.opened.info;
  // Checked again, but only the new SoftDevice is worth a line here.
  VEXLOAD_TRY(const Identity same, confirm_identity(s.catalogue, s.bundle, info, name, s.options.board));
  if (same.board != board) {
    // The bootloader that came back names another board: write nothing more.
    return std::unexpected(Error{Error::WrongBoard{
        name, board, same.board, std::string(util::text::trim(info.board_id().value_or("")))}});
  }
  const Installed now = read_installed(confirmed.opened.drive, info);
  run.journal.softdevice_after = now;
  s.ui.say(fmt::format("{}: SoftDevice now {}", name, now.describe()));
  return remedy_took(now, flashing.softdevice, board);
}

std::expected<void, Error> write_application(const Session& s, BoardRun& run, Confirmed& confirmed,
                                             const image::uf2::Image& app) {
  Outcome& outcome = *run.agreed;
  const bundle::Flashing& flashing = *confirmed.identity.catalogue_board->flashing;
  VEXLOAD_TRY(auto written,
              write(confirmed.opened.drive, kApplicationFile, app, flashing.flash.writable_start));
  report_write(s.ui, outcome.name, "application", written);
  run.journal.writes.push_back({std::string(kApplicationFile), written});
  outcome.application = std::move(written);
  return close_drive(confirmed.opened.drive);
}

// Reads the new build back from the board's banner, then runs the
// configuration steps on the application that came back.
std::expected<void, Error> verify_and_configure(const Session& s, Outcome& outcome, const Identity& identity,
                                                const bus::Bootloader& bootloader) {
  VEXLOAD_TRY(auto booted,
              verify_boot(s.sysfs, s.ui, {s.options.enumerate_timeout, s.options.banner_timeout},
                          *identity.catalogue_board, identity.payloads.app, bootloader.device, outcome.name));
  outcome.verdict = std::move(booted.verdict);
  if (!booted.device) return {};
  for (const auto& step : s.options.post_flash) {
    VEXLOAD_TRY_VOID(step(s.ui, s.sysfs, s.options, *booted.device, outcome.name, outcome));
  }
  return {};
}

BoardResult flash_board(const Session& s, BoardRun& run) {
  auto guessed = s.catalogue.board(run.candidate.board);
  if (!guessed) return std::unexpected(manifest_error(std::move(guessed).error()));
  if (passed_over(s, run.candidate, guessed->get())) {
    run.journal.end = BoardEnd::PassedOver;
    return std::nullopt;
  }

  VEXLOAD_TRY(auto bootloader, reach_bootloader(s, run.candidate));
  run.journal.entry = bootloader.entry;
  VEXLOAD_TRY(auto confirmed, open_and_confirm(s, bootloader, run));
  // From here on the board is the one its bootloader named.
  const Identity& identity = confirmed.identity;
  run.board = identity.board;
  const bundle::Flashing& flashing = *identity.catalogue_board->flashing;
  VEXLOAD_TRY(auto plan, resolve(s.bundle, identity, flashing, confirmed.installed, flashing.softdevice));
  run.journal.plan = plan.lines;
  VEXLOAD_TRY(const bool agreed, agree(s, run.name(), identity, plan));
  if (!agreed) {
    run.journal.end = BoardEnd::DryRun;
    return std::nullopt;
  }

  run.agreed = Outcome{std::nullopt, run.name(), identity.board, std::nullopt, std::nullopt};
  Outcome& outcome = *run.agreed;
  if (plan.remedy) {
    VEXLOAD_TRY_VOID(write_remedy(s, run, confirmed, *plan.remedy, bootloader));
  }
  VEXLOAD_TRY_VOID(write_application(s, run, confirmed, plan.app));
  VEXLOAD_TRY_VOID(verify_and_configure(s, outcome, identity, bootloader));
  return std::move(outcome);
}

// What a board that failed leaves in the summary. Once the overwrite was
// agreed, what it got as far as. Before that, "nothing was written", which
// fails the run like any other board that is not running the bundle, except
// where nothing was meant to be written: a dry run, a board that names
// another board than --board asked for, an overwrite the person declined.
std::optional<Outcome> counted(const Options& options, BoardRun& run, const Error& error) {
  if (run.agreed) return std::move(run.agreed);
  if (options.dry_run || std::holds_alternative<Error::WrongBoard>(error.kind) ||
      std::holds_alternative<Error::Cancelled>(error.kind)) {
    return std::nullopt;
  }
  return Outcome{std::nullopt, run.name(), run.board, std::nullopt, std::nullopt};
}

// A board's journal as the run begins with it.
BoardJournal started(const bus::Candidate& candidate) {
  BoardJournal journal;
  journal.label = candidate.device.name;
  if (candidate.device.serial) journal.serial = candidate.device.serial->raw();
  journal.board = candidate.board;
  journal.in_bootloader = candidate.in_bootloader;
  return journal;
}

// What a board's Outcome adds to its journal: the verdict and the steps that ran.
void finished(BoardJournal& journal, const Outcome& outcome) {
  journal.verdict = outcome.verdict;
  journal.radio = outcome.radio;
  journal.telemetry = outcome.telemetry;
  journal.management = outcome.management;
}

// One configuration step after a flash: `configure` (set_radio,
// set_telemetry_on or set_mgmt_on) runs with the options' `plan` and the
// session's port wait; `status` in the board's Outcome records that it ran.
template <typename Plan, typename Configure>
PostFlashStep post_flash_step(Plan Options::* plan, StepStatus Outcome::* status, Configure configure) {
  return [plan, status, configure](ui::Ui& ui, const bus::usb::Sysfs& sysfs, const Options& options,
                                   const bus::usb::Device& device, std::string_view label,
                                   Outcome& outcome) -> std::expected<void, Error> {
    const StepOptions step_options{.enumerate_timeout = options.enumerate_timeout};
    auto done = configure(ui, sysfs, options.*plan, device, label, step_options);
    if (!done) return std::unexpected(std::move(done).error());
    outcome.*status = StepStatus::Ran;
    return {};
  };
}

}  // namespace

std::vector<PostFlashStep> default_post_flash() {
  return {
      post_flash_step(&Options::radio, &Outcome::radio, &set_radio),
      post_flash_step(&Options::telemetry, &Outcome::telemetry, &set_telemetry_on),
      post_flash_step(&Options::management, &Outcome::management, &set_mgmt_on),
  };
}

std::string Outcome::describe() const {
  if (verdict) return verdict->describe();
  if (application) return "flashed, and the running build is unknown — it was never read back";
  if (softdevice) return "the SoftDevice remedy was written, but the application was not";
  return "nothing was written";
}

void report_write(ui::Ui& ui, std::string_view label, std::string_view what, const drive::Written& written) {
  std::string line =
      fmt::format("{}: copied {} ({} bytes, {} blocks", label, what, written.bytes, written.blocks);
  if (written.declined != 0) line += fmt::format(", {} of them declined", written.declined);
  line += ")";
  ui.say(line);
  if (written.vanished) {
    ui.say(fmt::format(
        "{}: the drive went away mid-flush, which is what a bootloader rebooting on the last block looks like — not a failure",
        label));
  }
}

int exit_code(const std::vector<Outcome>& outcomes) {
  int status = 0;
  for (const auto& outcome : outcomes) {
    if (!outcome.application) return 1;
    if (!outcome.verdict) {
      status = 2;
      continue;
    }
    const auto& kind = outcome.verdict->kind;
    if (std::holds_alternative<flash::Verdict::WrongBuild>(kind) ||
        std::holds_alternative<flash::Verdict::NotBack>(kind)) {
      return 1;
    }
    if (std::holds_alternative<flash::Verdict::Unknown>(kind)) status = 2;
  }
  return status;
}

int report_summary(ui::Ui& ui, const std::vector<Outcome>& outcomes) {
  const auto confirmed = std::count_if(outcomes.begin(), outcomes.end(),
                                       [](const Outcome& outcome) { return outcome.confirmed(); });
  ui.say(fmt::format("\n{} of {} board(s) confirmed running the firmware in this bundle.", confirmed,
                     outcomes.size()));
  for (const auto& outcome : outcomes) {
    if (!outcome.confirmed())
      ui.say(fmt::format("  {} ({}): {}", outcome.name, outcome.board, outcome.describe()));
  }
  const int status = exit_code(outcomes);
  if (status == 2) {
    ui.say(fmt::format(
        "Exit {}: every board took the write and none contradicted it, so this is not a failed flash — it is a flash nobody could read back. Exit {} is reserved for a board that did not come back or that named a different build.",
        2, 1));
  }
  return status;
}

std::expected<std::vector<Outcome>, Error> run(const bundle::Catalogue& catalogue,
                                               const bundle::manifest::Manifest& bundle,
                                               const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                               const Options& options) {
  const auto flashable = catalogue.flashable_names();
  if (options.board) {
    const bundle::Board* board = catalogue.find(*options.board);
    if (!board) {
      return std::unexpected(manifest_error(
          bundle::manifest::Error{bundle::manifest::Error::UnknownBoard{*options.board, flashable}}));
    }
    if (auto flashing = board->require_flashing(); !flashing) {
      return std::unexpected(manifest_error(std::move(flashing).error()));
    }
  }

  auto listed = bus::find_candidates(catalogue, sysfs);
  if (!listed) return std::unexpected(io_error(std::move(listed).error()));
  // A board --only leaves out is not touched, nor listed as found.
  const auto candidates = options.only.filter(std::move(*listed));
  if (candidates.empty()) {
    // A run that fails for it says why under --quiet too; a dry run does not fail.
    const auto tell = [&](std::string_view line) {
      if (options.dry_run) {
        ui.say(line);
      } else {
        ui.error(line);
      }
    };
    tell("No board vexload knows is attached.");
    tell(fmt::format("It flashes: {}. Nothing to do.", util::text::join(flashable)));
    tell(
        "If one is plugged in, what it is running neither enumerates nor answers the 1200-baud touch, so there is nothing here to knock on.");
    tell("Double-tap RESET to hold it in its bootloader, then run this again.");
    return std::vector<Outcome>{};
  }
  ui.say(fmt::format("Found {} device(s):", candidates.size()));
  for (const auto& candidate : candidates) ui.say(candidate.describe());
  ui.say("");

  const Session session{catalogue, bundle, sysfs, ui, options};
  std::vector<Outcome> outcomes;
  for (const auto& candidate : candidates) {
    BoardRun run{candidate, candidate.board, std::nullopt, started(candidate)};
    auto result = flash_board(session, run);
    if (!result) {
      ui.error(fmt::format("{}: {}", candidate.device.name, result.error().message()));
      ui.say("");
      run.journal.end = std::holds_alternative<Error::Cancelled>(result.error().kind) ? BoardEnd::Declined
                                                                                      : BoardEnd::Failed;
      run.journal.error = result.error();
      if (auto outcome = counted(options, run, result.error())) {
        finished(run.journal, *outcome);
        outcomes.push_back(std::move(*outcome));
      }
    } else if (*result) {
      run.journal.end = BoardEnd::Completed;
      finished(run.journal, **result);
      outcomes.push_back(std::move(**result));
    }
    if (options.journal) {
      run.journal.board = run.board;  // the board its bootloader confirmed, once it did
      options.journal->push_back(std::move(run.journal));
    }
  }
  return outcomes;
}

}  // namespace vexload::flash
