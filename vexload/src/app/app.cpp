#include "app/app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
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
#include "app/verbose.hpp"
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
#include "report/json.hpp"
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
    "Not running as root. A board is written only through the drive your desktop mounts when the board enters its bootloader; one whose drive nobody mounts stops there. Re-run with sudo to have vexload mount the drives itself.";

// Where a run's output goes: with --json, one document on standard output
// and the transcript on standard error.
struct Output {
  const Streams& streams;
  bool json = false;
  std::string_view mode;  // the mode the document names

  [[nodiscard]] report::Head head(int status) const { return {cli::kVersion, mode, status}; }
  // Writes the document and gives the run's exit status.
  int document(int status, const std::string& text) const {
    streams.out << text;
    streams.out.flush();
    return status;
  }
};

// Ends the run: "vexload: {message}" on standard error, exit status 1, and
// with --json the error as the document, `kind` naming what failed.
int fail(const Output& output, std::string_view kind, std::string_view message) {
  // A message may carry a board's or a bundle's text: nothing in it reaches
  // the terminal as a control.
  output.streams.err << "vexload: " << util::text::shown(message, {.line_feeds = true}) << '\n';
  output.streams.err.flush();
  if (output.json) {
    return output.document(1, report::error_document(output.head(1), kind, message, output.mode == "watch"));
  }
  return 1;
}

// Whether standard output is a terminal a person reads a board's log on.
bool out_on_a_terminal(const Streams& streams) {
  return streams.out_fd >= 0 && ::isatty(streams.out_fd) == 1;
}

