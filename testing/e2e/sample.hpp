#pragma once

// What a running process holds at one moment, read from /proc: its open
// descriptors, the mount points of its mount namespace and its memory. A
// test takes one at moments the process is known to be idle (waiting for an
// answer, or for a board to say more) and compares them across a long run.

#include <sys/types.h>

#include <expected>
#include <ostream>
#include <string>
#include <vector>

namespace vexload::testing::e2e {

struct Sample {
  // Each open descriptor and what it refers to, in the order of their
  // numbers: "3 -> /dev/ttyACM0", "4 -> pipe:[81723]".
  std::vector<std::string> fds;
  // The mount points of the process's mount namespace, in the order of its
  // mount table.
  std::vector<std::string> mounts;
  long rss_kib = 0;   // resident now (VmRSS)
  long peak_kib = 0;  // the most it ever held resident (VmHWM)

  // Every field, for failure messages.
  friend std::ostream& operator<<(std::ostream& os, const Sample& sample);
};

// What process `pid` holds now. It fails for a process that is gone or has
// already exited (a zombie holds no memory to report).
[[nodiscard]] std::expected<Sample, std::string> sample_process(pid_t pid);

}  // namespace vexload::testing::e2e
