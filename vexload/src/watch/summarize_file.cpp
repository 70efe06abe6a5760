// Reading a watch file for its report: a regular file as two halves, one on
// a second thread, then by read(2) to its end; whole lines are counted where
// they lie in the read buffer, and only a line cut between two reads is
// copied.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "quillomer_core/utf8.hpp"
#include "sys/fd.hpp"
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

// Reads a watch file, or a range of one, into a Tally. The lines of each
// read are counted where they lie in the read buffer; the start of a line
// whose line feed is still to come is held in a buffer that a longer line
// doubles, up to the held limit. A line past that without a marker is passed
// over: only its tail is kept, where a marker a later read completes would
// start. No read is longer than the held limit, so no line counted in place
// is either.
class Reader {
 public:
  Reader(std::string path, int file, std::size_t read_size, LineLimits limits)
      : path_(std::move(path)),
        file_(file),
        limits_(limits),
        chunk_(read_size, '\0'),
        held_line_(read_size, '\0') {}

  // Bytes [from, to) of the file, by pread(2): the file's offset is left
  // alone, so that two readers can share it. A file that ends before `to`
  // and is now shorter than that was cut short while it was read; one that
  // still claims the size (a sysfs attribute claims a page) ends there.
  std::expected<void, Error> read_range(std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_.size(), to - from));
      const ssize_t count = ::pread(file_, chunk_.data(), wanted, static_cast<::off_t>(from));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return fail(Error::Read{sys::last_error("")});
      if (count == 0) {
        struct stat status{};
        if (::fstat(file_, &status) == 0 && static_cast<std::uint64_t>(status.st_size) < to)
          return fail(Error::CutShort{});
        return {};
      }
      VEXLOAD_TRY_VOID(take(std::string_view(chunk_.data(), static_cast<std::size_t>(count))));
      from += static_cast<std::uint64_t>(count);
    }
    return {};
  }

  // The rest of the file or stream from its offset, by read(2).
  std::expected<void, Error> read_to_end() {
    for (;;) {
      const ssize_t count = ::read(file_, chunk_.data(), chunk_.size());
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return fail(Error::Read{sys::last_error("")});
      if (count == 0) return {};
      VEXLOAD_TRY_VOID(take(std::string_view(chunk_.data(), static_cast<std::size_t>(count))));
    }
  }

  // Counts the last line, which has no line feed. Whether all that was read
  // is UTF-8 is left to valid(): a read failure, or a line too long, after a
  // sequence that is not takes precedence.
  std::expected<void, Error> end() {
    const std::string_view last_line(held_line_.data(), held_);
    held_ = 0;
    if (passing_over_ && holds_marker(last_line)) return fail(Error::LongReception{limits_.held});
    if (passing_over_) {
      valid_ = valid_ && utf8::valid(last_line);
    } else if (valid_) {
      valid_ = tally_.add_lines_if_utf8(last_line);
    }
    passing_over_ = false;
    passed_ = 0;
    return {};
  }

  [[nodiscard]] bool valid() const { return valid_; }
  [[nodiscard]] Tally& tally() { return tally_; }

 private:
  std::unexpected<Error> fail(auto kind) const { return std::unexpected(Error{path_, std::move(kind)}); }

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
  int file_;
  LineLimits limits_;
  std::string chunk_;
  std::string held_line_;
  std::size_t held_ = 0;
  bool passing_over_ = false;  // the unfinished line is past the held limit and has no marker
  std::size_t passed_ = 0;     // how much of the unfinished line was dropped
  bool valid_ = true;
  Tally tally_;
};

// Runs `work`, with memory that cannot be had as its error.
template <typename Work>
std::expected<void, Error> guarded(const std::string& path, Work&& work) {
  try {
    return std::forward<Work>(work)();
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{path, Error::OutOfMemory{}});
  }
}

// Where a regular file of `size` bytes is cut in two: after the first line
// feed at or past its middle, looked for up to the held limit on. 0 when
// there is none there, or the file is too small to be worth a second thread.
std::uint64_t split_point(int file, std::uint64_t size, std::size_t read_size, std::size_t held) {
  if (size < kSplitReads * read_size) return 0;
  std::string chunk(read_size, '\0');
  const std::uint64_t last = std::min<std::uint64_t>(size, size / 2 + held);
  for (std::uint64_t at = size / 2; at < last;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), last - at));
    const ssize_t count = ::pread(file, chunk.data(), wanted, static_cast<::off_t>(at));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return 0;  // the two readers will say what is wrong
    const std::size_t feed = std::string_view(chunk.data(), static_cast<std::size_t>(count)).find('\n');
    if (feed != std::string_view::npos) return at + feed + 1 < size ? at + feed + 1 : 0;
    at += static_cast<std::uint64_t>(count);
  }
  return 0;
}

std::expected<Tally, Error> read_file(const std::filesystem::path& path, std::size_t chunk_size,
                                      LineLimits limits) {
  const std::string name = path.string();
  auto file = sys::Fd::open(path, O_RDONLY | O_NOCTTY);
  if (!file) return std::unexpected(Error{name, Error::Read{std::move(file.error())}});
  const std::size_t read_size =
      std::max<std::size_t>(std::min(or_default(chunk_size, kChunkSize), limits.held), 1);
  // The file's size when opened, read by the readers of its halves; what is
  // added to it meanwhile is read after them, as a stream.
  std::uint64_t size = 0;
  if (struct stat status{}; ::fstat(file->get(), &status) == 0 && S_ISREG(status.st_mode))
    size = static_cast<std::uint64_t>(status.st_size);
  try {
    const std::uint64_t split = split_point(file->get(), size, read_size, limits.held);
    // The first half on a thread of its own; the rest, and what was added
    // to the file, on this one.
    std::optional<Reader> first;
    std::expected<void, Error> first_read;
    const auto read_first = [&] { first_read = guarded(name, [&] { return first->read_range(0, split); }); };
    std::jthread first_thread;
    if (split > 0) {
      first.emplace(name, file->get(), read_size, limits);
      try {
        first_thread = std::jthread(read_first);
      } catch (const std::system_error&) {
        read_first();  // no thread to be had: one half after the other
      }
    }
    Reader rest(name, file->get(), read_size, limits);
    auto rest_read = guarded(name, [&]() -> std::expected<void, Error> {
      VEXLOAD_TRY_VOID(rest.read_range(split, size));
      if (size > 0 && ::lseek(file->get(), static_cast<::off_t>(size), SEEK_SET) < 0)
        return std::unexpected(Error{name, Error::Read{sys::last_error("")}});
      VEXLOAD_TRY_VOID(rest.read_to_end());
      return rest.end();
    });
    if (first_thread.joinable()) first_thread.join();
    // What went wrong first in the file is said: the first half's failure,
    // then the rest's; a byte sequence that is not UTF-8 only after both.
    if (first) {
      VEXLOAD_TRY_VOID(first_read);
      VEXLOAD_TRY_VOID(first->end());
    }
    if (!rest_read) return std::unexpected(std::move(rest_read).error());
    if ((first && !first->valid()) || !rest.valid()) return std::unexpected(Error{name, Error::NotUtf8{}});
    if (!first) return std::move(rest.tally());
    first->tally().append(std::move(rest.tally()));
    return std::move(first->tally());
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{name, Error::OutOfMemory{}});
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