int summarize(const std::filesystem::path& path, const Output& output) {
  const Streams& streams = output.streams;
  if (output.json) {
    auto summary = watch::summarize::summary_file(path);
    if (!summary) return fail(output, "Summarize", summary.error().message());
    return output.document(0, report::summary_document(output.head(0), *summary));
  }
  auto report = watch::summarize::report_file(path);
  if (!report) return fail(output, "Summarize", report.error().message());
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
int list_mode(const bundle::Catalogue& catalogue, const bus::usb::Sysfs& sysfs, const Output& output) {
  auto listed = bus::list_attached(catalogue, sysfs);
  if (!listed) return fail(output, "Io", listed.error().message());
  if (output.json) return output.document(0, report::list_document(output.head(0), *listed));
  for (const auto& line : list_lines(*listed)) output.streams.out << line << '\n';
  output.streams.out.flush();
  return 0;
}

// A one-shot command, `option` on the command line, run by `command` with the
// options given: its exit status, 0 when every board took it.
int run_command(
    const Output& output, std::string_view option, const control::CommandOptions& options,
    const std::function<std::expected<bool, sys::Error>(const control::CommandOptions&)>& command) {
  std::vector<control::BoardRecord> records;
  control::CommandOptions recorded = options;
  recorded.records = &records;
  const auto result = command(recorded);
  if (!result) return fail(output, "Io", result.error().message());
  const int status = *result ? 0 : 1;
  if (output.json)
    return output.document(status, report::command_document(output.head(status), option, records));
  return status;
}

int flash_path(const cli::Cli& cli, const Settled& settled, const bundle::Catalogue& catalogue, ui::Ui& ui,
               const bus::usb::Sysfs& sysfs, const bus::Choice& only, const Output& output) {
  const Streams& streams = output.streams;
  auto dir = bundle::manifest::locate(cli.bundle);
  if (!dir) return fail(output, "Bundle", dir.error().message());
  auto loaded = bundle::manifest::load(*dir, catalogue);
  if (!loaded) return fail(output, "Bundle", loaded.error().message());
  const bundle::manifest::Manifest& bundle = *loaded;

  ui.say(fmt::format("{} {} — bundle {} from {}, built with {}, carrying {}", cli::kName, cli::kVersion,
                     bundle.bundle.version, bundle.bundle.built.value_or("an unknown date"),
                     bundle.bundle.toolchain.value_or("an unrecorded compiler"),
                     util::text::join(bundle.names())));

  if (cli.check_bundle) {
    auto verified = bundle.verify_all();
    if (!verified) return fail(output, "Bundle", verified.error().message());
    ui.say("Every image in this bundle matches its recorded checksum.");
    if (output.json) {
      return output.document(0, report::check_bundle_document(output.head(0), bundle.bundle, bundle.names()));
    }
    return 0;
  }
  // Where a drive gets its mount point, settled before any board is touched.
  auto temp_dir = sys::temp_dir();
  if (!temp_dir) return fail(output, "Io", temp_dir.error().message());
  if (!cli.dry_run && !sys::is_root()) ui.say(kRootWarning);

  // Ctrl-C, or a service manager stopping the run, must not leave a drive mounted.
  const sys::SignalCleanup cleanup;

  std::vector<flash::BoardJournal> journal;
  flash::Options options;
  options.board = cli.board;
  options.only = only;
  options.dry_run = cli.dry_run;
  options.radio = settled.radio;
  options.telemetry = settled.telemetry;
  options.management = settings::mgmt::flash_plan(cli.no_management);
  // Kept only for a document: a long run keeps no more than its summary needs.
  if (output.json) options.journal = &journal;
  // Each image's blocks counted on standard error while they go, for a person watching there.
  // The verbose log's lines say the same and more, and would break into it.
  const auto progress = progress_line(streams.err_fd, cli.quiet || cli.verbose);
  options.host.progress = progress.get();
  options.host.temp_dir = std::move(*temp_dir);
  auto outcomes = flash::run(catalogue, bundle, sysfs, ui, options);
  if (!outcomes) return fail(output, report::kind_of(outcomes.error()), outcomes.error().message());
  int status = 0;
  if (outcomes->empty()) {
    status = cli.dry_run ? 0 : 1;
  } else {
    status = flash::report_summary(ui, *outcomes);
  }
  if (!output.json) return status;
  const auto confirmed = static_cast<std::size_t>(
      std::ranges::count_if(*outcomes, [](const flash::Outcome& outcome) { return outcome.confirmed(); }));
  return output.document(status, report::flash_document(output.head(status), bundle.bundle, bundle.names(),
                                                        journal, outcomes->size(), confirmed));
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
               const Output& output) {
  const Streams& streams = output.streams;
  sys::Interrupts interrupts(/*ignore_broken_pipe=*/cli.out.has_value());
  const auto watched = watch::watch(catalogue, sysfs, cli.quiet, *cli.watch, cli.out, streams.out,
                                    {.stop = [] { return sys::Interrupts::caught() != 0; },
                                     .on_a_terminal = out_on_a_terminal(streams),
                                     .shape = output.json ? &report::watch_line : nullptr});
  if (!watched) return fail(output, "Watch", watched.error().message());
  streams.out.flush();
  interrupts.end_as_caught();
  return 0;
}

// The name of the mode a run with `cli` is in, as a document gives it.
std::string_view mode_of(const cli::Cli& cli) {
  if (cli.summarize) return "summarize";
  if (cli.list) return "list";
  if (cli.watch) return "watch";
  const bool command = cli.set_time || cli.set_tx_spacing || cli.announce || cli.set_ble_tx_gap ||
                       cli.store_storm || cli.stamp_cost || cli.peering_cost || cli.set_tx_power ||
                       cli.set_telemetry || cli.set_media || cli.management_identity ||
                       cli.clear_management || cli.set_name || cli.clear_name || cli.set_position ||
                       cli.clear_position;
  if (command) return "command";
  if (cli.check_bundle) return "check-bundle";
  return cli.dry_run ? "dry-run" : "flash";
}

// The one-shot command the line asks for, as its option; empty for none.
std::string_view command_of(const cli::Cli& cli, const Settled& settled) {
  if (cli.set_time) return "--set-time";
  if (cli.set_tx_spacing) return "--set-tx-spacing";
  if (cli.announce) return "--announce";
  if (cli.set_ble_tx_gap) return "--set-ble-tx-gap";
  if (cli.store_storm) return "--store-storm";
  if (cli.stamp_cost || cli.peering_cost) return cli.stamp_cost ? "--stamp-cost" : "--peering-cost";
  if (settled.tx_power) return "--set-tx-power";
  if (cli.set_telemetry) return "--set-telemetry";
  if (settled.media) return "--set-media";
  if (settled.management) return cli.clear_management ? "--clear-management" : "--management-identity";
  if (settled.name) return cli.clear_name ? "--clear-name" : "--set-name";
  if (settled.position) return cli.clear_position ? "--clear-position" : "--set-position";
  return "";
}

// The one-shot commands in dispatch order; the first present one runs.
int dispatch(const cli::Cli& cli, const Settled& settled, const bundle::Catalogue& catalogue, ui::Ui& ui,
             const Output& output) {
  if (cli.summarize) return summarize(*cli.summarize, output);
  const bus::usb::Sysfs sysfs(cli.sysfs.value_or(bus::usb::kSysfsRoot), bus::usb::kDevDir);
  if (cli.list) return list_mode(catalogue, sysfs, output);
  if (cli.watch) return watch_mode(cli, catalogue, sysfs, output);
  // The boards --only names, found on the bus before any is touched.
  auto only = choose(catalogue, sysfs, cli);
  if (!only) return fail(output, "Only", only.error().message());
  const control::CommandOptions commands{.only = *only};
  const std::string_view option = command_of(cli, settled);
  const auto command = [&](const auto& run) { return run_command(output, option, commands, run); };
  if (cli.set_time) {
    const auto unix_seconds = [] {
      const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
      return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    };
    if (unix_seconds() < 0)
      return fail(output, "Clock", "the host clock is before 1970; refusing to teach a board that");
    // Read again for every frame: a clock set back below 1970 meanwhile says 1970.
    const control::UnixSeconds now = [&] {
      return static_cast<std::uint64_t>(std::max<std::int64_t>(unix_seconds(), 0));
    };
    return command([&](const auto& o) { return control::set_time(catalogue, sysfs, ui, now, o); });
  }
  if (cli.set_tx_spacing) {
    return command(
        [&](const auto& o) { return control::set_tx_spacing(catalogue, sysfs, ui, *cli.set_tx_spacing, o); });
  }
  if (cli.announce) return command([&](const auto& o) { return control::announce(catalogue, sysfs, ui, o); });
  if (cli.set_ble_tx_gap) {
    return command(
        [&](const auto& o) { return control::set_ble_tx_gap(catalogue, sysfs, ui, *cli.set_ble_tx_gap, o); });
  }
  if (cli.store_storm) {
    return command(
        [&](const auto& o) { return control::store_storm(catalogue, sysfs, ui, *cli.store_storm, o); });
  }
  if (cli.stamp_cost || cli.peering_cost) {
    constexpr std::uint8_t kNotGiven = quillomer_core::envelope::kCostNotGiven;
    return command([&](const auto& o) {
      return control::set_pn_config(catalogue, sysfs, ui, cli.stamp_cost.value_or(kNotGiven),
                                    cli.peering_cost.value_or(kNotGiven), o);
    });
  }
  if (settled.tx_power) {
    return command(
        [&](const auto& o) { return control::set_tx_power(catalogue, sysfs, ui, *settled.tx_power, o); });
  }
  if (cli.set_telemetry) {
    return command(
        [&](const auto& o) { return control::set_telemetry(catalogue, sysfs, ui, settled.telemetry, o); });
  }
  if (settled.media) {
    return command(
        [&](const auto& o) { return control::set_media(catalogue, sysfs, ui, *settled.media, o); });
  }
  if (settled.management) {
    return command(
        [&](const auto& o) { return control::set_mgmt(catalogue, sysfs, ui, *settled.management, o); });
  }
  if (settled.name) {
    return command([&](const auto& o) { return control::set_name(catalogue, sysfs, ui, *settled.name, o); });
  }
  if (settled.position) {
    return command([&](const auto& o) {
      return control::set_fixed_position(catalogue, sysfs, ui, *settled.position, o);
    });
  }
  return flash_path(cli, settled, catalogue, ui, sysfs, *only, output);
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

  VerboseLog verbose_log(streams.err);
  std::optional<sys::trace::Installed> verbose;
  if (cli.verbose) verbose.emplace(verbose_log);

  auto settled = settle(cli);
  const Output early{streams, cli.json, mode_of(cli)};
  if (!settled) return fail(early, "Settle", settled.error());

  auto catalogue = bundle::Catalogue::builtin();
  if (!catalogue) return fail(early, "Catalogue", catalogue.error().message());

  // With --json the transcript goes to standard error, so that standard
  // output holds the document alone.
  std::ostream& transcript = cli.json ? streams.err : streams.out;
  std::unique_ptr<ui::Ui> ui;
  if (cli.yes) {
    ui = std::make_unique<ui::Assumed>(cli.quiet, transcript);
  } else {
    ui = std::make_unique<ui::Console>(cli.quiet, streams.in, transcript);
  }
  return dispatch(cli, *settled, *catalogue, *ui, early);
}

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(true);
  return run(std::vector<std::string>(argv, argv + argc),
             Streams{std::cin, std::cout, std::cerr, STDERR_FILENO, STDOUT_FILENO});
}

}  // namespace vexload::app
