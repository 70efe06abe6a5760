#include "sys/mapping.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <utility>

namespace vexload::sys {

namespace {

std::size_t page_size() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// The covered window and whether a page of it was lost: all the handler
// reads and writes.
std::atomic<std::uintptr_t> covered_start{0};
std::atomic<std::uintptr_t> covered_end{0};
std::atomic<bool> lost{false};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void on_bus_error(int signal, siginfo_t* info, void* /*context*/) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (address >= covered_start.load() && address < covered_end.load()) {
    // The file no longer reaches this page: zeros in its place, so that the
    // faulting read completes. mmap is a plain system call here.
    void* page = static_cast<char*>(info->si_addr) - address % page_size();
    void* zeros = ::mmap(page, page_size(), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      lost.store(true);
      return;
    }
  }
  // Not ours: the default action, once the faulting access runs again.
  ::signal(signal, SIG_DFL);
}

}  // namespace

std::expected<Mapping, Error> Mapping::map(int fd, std::uint64_t offset, std::size_t length) {
  const std::uint64_t start = offset - offset % page_size();
  const auto lead = static_cast<std::size_t>(offset - start);
  if (length == 0) return Mapping(nullptr, 0, nullptr, 0);
  void* base = ::mmap(nullptr, lead + length, PROT_READ, MAP_PRIVATE, fd, static_cast<::off_t>(start));
  if (base == MAP_FAILED) return std::unexpected(last_error(""));
  // Read front to back once: the kernel may read ahead and drop behind.
  ::madvise(base, lead + length, MADV_SEQUENTIAL);
  return Mapping(base, lead + length, static_cast<const char*>(base) + lead, length);
}

Mapping::Mapping(Mapping&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      length_(std::exchange(other.length_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

Mapping::~Mapping() { release(); }

void Mapping::release() noexcept {
  if (base_ != nullptr) ::munmap(base_, mapped_);
  base_ = nullptr;
}

ShrinkGuard::ShrinkGuard() {
  lost.store(false);
  struct sigaction action{};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &saved_);
}

ShrinkGuard::~ShrinkGuard() {
  ::sigaction(SIGBUS, &saved_, nullptr);
  covered_start.store(0);
  covered_end.store(0);
}

void ShrinkGuard::cover(std::string_view window) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(window.data());
  covered_start.store(0);
  covered_end.store(start + window.size());
  covered_start.store(start);
}

bool ShrinkGuard::shrank() noexcept { return lost.exchange(false); }

}  // namespace vexload::sys
