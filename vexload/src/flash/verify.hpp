#pragma once

// What a freshly written board runs, read from the build banner its firmware
// prints on the debug port when it starts, and judged against the revision
// the bundle recorded for the image.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/text.hpp"

#include "sys/error.hpp"
#include "sys/serial_port.hpp"

namespace vexload::flash {

inline constexpr std::string_view kBannerTag = "[FW_BUILD]";
// Lines the firmware replays from its persistent log carry this before the tag.
inline constexpr std::string_view kReplayTag = "[PERSISTENT_LOG]";
// One read of the debug port waits at most this long.
inline constexpr std::chrono::milliseconds kReadSlice{200};
// A run of bytes this long without a line feed is noise.
inline constexpr std::size_t kMaxLine = 16384;

// git's shortest default abbreviation of a revision.
inline constexpr std::size_t kShortestRevision = 7;

// The build a banner reports.
struct FwBuild {
  util::text::Outside git_sha;  // as the board wrote it

  // Ignoring ASCII case and blanks around `expected`: neither is empty or
  // holds a control character or white space, and either revision is a
  // prefix of the other; where the shorter one has fewer than
  // kShortestRevision characters, they are equal.
  [[nodiscard]] bool matches(std::string_view expected) const;

  friend bool operator==(const FwBuild&, const FwBuild&) = default;
};

// The build of a banner line; nothing for any other line.
[[nodiscard]] std::optional<FwBuild> parse_fw_build(std::string_view line);
// The board's uptime stamp in a line: its last word beginning with "t=".
[[nodiscard]] std::optional<std::uint64_t> parse_uptime_ms(std::string_view line);

// Where and when a banner line was read.
struct Source {
  std::optional<std::uint64_t> uptime_ms;
  std::filesystem::path port;  // the path the port was resolved to
  std::filesystem::path node;  // the node that was opened
  std::chrono::nanoseconds after_flush{0};

  [[nodiscard]] std::string describe() const;

  friend bool operator==(const Source&, const Source&) = default;
};

struct Reading {
  struct Banner {
    Source source;
    FwBuild build;
    friend bool operator==(const Banner&, const Banner&) = default;
  };
  struct NoBanner {
    std::string reason;
    friend bool operator==(const NoBanner&, const NoBanner&) = default;
  };
  std::variant<Banner, NoBanner> kind;
};

// What the boot verification concluded, from best to worst.
struct Verdict {
  struct Confirmed {
    Source source;
    FwBuild build;
    friend bool operator==(const Confirmed&, const Confirmed&) = default;
  };
  struct WrongBuild {
    Source source;
    FwBuild build;
    util::text::Outside expected;  // the bundle's revision
    friend bool operator==(const WrongBuild&, const WrongBuild&) = default;
  };
  struct Unknown {
    std::string reason;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  struct NotBack {
    friend bool operator==(const NotBack&, const NotBack&) = default;
  };
  std::variant<Confirmed, WrongBuild, Unknown, NotBack> kind;

  [[nodiscard]] bool confirmed() const { return std::holds_alternative<Confirmed>(kind); }
  // The text after a board's label in the summary.
  [[nodiscard]] std::string describe() const;

  friend bool operator==(const Verdict&, const Verdict&) = default;
};

[[nodiscard]] Verdict judge(const Reading& reading, const std::optional<std::string>& expected);

// A banner line as fresh_banner read it.
struct Heard {
  FwBuild build;
  std::optional<std::uint64_t> uptime_ms;
  std::chrono::nanoseconds after_flush{0};
  bool matching = false;  // it matched the expected revision
};

// Flushes what the port already holds, then reads lines until `deadline`: the
// first banner matching `expected` (or the first banner at all with no
// expected revision) at once; otherwise the last non-matching banner, or nothing.
[[nodiscard]] std::expected<std::optional<Heard>, sys::Error> fresh_banner(
    sys::SerialPort& port, const std::optional<std::string>& expected,
    std::chrono::steady_clock::time_point deadline);

}  // namespace vexload::flash
