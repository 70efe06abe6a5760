// Start-up of the whole process: vexload printing its version and its help,
// beside cat printing its version, each started and waited for in turn.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "run_process.hpp"

namespace {

void BM_Process(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    if (vexload::bench::run_process(argv).status != 0) {
      state.SkipWithError((argv[0] + " failed").c_str());
      return;
    }
  }
}

BENCHMARK_CAPTURE(BM_Process, vexload_version, std::vector<std::string>{VEXLOAD_BINARY, "-V"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Process, vexload_help, std::vector<std::string>{VEXLOAD_BINARY, "--help"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Process, vexload_short_help, std::vector<std::string>{VEXLOAD_BINARY, "-h"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Process, cat_version, std::vector<std::string>{"cat", "--version"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
