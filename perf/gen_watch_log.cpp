// gen_watch_log PATH BYTES [receptions]: writes the benchmarks' watch file
// (watch_log.hpp); with "receptions", one where every line is a reception.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "watch_log.hpp"

int main(int argc, char** argv) {
  const bool receptions = argc == 4 && std::string_view(argv[3]) == "receptions";
  if (argc != 3 && !receptions) {
    std::fprintf(stderr, "usage: gen_watch_log PATH BYTES [receptions]\n");
    return 2;
  }
  try {
    vexload::perf::write_watch_log(
        argv[1], std::strtoull(argv[2], nullptr, 10),
        receptions ? vexload::perf::Lines::Receptions : vexload::perf::Lines::Walk);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen_watch_log: %s\n", e.what());
    return 1;
  }
  return 0;
}
