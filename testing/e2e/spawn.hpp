#pragma once

// Running one program to its end with its standard streams captured.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/error.hpp"

namespace vexload::testing::e2e {

struct Spawn {
  std::filesystem::path program;
  std::vector<std::string> args;  // after argv[0], which is `program`
  std::vector<std::string> env;   // the whole environment, as NAME=value
  std::filesystem::path cwd;
  std::string stdin_text;                   // written to its standard input, which then closes
  std::chrono::milliseconds limit{20'000};  // killed, with its process group, after this
  // Sent SIGINT (once) as soon as its standard output holds this many lines.
  std::optional<std::size_t> interrupt_after_lines{};
  // A person at the terminal instead of `stdin_text`: the program's standard
  // input is this descriptor (the read end of a pipe the person types into),
  // everything it writes to standard output is also copied to `out_copy_fd`
  // as it comes, and each byte read from `signal_fd` (a socket) is a signal
  // number to send it, or 0 to close its standard output's reading end; the
  // byte is written back once that is done. -1 where unused.
  int stdin_fd = -1;
  int out_copy_fd = -1;
  int signal_fd = -1;
  // Its standard error a pseudo-terminal instead of a pipe, as at a bench;
  // what it writes there is still collected in Exit::err.
  bool err_on_terminal = false;
  // Its standard output a pseudo-terminal too, without output processing (a
  // line feed stays a line feed); collected in Exit::out all the same.
  bool out_on_terminal = false;
  // Started with these signals ignored.
  std::vector<int> ignored_signals{};
  // Started as this user (and group of the same number, no others) instead of root.
  std::optional<uid_t> user{};
  // Told the program's process id once it runs the program (after its exec).
  std::function<void(pid_t)> on_start{};
};

struct Exit {
  int status = -1;  // the exit status; -1 when a signal ended it
  int signal = 0;   // that signal, or 0
  bool killed_at_limit = false;
  // The most memory it held resident (VmHWM, KiB), as last read while it ran:
  // it is read every 10 ms and whenever it writes; 0 when it never was.
  long max_rss_kib = 0;
  std::string out;
  std::string err;
};

// Forks, runs `spawn.program` in a process group of its own (killed when the
// caller dies, and leaving no core file when a signal ends it) and collects
// its output until it has exited and closed both streams. Failing to start it is an error; everything it does
// is in Exit.
[[nodiscard]] std::expected<Exit, sys::Error> run_to_end(const Spawn& spawn);

}  // namespace vexload::testing::e2e
