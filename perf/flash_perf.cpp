// Whole flash runs of the built binary on the end-to-end bench: simulated
// t114 boards that take the 1200-baud touch, come back as their UF2
// bootloader, take the image and boot it, with a bundle whose application is
// Intel HEX filling the whole writable window (converted on the way, about
// 1.9 MB of UF2). Needs root and a private mount namespace, as the
// end-to-end tests do.
//
// The boards run current firmware: it answers the capability probe and the
// telemetry target the session sends after the banner (a board that stays
// silent there costs two 700 ms probe windows, which are its own).
//
// Reported per run of `boards` boards, one after another as the session
// handles them:
//   max_rss_kib      the binary's peak resident memory (its VmHWM)
//   host_s_per_board the wall time of the run per board, less the waits the
//                    board's own delays fall into: the touch is held 100 ms;
//                    the board is off the bus 150 ms in each of its two
//                    resets, within one 250 ms poll of the bus, so each
//                    return is seen 250 ms after its wait began; and it
//                    holds its banner 300 ms after the host set its port
//                    up. The simulation's 20 ms ticks count as the host's
//                    time, so this is an upper bound.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "full_window_hex.hpp"
#include "quillomer_core/envelope.hpp"
#include "testing/bundle_writer.hpp"
#include "testing/e2e/flash_boards.hpp"
#include "testing/sim_firmware.hpp"

namespace {

namespace fs = std::filesystem;
namespace type = quillomer_core::envelope::frame_type;
using vexload::testing::SimBoardSpec;
using vexload::testing::e2e::Bench;
using vexload::testing::e2e::FlashBoards;

constexpr std::chrono::milliseconds kTouchHold{100};
constexpr std::chrono::milliseconds kBusPoll{250};
constexpr std::chrono::milliseconds kBannerHold{300};
constexpr std::chrono::milliseconds kBoardOwnDelays = kTouchHold + 2 * kBusPoll + kBannerHold;

void write_bundle(const fs::path& dir) {
  vexload::testing::BundleWriter("1.2.3")
      .app("t114", {.file = "app.hex",
                    .bytes = vexload::perf::full_window_hex(),
                    .git_sha = "abc1234def",
                    .convert = "hex-to-uf2"})
      .write(dir);
}

SimBoardSpec t114(unsigned index) {
  SimBoardSpec spec;
  spec.name = fmt::format("3-{}", index + 1);
  spec.serial = fmt::format("0123456789ABCD{:02X}", index);
  spec.debug_tty = fmt::format("ttyACM{}", 2 * index);
  spec.control_tty = fmt::format("ttyACM{}", 2 * index + 1);
  spec.block = fmt::format("sd{}", static_cast<char>('a' + index));
  spec.banner = {"[FW_BUILD] git_sha=abc1234 t=812\n"};
  spec.firmware = [](vexload::testing::SimFirmware& sim) {
    sim.answer_capabilities({type::kTelemetryTarget});
    sim.on(type::kTelemetryTarget, vexload::testing::SimFirmware::Ack{});
  };
  return spec;
}

void BM_FlashFullWindow(benchmark::State& state) {
  if (const auto why = Bench::unavailable()) {
    state.SkipWithError(why->c_str());
    return;
  }
  const auto boards = static_cast<unsigned>(state.range(0));
  long max_rss_kib = 0;
  double host_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<FlashBoards>(VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR, VEXLOAD_VFAT_BIND);
    write_bundle(bench->dir() / "bundle");
    for (unsigned i = 0; i < boards; ++i) bench->board(t114(i));
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    const auto result = bench->run({"--yes", "--no-radio", "--no-telemetry", "--no-management", "--bundle",
                                    (bench->dir() / "bundle").string()});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    state.PauseTiming();
    if (result.status != 0 || !result.bench_error.empty()) {
      state.SkipWithError(fmt::format("the flash run ended with status {}: {}{}", result.status,
                                      result.bench_error, result.err)
                              .c_str());
      return;
    }
    max_rss_kib = std::max(max_rss_kib, result.max_rss_kib);
    host_seconds += took.count() - boards * std::chrono::duration<double>(kBoardOwnDelays).count();
    bench.reset();
    state.ResumeTiming();
  }
  state.counters["boards"] = boards;
  state.counters["max_rss_kib"] = static_cast<double>(max_rss_kib);
  state.counters["host_s_per_board"] = host_seconds / static_cast<double>(state.iterations()) / boards;
}
BENCHMARK(BM_FlashFullWindow)->Arg(1)->Arg(3)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
