/*
 * Installs a handler for SIGINT and SIGTERM that only records the signal number in a global, and
 * restores the earlier actions in the destructor. A long loop polls caught() between its steps
 * and, after cleaning up, calls end_as_caught(). That puts back the default action and raises the
 * signal again, so the process ends with that signal's status.
 */
#include "sys/interrupts.hpp"

#include <csignal>
#include <utility>

namespace vexload::sys {

namespace {

// sig_atomic_t is the type the handler may write; a later signal overwrites an earlier one.
volatile std::sig_atomic_t g_caught = 0;

extern "C" void note_signal(int signal) { g_caught = signal; }

}  // namespace

struct Interrupts::Saved {
  struct sigaction interrupt{};
  struct sigaction terminate{};
  struct sigaction pipe{};
  bool pipe_saved = false;
};

Interrupts::Interrupts(bool ignore_broken_pipe) : saved_(std::make_unique<Saved>()) {
  // Cleared so that a signal caught under an earlier guard is not reported as new.
  g_caught = 0;
  struct sigaction catching{};
  catching.sa_handler = note_signal;
  ::sigemptyset(&catching.sa_mask);
  catching.sa_flags = 0;  // no SA_RESTART: a sleep or a poll returns at once
  // A signal ignored by whoever started us (a script's background job, nohup)
  // stays ignored.
  for (auto [signal, saved] :
       {std::pair{SIGINT, &saved_->interrupt}, std::pair{SIGTERM, &saved_->terminate}}) {
    ::sigaction(signal, nullptr, saved);
    if (saved->sa_handler != SIG_IGN) ::sigaction(signal, &catching, nullptr);
  }
  if (ignore_broken_pipe) {
    struct sigaction ignoring{};
    ignoring.sa_handler = SIG_IGN;
    ::sigemptyset(&ignoring.sa_mask);
    saved_->pipe_saved = ::sigaction(SIGPIPE, &ignoring, &saved_->pipe) == 0;
  }
}

Interrupts::~Interrupts() {
  ::sigaction(SIGINT, &saved_->interrupt, nullptr);
  ::sigaction(SIGTERM, &saved_->terminate, nullptr);
  if (saved_->pipe_saved) ::sigaction(SIGPIPE, &saved_->pipe, nullptr);
}

int Interrupts::caught() noexcept { return g_caught; }

void Interrupts::end_as_caught() {
  const int signal = g_caught;
  if (signal == 0) return;
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

}  // namespace vexload::sys
