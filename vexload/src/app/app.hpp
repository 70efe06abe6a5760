#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vexload::app {

// The process's standard streams, replaceable in tests.
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // The descriptor behind `err` when it is the process's standard error, so
  // that a drive write can show its progress there; -1 otherwise.
  int err_fd = -1;
  // The descriptor behind `out` when it is the process's standard output, so
  // that a board's log shown there can keep its colours on a terminal; -1
  // otherwise.
  int out_fd = -1;
};

// Parses the command line, settles every value, loads the catalogue and runs
// one mode. Returns the process exit status: 0, 1 or 2.
[[nodiscard]] int run(const std::vector<std::string>& args, Streams streams);

// The program entry: run() on the process's arguments and standard streams.
int main(int argc, char** argv);

}  // namespace vexload::app
