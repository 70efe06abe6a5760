/*
 * Checks the watch options, builds the Sink that takes the debug log, opens the first port, and
 * hands that port to watch_loop with a reopener that can find the port again later. A target
 * containing a slash is treated as a device path and reopened by that path. Any other target is
 * resolved to one running board; its debug tty is awaited and opened, and the board is then
 * followed through board_reopener. The option check and the opening of the output file both come
 * before any port is touched, so a bad --out fails before the board is read.
 */
#include "watch/watch.hpp"

#include <fcntl.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "bus/waits.hpp"
#include "util/try.hpp"

namespace vexload::watch {

std::expected<void, Error> check_options(bool quiet, bool has_out) {
  // Of the four combinations, only quiet with no output file is refused.
  if (quiet && !has_out) return std::unexpected(Error{Error::QuietIntoVoid{}});
  return {};
}

std::expected<void, Error> watch(const bundle::Catalogue& catalogue, const bus::usb::Sysfs& sysfs, bool quiet,
                                 std::string_view target, const std::optional<std::filesystem::path>& out,
                                 std::ostream& terminal, const Options& options) {
  VEXLOAD_TRY_VOID(check_options(quiet, out.has_value()));
  // sink.stamp captures this reference. Both the sink and watch_loop live only within this call,
  // so the clock outlives them.
  Clock& clock = options.clock != nullptr ? *options.clock : system_clock();

  Sink sink;
  sink.echo = !quiet;
  sink.terminal = &terminal;
  sink.escaped = options.on_a_terminal;
  sink.stamp = [&clock] { return stamp_now(clock); };
  sink.shape = options.shape;
  if (out) {
    // O_APPEND with O_CREAT creates a missing file and puts every write at its end, so an existing
    // log is extended rather than truncated. O_NOCTTY keeps a terminal path from becoming the
    // controlling terminal.
    auto file = sys::Fd::open(*out, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY, 0666);
    if (!file) return std::unexpected(Error{Error::OpeningOut{out->string(), std::move(file).error()}});
    sink.file.emplace(std::move(*file));
    sink.file_path = out->string();
  }

  // Any slash, as in "/dev/ttyACM0", takes this branch, and neither the catalogue nor sysfs is
  // consulted.
  if (target.find('/') != std::string_view::npos) {
    // A device path: no board lookup at all.
    std::string path(target);
    auto port = open_path_port(path);
    if (!port) return std::unexpected(Error::io(std::move(port).error()));
    Opened first{path, std::move(*port)};
    return watch_loop(path_reopener(std::move(path), std::move(first)), sink, options);
  }

  VEXLOAD_TRY(bus::Candidate chosen, choose_target(catalogue, sysfs, target));
  // tty is an expected holding an optional. The error side is an I/O failure. An empty value means
  // no debug tty showed up with options.port_limit, and it is reported as NoDebugPort with the
  // device's name.
  auto tty = bus::wait_for_interface_tty(sysfs, chosen.device, bus::kDebugInterface, options.port_limit);
  if (!tty) return std::unexpected(Error::io(std::move(tty).error()));
  if (!*tty) return std::unexpected(Error{Error::NoDebugPort{chosen.device.name}});
  auto port = open_debug_port(sysfs, chosen.device, **tty);
  if (!port) return std::unexpected(Error::io(std::move(port).error()));
  // The serial is the board's own text: shown escaped in the label.
  std::string label = chosen.device.serial ? chosen.device.serial->shown() : chosen.device.name;
  // The first label reads as "<serial or name> on <tty path>". The bare label goes to the reopener
  // separately, together with the device moved out of `chosen`, which is not used after this
  // point.
  Opened first{fmt::format("{} on {}", label, (*tty)->string()), std::move(port->fd)};
  return watch_loop(board_reopener(sysfs, std::move(chosen.device), std::move(label), std::move(first)), sink,
                    options);
}

}  // namespace vexload::watch
