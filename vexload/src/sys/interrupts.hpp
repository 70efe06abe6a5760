#pragma once

// A run that ends when it is told to: a watch stops between two reads, with
// its port closed and its output flushed, and then the process ends as the
// signal would have ended it.

#include <memory>

namespace vexload::sys {

// Catches SIGINT and SIGTERM while it lives, so that a long run can end
// between two steps of its own; one that was ignored when we started stays
// ignored. With `ignore_broken_pipe`, a standard output
// that goes away is an ignored write error rather than the end of the process.
// The previous actions come back when the value goes.
class Interrupts {
 public:
  explicit Interrupts(bool ignore_broken_pipe);
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // The signal caught, or 0.
  [[nodiscard]] static int caught() noexcept;
  // Ends the process as the caught signal would have without this guard.
  // Returns only when no signal was caught.
  void end_as_caught();

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace vexload::sys
