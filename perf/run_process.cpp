/*
 * Spawns a command and waits for it with wait4, which also fills in the child's CPU time and peak
 * resident memory. The wall clock runs from just before the spawn to just after reaping.
 */
#include "run_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace vexload::perf {

namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

ProcessRun run_process(const std::vector<std::string>& argv) {
  // Computed once per process and named by its pid, so two benchmark processes never share a
  // scratch file; each run truncates it and removes it afterwards.
  static const std::string out =
      (std::filesystem::temp_directory_path() / ("vexload-bench-out-" + std::to_string(::getpid()))).string();
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("starting " + argv[0] + ": " + std::strerror(failed));

  int status = 0;
  rusage usage{};
  // Retried on EINTR, because a signal can interrupt the wait before the child ends.
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("waiting for " + argv[0] + ": " + std::strerror(errno));
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  ::unlink(out.c_str());
  // A child ended by a signal reports -1; ru_maxrss is in kilobytes on Linux.
  return {.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          .cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime),
          .wall_seconds = wall.count(),
          .max_rss_kib = usage.ru_maxrss};
}

}  // namespace vexload::perf
