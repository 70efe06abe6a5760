// Reading a watch file for its report: in place while it is a regular file,
// then by read(2) to its end; whole lines are counted where they lie, and
// only a line cut between two windows or reads is copied.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "quillomer_core/utf8.hpp"
#include "sys/fd.hpp"
#include "sys/mapping.hpp"
#include "util/try.hpp"
#include "watch/markers.hpp"
#include "watch/summarize.hpp"

namespace vexload::watch::summarize {

namespace {

namespace utf8 = quillomer_core::utf8;

// The longest tail of a line that a later chunk could complete to a marker.
constexpr std::size_t kMarkerTail = std::max(kMarker.size(), kWatchMarker.size()) - 1;

bool holds_marker(std::string_view text) {
  return text.find(kMarker) != std::string_view::npos || text.find(kWatchMarker) != std::string_view::npos;
}

// Where `text` may be cut so that no UTF-8 sequence is cut in two: at or
// before `at`, before the first of up to three continuation bytes.
std::size_t character_start(std::string_view text, std::size_t at) {
  for (int back = 0; back < 3 && at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++back)
    --at;
  return at;
}

std::size_t or_default(std::size_t size, std::size_t fallback) { return size == 0 ? fallback : size; }

// Reads a watch file into a Tally. The lines of each window or read are
// counted where they lie; the start of a line whose line feed is still to
// come is held in a buffer that a longer line doubles, up to the held limit.
// A line past that without a marker is passed over: only its tail is kept,
// where a marker a later chunk completes would start. No window or read is
// longer than the held limit, so no line counted in place is either.
class Reader {
 public:
  Reader(const std::filesystem::path& path, sys::Fd file, std::size_t chunk_size, LineLimits limits)
      : path_(path.string()),
        file_(std::move(file)),
        limits_(limits),
        read_size_(std::max<std::size_t>(std::min(or_default(chunk_size, kChunkSize), limits.held), 1)),
        window_size_(std::max<std::size_t>(std::min(or_default(chunk_size, kWindowSize), limits.held), 1)),
        held_line_(read_size_, '\0') {}

  std::expected<Tally, Error> run() {
    struct stat status{};
    if (::fstat(file_.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
      VEXLOAD_TRY_VOID(read_in_place(static_cast<std::uint64_t>(status.st_size)));
    }
    VEXLOAD_TRY_VOID(read_to_end());
    const std::string_view last_line(held_line_.data(), held_);
    if (passing_over_ && holds_marker(last_line)) return fail(Error::LongReception{limits_.held});
    valid_ = valid_ && utf8::valid(last_line);
    if (!valid_) return fail(Error::NotUtf8{});
    if (!passing_over_) tally_.add_lines(last_line);
    return std::move(tally_);
  }

 private:
  std::unexpected<Error> fail(auto kind) const { return std::unexpected(Error{path_, std::move(kind)}); }

  // The file's `size` bytes, a window at a time. What cannot be mapped (a
  // file system without mmap) is left to read_to_end, from where it stopped.
  std::expected<void, Error> read_in_place(std::uint64_t size) {
    sys::ShrinkGuard guard;
    std::uint64_t offset = 0;
    while (offset < size) {
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(window_size_, size - offset));
      auto window = sys::Mapping::map(file_.get(), offset, length);
      if (!window) break;
      guard.cover(window->bytes());
      auto taken = take(window->bytes());
      if (guard.shrank()) return fail(Error::CutShort{});
      if (!taken) return std::unexpected(std::move(taken).error());
      offset += length;
    }
    if (::lseek(file_.get(), static_cast<::off_t>(offset), SEEK_SET) < 0)
      return fail(Error::Read{sys::last_error("")});
    return {};
  }

  // The rest of the file or stream, by read(2).
  std::expected<void, Error> read_to_end() {
    std::string chunk(read_size_, '\0');
    for (;;) {
      const ssize_t count = ::read(file_.get(), chunk.data(), chunk.size());
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return fail(Error::Read{sys::last_error("")});
      if (count == 0) return {};
      VEXLOAD_TRY_VOID(take(std::string_view(chunk.data(), static_cast<std::size_t>(count))));
    }
  }

