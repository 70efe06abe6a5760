#include "app/app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string_view>

#include <fmt/format.h>
#include <unistd.h>

#include "app/cli.hpp"
#include "app/list.hpp"
#include "app/progress_line.hpp"
#include "app/settle.hpp"
#include "bundle/catalogue.hpp"
#include "bundle/manifest.hpp"
#include "bus/choice.hpp"
#include "bus/listing.hpp"
#include "bus/usb.hpp"
#include "control/commands.hpp"
#include "control/set_media.hpp"
#include "control/set_mgmt.hpp"
#include "control/set_name.hpp"
#include "control/set_position.hpp"
#include "control/set_radio.hpp"
#include "control/set_telemetry.hpp"
#include "control/set_tx_power.hpp"
#include "flash/session.hpp"
#include "quillomer_core/envelope.hpp"
#include "sys/error.hpp"
#include "sys/files.hpp"
#include "sys/interrupts.hpp"
#include "sys/mount.hpp"
#include "sys/on_signal.hpp"
#include "ui/console.hpp"
#include "util/text.hpp"
#include "watch/summarize.hpp"
#include "watch/watch.hpp"

namespace vexload::app {

namespace {

constexpr std::string_view kRootWarning =
    "Not running as root. The bootloader drive is a root:disk block device, so this will get as far as identifying boards and then stop. Re-run with sudo to write.";

// Ends the run: "vexload: {message}" on standard error, exit status 1.
int fail(const Streams& streams, std::string_view message) {
  // A message may carry a board's or a bundle's text: nothing in it reaches
  // the terminal as a control.
  streams.err << "vexload: " << util::text::shown(message, {.line_feeds = true}) << '\n';
  streams.err.flush();
  return 1;
}

// Whether standard output is a terminal a person reads a board's log on.
bool out_on_a_terminal(const Streams& streams) {
  return streams.out_fd >= 0 && ::isatty(streams.out_fd) == 1;
}

int summarize(const std::filesystem::path& path, const Streams& streams) {
  auto report = watch::summarize::report_file(path);
  if (!report) return fail(streams, report.error().message());
  // The lines quoted from the log keep their colours on a terminal and no
  // other control; a pipe or a file gets them as they were.
  if (out_on_a_terminal(streams)) {
    streams.out << util::text::shown(*report, {.line_feeds = true, .colours = true});
  } else {
    streams.out << *report;
  }
  streams.out.flush();
  return 0;
}

// Lists what is attached, reading sysfs only.
int list_mode(const bundle::Catalogue& catalogue, const bus::usb::Sysfs& sysfs, const Streams& streams) {
  auto listed = bus::list_attached(catalogue, sysfs);
  if (!listed) return fail(streams, listed.error().message());
  for (const auto& line : list_lines(*listed)) streams.out << line << '\n';
  streams.out.flush();
  return 0;
}

// A one-shot command's result as the exit status: 0 when every board took it.
int command_status(const std::expected<bool, sys::Error>& result, const Streams& streams) {
  if (!result) return fail(streams, result.error().message());
  return *result ? 0 : 1;
}

int flash_path(const cli::Cli& cli, const Settled& settled, const bundle::Catalogue& catalogue, ui::Ui& ui,
               const bus::usb::Sysfs& sysfs, const bus::Choice& only, const Streams& streams) {
  auto dir = bundle::manifest::locate(cli.bundle);
  if (!dir) return fail(streams, dir.error().message());
  auto loaded = bundle::manifest::load(*dir, catalogue);
  if (!loaded) return fail(streams, loaded.error().message());
  const bundle::manifest::Manifest& bundle = *loaded;

  ui.say(fmt::format("{} {} — bundle {} from {}, built with {}, carrying {}", cli::kName, cli::kVersion,
                     bundle.bundle.version, bundle.bundle.built.value_or("an unknown date"),
                     bundle.bundle.toolchain.value_or("an unrecorded compiler"),
                     util::text::join(bundle.names())));

  if (cli.check_bundle) {
    auto verified = bundle.verify_all();
    if (!verified) return fail(streams, verified.error().message());
    ui.say("Every image in this bundle matches its recorded checksum.");
    return 0;
  }
  // Where a drive gets its mount point, settled before any board is touched.
  auto temp_dir = sys::temp_dir();
  if (!temp_dir) return fail(streams, temp_dir.error().message());
  if (!cli.dry_run && !sys::is_root()) ui.say(kRootWarning);

  // Ctrl-C, or a service manager stopping the run, must not leave a drive mounted.
  const sys::SignalCleanup cleanup;

  flash::Options options;
  options.board = cli.board;
  options.only = only;
  options.dry_run = cli.dry_run;
  options.radio = settled.radio;
  options.telemetry = settled.telemetry;
  options.management = settings::mgmt::flash_plan(cli.no_management);
  // Each image's blocks counted on standard error while they go, for a person watching there.
  const auto progress = progress_line(streams.err_fd, cli.quiet);
  options.host.progress = progress.get();
  options.host.temp_dir = std::move(*temp_dir);
  auto outcomes = flash::run(catalogue, bundle, sysfs, ui, options);
  if (!outcomes) return fail(streams, outcomes.error().message());
  if (outcomes->empty()) return cli.dry_run ? 0 : 1;

  return flash::report_summary(ui, *outcomes);
}

// --only's boards, chosen among those attached now; every board without it.
// A flash run that only checks the bundle touches no board and chooses none.
std::expected<bus::Choice, sys::Error> choose(const bundle::Catalogue& catalogue,
                                              const bus::usb::Sysfs& sysfs, const cli::Cli& cli) {
  if (cli.only.empty() || cli.check_bundle) return bus::Choice{};
  auto attached = bus::find_candidates(catalogue, sysfs);
  if (!attached) return std::unexpected(std::move(attached).error());
  return bus::Choice::make(*attached, cli.only);
}

// Watches until interrupted; the interrupt then ends the process as it would
// have without the watch catching it, once the port is closed and every
// line is out.
int watch_mode(const cli::Cli& cli, const bundle::Catalogue& catalogue, const bus::usb::Sysfs& sysfs,
               const Streams& streams) {
  sys::Interrupts interrupts(/*ignore_broken_pipe=*/cli.out.has_value());
  const auto watched = watch::watch(
      catalogue, sysfs, cli.quiet, *cli.watch, cli.out, streams.out,
      {.stop = [] { return sys::Interrupts::caught() != 0; }, .on_a_terminal = out_on_a_terminal(streams)});
  if (!watched) return fail(streams, watched.error().message());
  streams.out.flush();
  interrupts.end_as_caught();
  return 0;
}

// The one-shot commands in dispatch order; the first present one runs.
int dispatch(const cli::Cli& cli, const Settled& settled, const bundle::Catalogue& catalogue, ui::Ui& ui,
             const Streams& streams) {
  if (cli.summarize) return summarize(*cli.summarize, streams);
  const bus::usb::Sysfs sysfs(cli.sysfs.value_or(bus::usb::kSysfsRoot), bus::usb::kDevDir);
  if (cli.list) return list_mode(catalogue, sysfs, streams);
  if (cli.watch) return watch_mode(cli, catalogue, sysfs, streams);
  // The boards --only names, found on the bus before any is touched.
  auto only = choose(catalogue, sysfs, cli);
  if (!only) return fail(streams, only.error().message());
  const control::CommandOptions commands{.only = *only};
  if (cli.set_time) {
    const auto unix_seconds = [] {
      const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
      return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    };
    if (unix_seconds() < 0)
      return fail(streams, "the host clock is before 1970; refusing to teach a board that");
    // Read again for every frame: a clock set back below 1970 meanwhile says 1970.
    const control::UnixSeconds now = [&] {
      return static_cast<std::uint64_t>(std::max<std::int64_t>(unix_seconds(), 0));
    };
    return command_status(control::set_time(catalogue, sysfs, ui, now, commands), streams);
  }
  if (cli.set_tx_spacing) {
    return command_status(control::set_tx_spacing(catalogue, sysfs, ui, *cli.set_tx_spacing, commands),
                          streams);
  }
  if (cli.announce) return command_status(control::announce(catalogue, sysfs, ui, commands), streams);
  if (cli.set_ble_tx_gap) {
    return command_status(control::set_ble_tx_gap(catalogue, sysfs, ui, *cli.set_ble_tx_gap, commands),
                          streams);
  }
  if (cli.store_storm)
    return command_status(control::store_storm(catalogue, sysfs, ui, *cli.store_storm, commands), streams);
  if (cli.stamp_cost || cli.peering_cost) {
    constexpr std::uint8_t kNotGiven = quillomer_core::envelope::kCostNotGiven;
    return command_status(control::set_pn_config(catalogue, sysfs, ui, cli.stamp_cost.value_or(kNotGiven),
                                                 cli.peering_cost.value_or(kNotGiven), commands),
                          streams);
  }
  if (settled.tx_power) {
    return command_status(control::set_tx_power(catalogue, sysfs, ui, *settled.tx_power, commands), streams);
  }
  if (cli.set_telemetry) {
    return command_status(control::set_telemetry(catalogue, sysfs, ui, settled.telemetry, commands), streams);
  }
  if (settled.media)
    return command_status(control::set_media(catalogue, sysfs, ui, *settled.media, commands), streams);
  if (settled.management) {
    return command_status(control::set_mgmt(catalogue, sysfs, ui, *settled.management, commands), streams);
  }
  if (settled.name)
    return command_status(control::set_name(catalogue, sysfs, ui, *settled.name, commands), streams);
  if (settled.position) {
    return command_status(control::set_fixed_position(catalogue, sysfs, ui, *settled.position, commands),
                          streams);
  }
  return flash_path(cli, settled, catalogue, ui, sysfs, *only, streams);
}

}  // namespace

int run(const std::vector<std::string>& args, Streams streams) {
  auto parsed = cli::parse(args);
  if (auto* exit = std::get_if<cli::Exit>(&parsed)) {
    streams.out << exit->out;
    streams.err << exit->err;
    streams.out.flush();
    streams.err.flush();
    return exit->status;
  }
  const cli::Cli& cli = std::get<cli::Cli>(parsed);

  auto settled = settle(cli);
  if (!settled) return fail(streams, settled.error());

  auto catalogue = bundle::Catalogue::builtin();
  if (!catalogue) return fail(streams, catalogue.error().message());

  std::unique_ptr<ui::Ui> ui;
  if (cli.yes) {
    ui = std::make_unique<ui::Assumed>(cli.quiet, streams.out);
  } else {
    ui = std::make_unique<ui::Console>(cli.quiet, streams.in, streams.out);
  }
  return dispatch(cli, *settled, *catalogue, *ui, streams);
}

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(true);
  return run(std::vector<std::string>(argv, argv + argc),
             Streams{std::cin, std::cout, std::cerr, STDERR_FILENO, STDOUT_FILENO});
}

}  // namespace vexload::app
