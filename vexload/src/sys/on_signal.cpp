#include "sys/on_signal.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vexload::sys {

namespace {

// Ctrl-C, a service manager's stop, a hang-up, Ctrl-\ and a reader of our
// output that went away (`vexload --yes | head`): each would end the process
// with a drive mounted.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
static_assert(std::size(kSignals) == SignalCleanup::kSignalCount);

// Kinds of a slot: free, being written, or what to undo.
constexpr int kFree = 0;
constexpr int kWriting = -1;
constexpr int kUnmount = 1;
constexpr int kRemoveDir = 2;

// A flash run has one drive mounted at a time; a few slots spare.
constexpr std::size_t kSlots = 8;
constexpr std::size_t kMaxPath = 4096;

struct Slot {
  std::atomic<int> kind{kFree};
  char path[kMaxPath];
};
std::array<Slot, kSlots> g_slots;
static_assert(std::atomic<int>::is_always_lock_free);

void undo(int kind) {
  for (Slot& slot : g_slots) {
    if (slot.kind.load() != kind) continue;
    if (kind == kUnmount) {
      if (::umount2(slot.path, 0) != 0) ::umount2(slot.path, MNT_DETACH);
    } else {
      ::rmdir(slot.path);
    }
  }
}

extern "C" void undo_and_end(int signal) {
  const int saved = errno;
  // Mounts first: a mount point is removable only once nothing is mounted on it.
  undo(kUnmount);
  undo(kRemoveDir);
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // Held until this handler returns, then delivered with its default action.
  ::raise(signal);
  errno = saved;
}

sigset_t terminating() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal : kSignals) ::sigaddset(&set, signal);
  return set;
}

}  // namespace

OnSignal::OnSignal(Undo undo, const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.size() >= kMaxPath || text.find('\0') != std::string::npos) return;
  for (std::size_t i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].kind.compare_exchange_strong(expected, kWriting)) continue;
    std::memcpy(g_slots[i].path, text.c_str(), text.size() + 1);
    g_slots[i].kind.store(undo == Undo::Unmount ? kUnmount : kRemoveDir);
    slot_ = static_cast<int>(i);
    return;
  }
}

OnSignal::OnSignal(OnSignal&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

OnSignal& OnSignal::operator=(OnSignal&& other) noexcept {
  if (this != &other) {
    reset();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void OnSignal::reset() noexcept {
  if (slot_ < 0) return;
  g_slots[static_cast<std::size_t>(std::exchange(slot_, -1))].kind.store(kFree);
}

SignalCleanup::SignalCleanup() {
  struct sigaction catching{};
  catching.sa_handler = undo_and_end;
  // One terminating signal at a time: a second waits until the first is done.
  catching.sa_mask = terminating();
  catching.sa_flags = 0;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], nullptr, &saved_[i]);
    // A signal ignored by whoever started us (nohup, a background job) stays ignored.
    if (saved_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &catching, nullptr);
  }
}

SignalCleanup::~SignalCleanup() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
}

HeldSignals::HeldSignals() {
  const sigset_t held = terminating();
  ::sigprocmask(SIG_BLOCK, &held, &saved_);
}

HeldSignals::~HeldSignals() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace vexload::sys
