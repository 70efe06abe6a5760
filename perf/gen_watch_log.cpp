// gen_watch_log PATH BYTES: writes the benchmarks' watch file (watch_log.hpp).
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "watch_log.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_watch_log PATH BYTES\n");
    return 2;
  }
  try {
    vexload::perf::write_watch_log(argv[1], std::strtoull(argv[2], nullptr, 10));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen_watch_log: %s\n", e.what());
    return 1;
  }
  return 0;
}
