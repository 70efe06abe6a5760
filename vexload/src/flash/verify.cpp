/*
 * Reads and judges the build banner a freshly flashed board prints on its debug port. fresh_banner
 * flushes stale input, splits incoming bytes into lines, parses each with parse_fw_build and
 * parse_uptime_ms and compares the revision through FwBuild::matches. judge turns a Reading into a
 * Verdict, and the describe methods word that result for the summary.
 */
#include "flash/verify.hpp"

#include <termios.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "quillomer_core/utf8.hpp"
#include "util/ascii.hpp"
#include "util/integers.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"
#include "util/try.hpp"
#include "util/utf8_lossy.hpp"

namespace vexload::flash {

namespace {

// Whether `text` could be a revision at all: no control character (escape
// bytes after a revision included) and no white space.
bool revision_like(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const long cp = quillomer_core::utf8::next_code_point(text, pos);
    // A negative code point means an invalid UTF-8 sequence, which no revision can hold.
    if (cp < 0) return false;
    const auto c = static_cast<char32_t>(cp);
    if (quillomer_core::utf8::is_control(c) || quillomer_core::utf8::is_white_space(c)) return false;
  }
  return true;
}

}  // namespace

bool FwBuild::matches(std::string_view expected) const {
  // Blanks are trimmed only from the expected side; the board's text is taken as written, so stray
  // blanks in it fail revision_like.
  const std::string want = util::ascii::lower(util::text::trim(expected));
  const std::string have = util::ascii::lower(git_sha.raw());
  if (want.empty() || have.empty() || !revision_like(want) || !revision_like(have)) return false;
  // A shorter abbreviation than git ever prints names nothing for sure.
  if (std::min(want.size(), have.size()) < kShortestRevision) return want == have;
  return have.starts_with(want) || want.starts_with(have);
}

std::optional<FwBuild> parse_fw_build(std::string_view line) {
  const auto tag = line.find(kBannerTag);
  if (tag == std::string_view::npos) return std::nullopt;
  // A tag preceded by the replay tag is a banner replayed from the log, not one printed by this
  // boot.
  if (line.substr(0, tag).find(kReplayTag) != std::string_view::npos) return std::nullopt;
  std::optional<std::string> sha;
  for (const auto word : util::text::split_words(line.substr(tag + kBannerTag.size()))) {
    const auto eq = word.find('=');
    // When several git_sha= words follow the tag, the last one wins.
    if (eq == std::string_view::npos || word.substr(0, eq) != "git_sha") continue;
    sha = std::string(util::text::trim(word.substr(eq + 1)));
  }
  // A git_sha= with nothing after it counts as no banner.
  if (!sha || sha->empty()) return std::nullopt;
  return FwBuild{std::move(*sha)};
}

std::optional<std::uint64_t> parse_uptime_ms(std::string_view line) {
  const auto words = util::text::split_words(line);
  const auto last =
      std::find_if(words.rbegin(), words.rend(), [](std::string_view w) { return w.starts_with("t="); });
  if (last == words.rend()) return std::nullopt;
  return util::integers::parse<std::uint64_t>(last->substr(2));
}

std::string Source::describe() const {
  // The opened node is named alone when it equals the resolved port, otherwise both are shown.
  const std::string where =
      port == node ? node.string() : fmt::format("{} ({})", port.string(), node.string());
  // E.g. 1 234 000 000 ns after the flush prints as 1.2 s.
  const float seconds = std::chrono::duration<float>(after_flush).count();
  const std::string stamp = uptime_ms ? fmt::format(", the line stamped t={} ms of board uptime", *uptime_ms)
                                      : std::string(", and the line carried no uptime stamp");
  return fmt::format("read as a [FW_BUILD] banner line on {}, {:.1f} s after that port was flushed{}", where,
                     seconds, stamp);
}

std::string Verdict::describe() const {
  return std::visit(util::Overloaded{
                        [](const Confirmed& v) {
                          return fmt::format("running git_sha={} — {}", v.build.git_sha, v.source.describe());
                        },
                        [](const WrongBuild& v) {
                          return fmt::format(
                              "the write did not take — the board reports git_sha={}, not {} — {}",
                              v.build.git_sha, v.expected, v.source.describe());
                        },
                        [](const Unknown& v) {
                          return fmt::format("flashed, and the running build is unknown — {}", v.reason);
                        },
                        [](const NotBack&) { return std::string("the application never came back"); },
                    },
                    kind);
}

Verdict judge(const Reading& reading, const std::optional<std::string>& expected) {
  // A Reading without a banner passes its reason straight into Unknown.
  if (const auto* none = std::get_if<Reading::NoBanner>(&reading.kind))
    return Verdict{Verdict::Unknown{none->reason}};
  const auto& banner = std::get<Reading::Banner>(reading.kind);
  // Without an expected revision nothing can be confirmed or refuted, so even a banner yields
  // Unknown, naming the build reported.
  if (!expected) {
    return Verdict{Verdict::Unknown{fmt::format(
        "the board reports git_sha={}, but the manifest records no expected build to compare it against ({})",
        banner.build.git_sha, banner.source.describe())}};
  }
  if (banner.build.matches(*expected)) return Verdict{Verdict::Confirmed{banner.source, banner.build}};
  return Verdict{Verdict::WrongBuild{banner.source, banner.build, *expected}};
}

std::expected<std::optional<Heard>, sys::Error> fresh_banner(sys::SerialPort& port,
                                                             const std::optional<std::string>& expected,
                                                             std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  // Dropping what the port already buffered keeps banners from before the reset from passing as
  // this boot's.
  if (::tcflush(port.get(), TCIFLUSH) != 0) return std::unexpected(sys::last_error("tcflush"));
  const auto flushed = Clock::now();

  std::string buffer;
  std::optional<Heard> kept;
  while (true) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    // Each read waits at most kReadSlice or the time left, so the deadline is checked at least
    // that often on a silent port.
    auto received = port.read_available(std::min<std::chrono::nanoseconds>(left, kReadSlice));
    if (!received) return std::unexpected(std::move(received).error());
    // End of file ends the wait early with whatever banner was kept.
    if (std::holds_alternative<sys::EndOfFile>(*received)) break;
    if (const auto* bytes = std::get_if<sys::Bytes>(&*received)) buffer.append(bytes->begin(), bytes->end());

    std::size_t feed;
    while ((feed = buffer.find('\n')) != std::string::npos) {
      // The line keeps its newline; bytes that are not valid UTF-8 are decoded lossily so a line
      // still results to parse.
      const std::string line = util::utf8_lossy::decode(std::string_view(buffer).substr(0, feed + 1));
      buffer.erase(0, feed + 1);
      auto build = parse_fw_build(line);
      if (!build) continue;
      Heard heard{std::move(*build), parse_uptime_ms(line), Clock::now() - flushed, false};
      // With no expected revision the first banner is returned at once, with `matching` false.
      if (!expected) return heard;
      if (heard.build.matches(*expected)) {
        heard.matching = true;
        return heard;
      }
      // A non-matching banner is kept while reading goes on, since a later one may match; each
      // later non-matching banner replaces it.
      kept = std::move(heard);
    }
    // A partial line carries over between reads until it grows past kMaxLine and is dropped as
    // noise; a partial line left at the deadline is discarded.
    if (buffer.size() > kMaxLine) buffer.clear();
  }
  return kept;
}

}  // namespace vexload::flash
