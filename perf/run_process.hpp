#pragma once

// Whole processes for the benchmarks that time a program against another:
// started, waited for, and their CPU time and peak memory taken from the
// kernel.
//
// The CPU time (user and system, from wait4) is what these benchmarks report
// as their time: on a machine shared with other work, the wall time of a
// short process is mostly the wait for a core, which says nothing about the
// program. The wall time is kept beside it.

#include <string>
#include <vector>

namespace vexload::perf {

struct ProcessRun {
  int status = -1;          // the exit status; -1 when it did not exit by itself
  double cpu_seconds = 0;   // user and system time, from exec to exit
  double wall_seconds = 0;  // from start to reaping
  long max_rss_kib = 0;     // the most memory it held resident at once
};

// Runs `argv` (argv[0] found on PATH when it has no slash) with standard
// input on /dev/null, standard output into a scratch file (grep makes less of
// an effort for /dev/null) and standard error kept; throws when it cannot be
// started.
[[nodiscard]] ProcessRun run_process(const std::vector<std::string>& argv);

}  // namespace vexload::perf
