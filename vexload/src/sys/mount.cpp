/*
 * Mounts a FAT device through a replaceable Mounter and ties the result to a move-only Mount that
 * unmounts once, either explicitly or from its destructor. Mount::vfat rejects paths holding a
 * NUL, registers an unmount to run on a signal, chooses the flags, and logs the timing whether it
 * succeeds or fails. release() tries a plain unmount, falls back to a lazy detach, and then drops
 * the signal registration. The Mounter is held by pointer, so it must outlive every Mount made
 * with it.
 */
#include "sys/mount.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "sys/trace.hpp"

namespace vexload::sys {
namespace {

class KernelMounter final : public Mounter {
 public:
  int mount(const char* source, const char* target, const char* type, unsigned long flags) override {
    // errno is read at once, before any other call can change it.
    return ::mount(source, target, type, flags, nullptr) == 0 ? 0 : errno;
  }
  int umount(const char* target, int flags) override { return ::umount2(target, flags) == 0 ? 0 : errno; }
};

bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::filesystem::path::string_type::npos;
}

}  // namespace

Mounter& kernel_mounter() {
  // One instance for the whole process, built on the first call.
  static KernelMounter mounter;
  return mounter;
}

std::expected<Mount, Error> Mount::vfat(const std::filesystem::path& device,
                                        const std::filesystem::path& target, Mounter& mounter,
                                        Access access) {
  if (has_nul(device) || has_nul(target)) {
    return std::unexpected(other("path contains a NUL byte", Category::InvalidInput));
  }
  // Registered before the call: a signal in between finds nothing mounted to undo, which is harmless.
  OnSignal on_signal(OnSignal::Undo::Unmount, target);
  const unsigned long flags =
      kVfatFlags | (access == Access::ReadOnly ? static_cast<unsigned long>(MS_RDONLY) : 0UL);
  const auto start = std::chrono::steady_clock::now();
  const int code = mounter.mount(device.c_str(), target.c_str(), kVfat, flags);
  const char* mode = access == Access::ReadOnly ? "read-only" : "read-write";
  if (code != 0) {
    // Only a refusal for lack of rights gets the sudo hint added to the context.
    const bool refused = category_of(code) == Category::PermissionDenied;
    auto error = os_error(
        code, fmt::format("mounting {} at {}{}", device.string(), target.string(), refused ? kSudoHint : ""));
    trace::say("mount: {} at {} ({}, {}) failed after {}: {}", device.string(), target.string(), kVfat, mode,
               trace::since(start), error.message());
    return std::unexpected(std::move(error));
  }
  trace::say("mount: {} at {} ({}, {}) in {}", device.string(), target.string(), kVfat, mode,
             trace::since(start));
  return Mount(target, mounter, std::move(on_signal));
}

Mount::Mount(Mount&& other) noexcept
    : target_(std::move(other.target_)),
      mounter_(other.mounter_),
      mounted_(std::exchange(other.mounted_, false)),
      on_signal_(std::move(other.on_signal_)) {}

Mount& Mount::operator=(Mount&& other) noexcept {
  if (this != &other) {
    (void)release();
    target_ = std::move(other.target_);
    mounter_ = other.mounter_;
    mounted_ = std::exchange(other.mounted_, false);
    on_signal_ = std::move(other.on_signal_);
  }
  return *this;
}

Mount::~Mount() { (void)release(); }

// Rvalue-qualified, so the caller has to give the value up with std::move. Its destructor then
// finds mounted_ false and does nothing.
std::expected<void, Error> Mount::unmount() && { return release(); }

std::expected<void, Error> Mount::release() {
  if (!mounted_) return {};
  // Cleared before trying, so that no path unmounts twice.
  mounted_ = false;
  const auto start = std::chrono::steady_clock::now();
  const int first = mounter_->umount(target_.c_str(), 0);
  // Busy: let the file system vanish from the tree now and go when released.
  const int detached = first == 0 ? 0 : mounter_->umount(target_.c_str(), MNT_DETACH);
  // The signal-time undo stays registered through both attempts and is dropped only here.
  on_signal_.reset();
  if (first == 0) {
    trace::say("unmount: {} in {}", target_.string(), trace::since(start));
  } else if (detached == 0) {
    trace::say("unmount: {} was busy ({}), detached in {}", target_.string(), os_error(first, "").message(),
               trace::since(start));
  } else {
    trace::say("unmount: {} failed after {}: {}", target_.string(), trace::since(start),
               os_error(first, "").message());
  }
  if (detached == 0) return {};
  // Both attempts failed, and the error carries the plain unmount's code, not the detach's.
  return std::unexpected(os_error(first, fmt::format("unmounting {}", target_.string())));
}

bool is_root() { return ::geteuid() == 0; }

}  // namespace vexload::sys
