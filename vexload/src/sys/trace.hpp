#pragma once

// The --verbose log: what the program does with the bus, its ports, drives and
// frames, for a person debugging a bench. Nothing is logged until a sink is
// installed, and a line that nobody takes costs one test of a pointer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vexload::sys::trace {

// Takes each line of the log, without its line feed.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void line(std::string_view text) = 0;
};

// Makes `sink` take the log from now on, for the whole process (null: nobody);
// returns the sink it replaces.
Sink* install(Sink* sink) noexcept;

// Whether anybody takes the log.
[[nodiscard]] bool on() noexcept;

// Hands `text` to the sink, if there is one.
void emit(std::string_view text);

// Formats and hands over one line, only when somebody takes it.
template <typename... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
  if (on()) emit(fmt::format(format, std::forward<Args>(args)...));
}

// The most bytes of a frame the log shows.
inline constexpr std::size_t kHexLimit = 64;

// Bytes as lower-case hex pairs separated by spaces: the first kHexLimit of
// them, then " … (N bytes)" when there are more.
[[nodiscard]] std::string hex(std::span<const std::uint8_t> bytes);

// A duration as the log shows it: "0.42 ms", "12.3 ms", "1.25 s".
[[nodiscard]] std::string duration(std::chrono::steady_clock::duration elapsed);

// How long since `start`, as duration() shows it.
[[nodiscard]] std::string since(std::chrono::steady_clock::time_point start);

// A sink installed for a scope, and the one before put back when it ends.
class Installed {
 public:
  explicit Installed(Sink& sink) noexcept : previous_(install(&sink)) {}
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
  ~Installed() { install(previous_); }

 private:
  Sink* previous_;
};

}  // namespace vexload::sys::trace
