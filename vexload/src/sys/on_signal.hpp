#pragma once

// What a terminating signal must not leave behind. A person pressing Ctrl-C
// at the overwrite question, or a service manager stopping the run while an
// image is written, would otherwise leave the bootloader drive mounted and its
// mount point in the temporary directory; so would `sudo vexload --yes | head`
// once head has gone (SIGPIPE at the next line). While a `SignalCleanup`
// lives, SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE undo every registered
// mount (plain unmount, else lazy detach), remove every registered directory,
// and then end the process as the signal would have (so the shell sees 130,
// 143, 129, 131 or 141).
//
// Registrations are plain values held by the owner of the mount or the
// directory; the handler only makes system calls that are safe in it.

#include <csignal>
#include <cstddef>
#include <filesystem>

namespace vexload::sys {

// One thing to undo should a terminating signal end the program; forgotten
// when the value goes.
class OnSignal {
 public:
  enum class Undo { Unmount, RemoveDir };

  OnSignal() = default;
  // Registers `path`; a path too long for the handler's table, or a full
  // table, registers nothing.
  OnSignal(Undo undo, const std::filesystem::path& path);
  OnSignal(OnSignal&& other) noexcept;
  OnSignal& operator=(OnSignal&& other) noexcept;
  OnSignal(const OnSignal&) = delete;
  OnSignal& operator=(const OnSignal&) = delete;
  ~OnSignal() { reset(); }

  // Forgets the registration now.
  void reset() noexcept;
  [[nodiscard]] bool registered() const noexcept { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

// Catches those five signals while it lives, to undo the registered things
// before the process ends; one ignored by whoever started us stays ignored.
// The previous actions come back when it goes.
class SignalCleanup {
 public:
  static constexpr std::size_t kSignalCount = 5;

  SignalCleanup();
  ~SignalCleanup();
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;

 private:
  struct sigaction saved_[kSignalCount]{};
};

// Holds those five signals back while it lives, so that a step and its
// registration happen together (a directory made and registered).
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace vexload::sys
