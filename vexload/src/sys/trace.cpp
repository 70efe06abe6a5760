/*
 * Keeps the one process-wide log sink in an atomic pointer and builds the text that goes into log
 * lines; install swaps the sink, on and emit read it, and hex, duration and since format bytes and
 * times.
 */
#include "sys/trace.hpp"

#include <atomic>

namespace vexload::sys::trace {
namespace {

std::atomic<Sink*> installed{nullptr};

}  // namespace

Sink* install(Sink* sink) noexcept { return installed.exchange(sink); }

// A relaxed load is enough for a null test; emit loads again, so a sink swapped in between still
// gets the line.
bool on() noexcept { return installed.load(std::memory_order_relaxed) != nullptr; }

void emit(std::string_view text) {
  if (Sink* sink = installed.load(); sink != nullptr) sink->line(text);
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  const std::size_t shown = std::min(bytes.size(), kHexLimit);
  // Three characters per shown byte, plus room for the suffix about the full length.
  text.reserve(shown * 3 + 24);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ' ';
    fmt::format_to(std::back_inserter(text), "{:02x}", bytes[i]);
  }
  // With 100 bytes the text is 64 pairs followed by " … (100 bytes)".
  if (bytes.size() > shown) fmt::format_to(std::back_inserter(text), " … ({} bytes)", bytes.size());
  return text;
}

std::string duration(std::chrono::steady_clock::duration elapsed) {
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  // 1500 ms gives "1.50 s", 12.34 ms gives "12.3 ms" and 0.4 ms gives "0.40 ms".
  if (ms >= 1000) return fmt::format("{:.2f} s", ms / 1000);
  if (ms >= 10) return fmt::format("{:.1f} ms", ms);
  return fmt::format("{:.2f} ms", ms);
}

std::string since(std::chrono::steady_clock::time_point start) {
  return duration(std::chrono::steady_clock::now() - start);
}

}  // namespace vexload::sys::trace
