#pragma once

// What the configuration steps after a flash share: how long a booted board
// may take to show its transport port, and the exchange windows they use.

#include <chrono>

#include "control/envelope.hpp"

namespace vexload::flow {

// The limit of every wait for a board to leave, come back or show a port.
inline constexpr std::chrono::milliseconds kEnumerateTimeout{20'000};

// The waits and windows of one step on one board. The program uses the
// defaults; in-process tests shorten them.
struct StepOptions {
  std::chrono::milliseconds enumerate_timeout = kEnumerateTimeout;
  envelope::Timings timings{};
};

}  // namespace vexload::flow
