#include "app/progress_line.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "image/uf2.hpp"

namespace vexload::app {

namespace {

// Back to the start of the line, and clear it to its end.
constexpr std::string_view kReturn = "\r";
constexpr std::string_view kClearToEnd = "\x1b[K";
// Below this much elapsed time a rate says nothing yet.
constexpr std::chrono::milliseconds kFirstRate{200};

}  // namespace

ProgressLine::ProgressLine(int fd, Clock clock) : fd_(fd), clock_(std::move(clock)) {}

void ProgressLine::start(std::string_view name, std::size_t total) {
  name_ = name;
  total_ = total;
  started_ = clock_();
  draw(0, started_);
}

void ProgressLine::advance(std::size_t done) {
  const auto now = clock_();
  if (done < total_ && now - drawn_ < kRedraw) return;
  draw(done, now);
}

void ProgressLine::finish() {
  if (shown_) put(fmt::format("{}{}", kReturn, kClearToEnd));
  shown_ = false;
}

void ProgressLine::draw(std::size_t done, std::chrono::steady_clock::time_point now) {
  std::string line = fmt::format("{}{}: {} of {} blocks", kReturn, name_, done, total_);
  const std::chrono::duration<double> elapsed = now - started_;
  if (done > 0 && now - started_ >= kFirstRate) {
    const double per_second = static_cast<double>(done) / elapsed.count();
    const long long left = std::llround(static_cast<double>(total_ - done) / per_second);
    line +=
        fmt::format(", {:.1f} KiB/s, {}:{:02} left",
                    per_second * static_cast<double>(image::uf2::kBlockSize) / 1024.0, left / 60, left % 60);
  }
  line += kClearToEnd;
  put(line);
  drawn_ = now;
  shown_ = true;
}

// What a terminal does not take is lost: the line is for looking at, and the
// write goes on whatever becomes of it.
void ProgressLine::put(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::unique_ptr<ProgressLine> progress_line(int fd, bool quiet) {
  if (quiet || ::isatty(fd) != 1) return nullptr;
  return std::make_unique<ProgressLine>(fd);
}

}  // namespace vexload::app
