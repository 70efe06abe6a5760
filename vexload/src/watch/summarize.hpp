#pragma once

// The report --summarize prints for a watch file: LoRa receptions by packet
// class and hour, reconnect gaps, and the last line seen of each class.
//
// A watch file of a long field walk runs to gigabytes, so the file is read a
// chunk at a time (summarize_file.cpp) and only what the report
// needs is kept: the counts per class and hour, and the last line of each
// class. A line that can count (it holds "[LORA] RX " or "[WATCH]") is held
// whole, up to a bound; any other line is never held whole, however long.
// Memory stays at a read chunk plus the longest line that can count, twice
// for a file read as two halves, whatever the file's size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sys/error.hpp"

namespace vexload::watch::summarize {

// Reticulum packet classes, in report order.
enum class Class { Announce, Data, PathRequest, LinkRequest, Proof };
inline constexpr std::size_t kClasses = 5;

// What is read from a watch file at a time: a read of a size that stays in
// the core's cache is quicker than a larger one. A regular file of at least
// kSplitReads reads is read as two halves at once, on two threads.
inline constexpr std::size_t kChunkSize = std::size_t{1} << 16;
inline constexpr std::size_t kSplitReads = 16;

// How long a line may be. One that can count is held whole up to `held`
// bytes; the firmware's lines are a few hundred. Any line ends at `line`
// bytes: past that, what is read is no watch log (/dev/zero, say).
struct LineLimits {
  std::size_t held = std::size_t{4} << 20;
  std::size_t line = std::size_t{1} << 30;
};

// A watch file that could not be summarised: "reading {path}: …".
struct Error {
  struct Read {  // opening or reading it failed
    sys::Error source;
  };
  struct NotUtf8 {};      // somewhere in it is a byte sequence that is not UTF-8
  struct LongReception {  // a line that can count runs past the held limit
    std::size_t limit = 0;
  };
  struct LongLine {  // a line runs past the line limit
    std::size_t limit = 0;
  };
  struct OutOfMemory {};
  struct CutShort {};  // the file shrank below its size when opened while it was read

  std::string path;
  std::variant<Read, NotUtf8, LongReception, LongLine, OutOfMemory, CutShort> kind;

  [[nodiscard]] std::string message() const;
};

// What a report says, as values.
struct Summary {
  struct ClassCount {
    std::string_view name;  // "announce", "data", "path-request", …
    std::uint64_t count = 0;
    std::optional<std::string> last;  // the last line of the class, as the file holds it
  };
  std::uint64_t receptions = 0;
  std::uint64_t unclassified = 0;
  std::uint64_t gaps = 0;
  std::vector<ClassCount> classes;  // the classes the report shows, in its order
  // Per hour ("2026-12-09T19", or "(unstamped)"), the counts of `classes`.
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> hours;
};

// The counters of a report, fed the text of a watch file piece by piece.
class Tally {
 public:
  Tally();
  // The cached hour row points into the map: a copy would point into the original's.
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;
  Tally(Tally&&) = default;
  Tally& operator=(Tally&&) = default;

  // Counts the lines of `text`, which ends at a line feed, or at the end of
  // the file for its last line. A line is never split between two calls.
  void add_lines(std::string_view text);
  // add_lines, and whether `text` is UTF-8 throughout; once it is not, the
  // count goes no further and is of no use.
  [[nodiscard]] bool add_lines_if_utf8(std::string_view text);
  // Counts one line, its line feed (and a carriage return before it) removed.
  void add_line(std::string_view line);
  // Adds the counts of `later`, a tally of the text that follows this one's:
  // its last line of a class is the last of both.
  void append(Tally&& later);
  // The report of everything counted. It always ends with a line feed.
  [[nodiscard]] std::string report() const;
  // The same as values.
  [[nodiscard]] Summary summary() const;

 private:
  using Counts = std::array<std::uint64_t, kClasses>;

  // Where the first "[LORA] RX " of a line starts, and whether "[WATCH]" is in it.
  struct Markers {
    std::size_t reception = std::string_view::npos;
    bool watch = false;
  };
  // The markers of a line, found in one pass over its opening brackets.
  static Markers find_markers(std::string_view line);
  // add_lines, checking for UTF-8 with `check`.
  bool scan_lines(std::string_view text, bool check);
  // add_line, for a line whose markers are known. The line stays where it
  // is: see seen_.
  void count_line(std::string_view line, Markers markers);
  // Copies the lines in seen_ into last_.
  void keep_seen();

  std::string expected_;  // path_request_destination()
  Counts totals_{};
  std::map<std::string, Counts, std::less<>> hours_;
  // The row of the last reception's hour: the next reception is nearly
  // always in the same hour.
  Counts* hour_row_ = nullptr;
  std::string_view hour_row_key_;
  std::array<std::optional<std::string>, kClasses> last_;
  // The last line of each class in the text being counted, not yet copied
  // into last_: only the last of a call's text is, once.
  std::array<std::string_view, kClasses> seen_;
  std::uint64_t receptions_ = 0;
  std::uint64_t unclassified_ = 0;
  std::uint64_t gaps_ = 0;
};

// The whole report for the text of a watch file. Never fails.
[[nodiscard]] std::string report(std::string_view text);

// The report for the watch file at `path`. A regular file is read up to the
// size it had when opened, as two halves when it is large enough, then by
// read(2) to its end, as a pipe or a stream is from the start; `chunk_size`
// bytes at a time, or kChunkSize when 0. The file must be UTF-8 throughout;
// a read failure is reported before a byte sequence that is not UTF-8. A
// line past `limits`, memory that cannot be had, or a file that shrinks
// below its size when opened while it is read is an error too.
[[nodiscard]] std::expected<std::string, Error> report_file(const std::filesystem::path& path,
                                                            std::size_t chunk_size = 0,
                                                            LineLimits limits = {});
// The same report as values.
[[nodiscard]] std::expected<Summary, Error> summary_file(const std::filesystem::path& path,
                                                         std::size_t chunk_size = 0, LineLimits limits = {});

// The destination hash of "rnstransport.path.request" as 32 lower-case hex
// digits: where path requests are sent.
[[nodiscard]] std::string path_request_destination();

// Whether `text` names a path request: by one of the firmware's words, or by a
// dst= word holding at least the first 8 hex digits of `expected`.
[[nodiscard]] bool names_path_request(std::string_view text, std::string_view expected);

// The class of a reception, from `rest` (the text after "[LORA] RX "): by the
// header flags when the line carries them, else by the firmware's words.
[[nodiscard]] std::optional<Class> classify(std::string_view rest, std::string_view expected);

}  // namespace vexload::watch::summarize