  // Takes the next bytes of the file.
  std::expected<void, Error> take(std::string_view bytes) {
    if (held_ > 0 || passing_over_) {
      const std::size_t feed = bytes.find('\n');
      if (feed == std::string_view::npos) {
        VEXLOAD_TRY_VOID(hold(bytes));
        return check_length(held_);
      }
      VEXLOAD_TRY_VOID(hold(bytes.substr(0, feed + 1)));
      VEXLOAD_TRY_VOID(end_held_line());
      bytes.remove_prefix(feed + 1);
    }
    const std::size_t last_feed = bytes.rfind('\n');
    if (last_feed == std::string_view::npos) {
      VEXLOAD_TRY_VOID(hold(bytes));
      return check_length(held_);
    }
    count_lines(bytes.substr(0, last_feed + 1));
    return hold(bytes.substr(last_feed + 1));
  }

  // Whole lines: checked and counted. A line feed is never part of a longer
  // UTF-8 sequence, so the file is UTF-8 when each run of whole lines is.
  // After a sequence that is not, the rest is still read: a read failure
  // takes precedence.
  void count_lines(std::string_view lines) {
    if (valid_) valid_ = tally_.add_lines_if_utf8(lines);
  }

  // Puts `bytes` behind the held start of a line.
  std::expected<void, Error> hold(std::string_view bytes) {
    while (!bytes.empty()) {
      if (held_ == held_line_.size()) {
        VEXLOAD_TRY_VOID(make_room());
      }
      const std::size_t count = std::min(bytes.size(), held_line_.size() - held_);
      std::memcpy(held_line_.data() + held_, bytes.data(), count);
      held_ += count;
      bytes.remove_prefix(count);
    }
    return {};
  }

  // The held line has its line feed now.
  std::expected<void, Error> end_held_line() {
    const std::string_view line(held_line_.data(), held_);
    held_ = 0;
    if (!passing_over_) {
      count_lines(line);
      return {};
    }
    // The passed-over line counts for nothing.
    if (holds_marker(line)) return fail(Error::LongReception{limits_.held});
    VEXLOAD_TRY_VOID(check_length(line.size()));
    valid_ = valid_ && utf8::valid(line);
    passing_over_ = false;
    passed_ = 0;
    return {};
  }

  // The buffer is full of one unfinished line: grow it, or pass over the line.
  std::expected<void, Error> make_room() {
    if (!passing_over_ && held_line_.size() < limits_.held) {
      held_line_.resize(std::min(2 * held_line_.size(), limits_.held));
      return {};
    }
    const std::string_view line(held_line_.data(), held_);
    if (holds_marker(line)) return fail(Error::LongReception{limits_.held});
    // A line that cannot count: check and drop all but its tail.
    const std::size_t cut = character_start(line, line.size() - std::min(line.size(), kMarkerTail));
    valid_ = valid_ && utf8::valid(line.substr(0, cut));
    passed_ += cut;
    passing_over_ = true;
    std::memmove(held_line_.data(), held_line_.data() + cut, held_ - cut);
    held_ -= cut;
    if (held_ == held_line_.size())
      held_line_.resize(2 * held_line_.size());  // a buffer shorter than a marker
    return {};
  }

  // The unfinished line, `held` bytes of it in the buffer, within the line limit.
  std::expected<void, Error> check_length(std::size_t held) const {
    if (passed_ + held > limits_.line) return fail(Error::LongLine{limits_.line});
    return {};
  }

  std::string path_;
  sys::Fd file_;
  LineLimits limits_;
  std::size_t read_size_;
  std::size_t window_size_;
  std::string held_line_;
  std::size_t held_ = 0;
  bool passing_over_ = false;  // the unfinished line is past the held limit and has no marker
  std::size_t passed_ = 0;     // how much of the unfinished line was dropped
  bool valid_ = true;
  Tally tally_;
};

std::expected<Tally, Error> read_file(const std::filesystem::path& path, std::size_t chunk_size,
                                      LineLimits limits) {
  auto file = sys::Fd::open(path, O_RDONLY | O_NOCTTY);
  if (!file) return std::unexpected(Error{path.string(), Error::Read{std::move(file.error())}});
  try {
    Reader reader(path, std::move(*file), chunk_size, limits);
    return reader.run();
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{path.string(), Error::OutOfMemory{}});
  }
}

}  // namespace

std::expected<std::string, Error> report_file(const std::filesystem::path& path, std::size_t chunk_size,
                                              LineLimits limits) {
  auto tally = read_file(path, chunk_size, limits);
  if (!tally) return std::unexpected(std::move(tally).error());
  return tally->report();
}

std::expected<Summary, Error> summary_file(const std::filesystem::path& path, std::size_t chunk_size,
                                           LineLimits limits) {
  auto tally = read_file(path, chunk_size, limits);
  if (!tally) return std::unexpected(std::move(tally).error());
  return tally->summary();
}

}  // namespace vexload::watch::summarize
