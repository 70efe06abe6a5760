#pragma once

// Whole processes for the benchmarks that time a program against another:
// started, waited for, and their peak memory taken from the kernel.

#include <string>
#include <vector>

namespace vexload::bench {

struct ProcessRun {
  int status = -1;       // the exit status; -1 when it did not exit by itself
  long max_rss_kib = 0;  // the most memory it held resident at once
};

// Runs `argv` (argv[0] found on PATH when it has no slash) with standard
// input and output on /dev/null and standard error kept; throws when it
// cannot be started.
[[nodiscard]] ProcessRun run_process(const std::vector<std::string>& argv);

}  // namespace vexload::bench
