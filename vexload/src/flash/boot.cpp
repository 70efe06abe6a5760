/*
 * Follows a freshly written board across its restart: it waits for the written bootloader device
 * to leave the bus, then for the board's application to enumerate, then listens on the debug
 * interface for a build banner until the banner timeout, and judges that banner against the
 * payload's git_sha. Each step is said to the ui. Sysfs failures come back as errors. A board that
 * never left or never came back yields NotBack with no device.
 */
#include "flash/boot.hpp"

#include <thread>

#include <fmt/format.h>

#include "bus/boards.hpp"
#include "bus/waits.hpp"
#include "sys/trace.hpp"

namespace vexload::flash {

std::expected<Booted, Error> verify_boot(const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                         const BootTimeouts& timeouts, const bundle::Board& board,
                                         const bundle::manifest::Payload& app,
                                         const bus::usb::Device& written, std::string_view label) {
  using Clock = std::chrono::steady_clock;
  auto gone = bus::wait_until_gone(sysfs, written, timeouts.enumerate);
  if (!gone) return std::unexpected(io_error(std::move(gone).error()));
  // The bootloader was still listed when the enumerate timeout ran out.
  if (!*gone) {
    ui.say(fmt::format(
        "{}: the bootloader is still on the bus, so the board never rebooted into what was written.", label));
    return Booted{flash::Verdict{flash::Verdict::NotBack{}}, std::nullopt};
  }
  auto back = bus::wait_for_application(sysfs, board.candidate_usb, written, timeouts.enumerate);
  if (!back) return std::unexpected(io_error(std::move(back).error()));
  if (!*back) {
    ui.say(fmt::format("{}: the application never came back.", label));
    return Booted{flash::Verdict{flash::Verdict::NotBack{}}, std::nullopt};
  }
  const bus::usb::Device& device = **back;
  ui.say(fmt::format("{}: back as {} [{}]", label, device.product.value_or("an application"), device.id));

  // Without a git_sha in the payload nothing is expected, and the first banner heard is taken as
  // the reading.
  const std::optional<std::string> expected =
      app.git_sha ? std::optional<std::string>(app.git_sha->raw()) : std::nullopt;
  const auto deadline = Clock::now() + timeouts.banner;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeouts.banner).count();
  // This default holds only if no attempt fails otherwise; each failed attempt overwrites it, so
  // NoBanner carries the last failure seen.
  std::string reason =
      fmt::format("no [FW_BUILD] line arrived on the debug port (if{:02}) in the {} s after the reset",
                  bus::kDebugInterface, seconds);
  std::optional<flash::Reading::Banner> best;
  std::optional<flash::Reading> reading;

  while (!reading) {
    // Past the deadline `left` is negative; clamped to zero, the tty wait still reads the device
    // list once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto port = bus::wait_for_interface_tty(sysfs, device, bus::kDebugInterface,
                                            std::max(left, std::chrono::milliseconds::zero()));
    if (!port) {
      reason = fmt::format("the debug port could not be resolved ({})", port.error().message());
    } else if (!*port) {
      reason = fmt::format("the debug port (if{:02}) never appeared", bus::kDebugInterface);
    } else {
      // The port is resolved and opened afresh on every pass, and closed after each listen before
      // any retry.
      auto open =
          bus::open_interface(sysfs, device, **port, bus::kDebugInterface, "debug port", "nothing was read");
      if (!open) {
        reason = fmt::format("the debug port could not be read ({})", open.error().message());
      } else {
        const auto listening = Clock::now();
        auto heard = flash::fresh_banner(open->fd, expected, deadline);
        open->fd.close();
        if (heard && *heard) {
          sys::trace::say("wait for the build banner on {}: heard git_sha={} after {}", (*port)->string(),
                          (*heard)->build.git_sha, sys::trace::since(listening));
        } else if (heard) {
          sys::trace::say("wait for the build banner on {}: none after {}", (*port)->string(),
                          sys::trace::since(listening));
        }
        if (!heard) {
          reason = fmt::format("the debug port could not be read ({})", heard.error().message());
        } else if (*heard) {
          flash::Reading::Banner banner{
              flash::Source{(*heard)->uptime_ms, **port, open->node, (*heard)->after_flush}, (*heard)->build};
          // A banner whose build does not match is kept in `best`, each newer one replacing the
          // last, and listening resumes while time is left.
          if ((*heard)->matching || !expected) {
            reading = flash::Reading{std::move(banner)};
            break;
          }
          best = std::move(banner);
        }
      }
    }
    // The deadline is tested only after an attempt, so even a zero banner timeout makes one
    // attempt.
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kBannerRetry);
  }
  if (!reading) {
    // A mismatching banner is preferred over NoBanner, so judge sees the build the board reported
    // rather than only the last failure reason.
    reading = best ? flash::Reading{std::move(*best)} : flash::Reading{flash::Reading::NoBanner{reason}};
  }

  flash::Verdict verdict = flash::judge(*reading, expected);
  // Confirmed, WrongBuild and Unknown each get a line; any other verdict kind is returned without
  // one.
  if (const auto* v = std::get_if<flash::Verdict::Confirmed>(&verdict.kind)) {
    ui.say(fmt::format("{}: running git_sha={}, {}. Done.", label, v->build.git_sha, v->source.describe()));
  } else if (const auto* w = std::get_if<flash::Verdict::WrongBuild>(&verdict.kind)) {
    ui.say(fmt::format("{}: the board reports git_sha={}, not {}, {}. The write did not take.", label,
                       w->build.git_sha, w->expected, w->source.describe()));
  } else if (const auto* u = std::get_if<flash::Verdict::Unknown>(&verdict.kind)) {
    ui.say(
        fmt::format("{}: re-enumerated, but which build it is running is unknown — {}.", label, u->reason));
  }
  return Booted{std::move(verdict), device};
}

}  // namespace vexload::flash
