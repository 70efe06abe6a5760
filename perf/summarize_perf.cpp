// --summarize of a watch file beside grep counting the receptions of the same
// file, and beside wc counting its lines: whole processes, timed by their CPU
// time (run_process.hpp), the file in the page cache after the first run. The
// wall time is kept beside it (wall_s): --summarize reads a large regular file
// on two threads, and scripts/perf.sh judges it by that.
// The file is $VEXLOAD_PERF_WATCH_FILE (scripts/perf.sh writes a gigabyte),
// else one of 64 MiB written to the temporary directory. A second, small file
// ($VEXLOAD_PERF_SMALL_WATCH_FILE, else 1 MiB) shows that the peak memory
// does not grow with the file. A third ($VEXLOAD_PERF_RECEPTIONS_FILE, else
// 64 MiB) holds nothing but receptions, the lines --summarize reads most of.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "run_process.hpp"
#include "watch/summarize.hpp"
#include "watch_log.hpp"

namespace {

namespace fs = std::filesystem;
using vexload::perf::Lines;

// A watch file: the one named by `variable`, else one of `fallback_bytes`
// written once.
struct Input {
  const char* variable;
  std::size_t fallback_bytes;
  Lines lines;
};

fs::path watch_file(const Input& input) {
  if (const char* given = std::getenv(input.variable); given != nullptr && *given != '\0') return given;
  const std::string kind = input.lines == Lines::Receptions ? "receptions-" : "";
  const fs::path path = fs::temp_directory_path() /
                        ("vexload-bench-watch-" + kind + std::to_string(input.fallback_bytes) + ".log");
  if (!fs::exists(path) || fs::file_size(path) < input.fallback_bytes)
    vexload::perf::write_watch_log(path, input.fallback_bytes, input.lines);
  return path;
}

// Times whole runs of `argv` by their CPU time (see run_process.hpp).
void run_and_count(benchmark::State& state, const std::vector<std::string>& argv, const fs::path& file,
                   int ok_status) {
  long max_rss_kib = 0;
  double wall_seconds = 0;
  for (auto _ : state) {
    const auto run = vexload::perf::run_process(argv);
    if (run.status != ok_status) {
      state.SkipWithError((argv[0] + " ended with status " + std::to_string(run.status)).c_str());
      return;
    }
    state.SetIterationTime(run.cpu_seconds);
    wall_seconds += run.wall_seconds;
    max_rss_kib = std::max(max_rss_kib, run.max_rss_kib);
  }
  const auto bytes = static_cast<std::int64_t>(fs::file_size(file));
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.counters["max_rss_kib"] = static_cast<double>(max_rss_kib);
  state.counters["wall_s"] = wall_seconds / static_cast<double>(state.iterations());
}

void BM_Summarize(benchmark::State& state, Input input) {
  const fs::path file = watch_file(input);
  run_and_count(state, {VEXLOAD_BINARY, "--summarize", file.string()}, file, 0);
}

void BM_GrepCountReceptions(benchmark::State& state, Input input) {
  const fs::path file = watch_file(input);
  run_and_count(state, {"grep", "-cF", "[LORA] RX ", file.string()}, file, 0);
}

// Finding every line end of the file: what any reading of its lines costs.
void BM_WcLines(benchmark::State& state, Input input) {
  const fs::path file = watch_file(input);
  run_and_count(state, {"wc", "-l", file.string()}, file, 0);
}

// The same report without the process around it.
void BM_ReportFileInProcess(benchmark::State& state, Input input) {
  const fs::path file = watch_file(input);
  for (auto _ : state) {
    auto report = vexload::watch::summarize::report_file(file);
    if (!report) {
      state.SkipWithError(report.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(report->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(file)));
}

constexpr Input kLarge{"VEXLOAD_PERF_WATCH_FILE", std::size_t{64} << 20, Lines::Walk};
constexpr Input kSmall{"VEXLOAD_PERF_SMALL_WATCH_FILE", std::size_t{1} << 20, Lines::Walk};
constexpr Input kReceptions{"VEXLOAD_PERF_RECEPTIONS_FILE", std::size_t{64} << 20, Lines::Receptions};

BENCHMARK_CAPTURE(BM_Summarize, large, kLarge)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_GrepCountReceptions, large, kLarge)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_WcLines, large, kLarge)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_ReportFileInProcess, large, kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Summarize, small, kSmall)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_Summarize, receptions, kReceptions)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_GrepCountReceptions, receptions, kReceptions)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
