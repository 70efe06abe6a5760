// Start-up of the whole process: vexload printing its version and its help,
// beside cat printing its version, each started and waited for in turn and
// timed by its CPU time (run_process.hpp), its wall time kept beside.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "run_process.hpp"

namespace {

void BM_Process(benchmark::State& state, const std::vector<std::string>& argv) {
  double wall_seconds = 0;
  for (auto _ : state) {
    const auto run = vexload::perf::run_process(argv);
    if (run.status != 0) {
      state.SkipWithError((argv[0] + " failed").c_str());
      return;
    }
    state.SetIterationTime(run.cpu_seconds);
    wall_seconds += run.wall_seconds;
  }
  state.counters["wall_s"] = wall_seconds / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(BM_Process, vexload_version, std::vector<std::string>{VEXLOAD_BINARY, "-V"})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Process, vexload_help, std::vector<std::string>{VEXLOAD_BINARY, "--help"})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Process, vexload_short_help, std::vector<std::string>{VEXLOAD_BINARY, "-h"})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Process, cat_version, std::vector<std::string>{"cat", "--version"})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

}  // namespace
