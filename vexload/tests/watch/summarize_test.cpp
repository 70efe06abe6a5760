#include "watch/summarize.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quillomer_core/utf8.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::watch::summarize {
namespace {

// Where "rnstransport.path.request" sends: the second hash of its name hash.
constexpr std::string_view kPathRequestHash = "6b9f66014d9853faab220fba47d02761";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// One way a watch file reaches --summarize, and the report it gave.
struct Way {
  const char* name;
  std::filesystem::path path;
  std::expected<std::string, Error> got;
};

// The report of `text` both ways a file is read: a regular file, as two
// halves when it holds kSplitReads chunks or more, and a pipe as one stream;
// `chunk_size` bytes at a time.
std::vector<Way> report_both_ways(const testing::TempDir& dir, const std::string& text,
                                  std::size_t chunk_size, LineLimits limits = {}) {
  std::vector<Way> ways;
  const auto file = dir.write("case.log", text);
  ways.push_back({"a regular file", file, report_file(file, chunk_size, limits)});
  const auto fifo = dir.path() / "case.pipe";
  if (!std::filesystem::exists(fifo)) {
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  }
  std::thread writer([&] {
    // A reader that stops early closes the pipe: the write then fails.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t count = ::write(fd, text.data() + at, text.size() - at);
      if (count <= 0) break;
      at += static_cast<std::size_t>(count);
    }
    ::close(fd);
  });
  ways.push_back({"through a pipe", fifo, report_file(fifo, chunk_size, limits)});
  writer.join();
  return ways;
}

TEST(PathRequestDestination, IsTheTruncatedHashOfTheNameHash) {
  EXPECT_EQ(path_request_destination(), kPathRequestHash);
}

TEST(NamesPathRequest, WordsAndDestinationPrefixes) {
  struct Case {
    std::string_view text;
    bool names;
  } cases[] = {
      {"12 bytes PATH_REQUEST", true},
      {"12 bytes xPATHREQy", true},
      {"12 bytes path_request", false},
      {"12 bytes dst=6b9f6601", true},
      {"12 bytes dst=6B9F6601..", true},
      {"12 bytes dst=6B9F660..", false},  // 7 digits are too few
      {"12 bytes 6b9f66014d98....", true},
      {"12 bytes dst=6b9f66014d9853faab220fba47d02761", true},
      {"12 bytes dst=6b9f66014d9853faab220fba47d027610", false},  // longer than the hash
      {"12 bytes dst=6b9f66014d9853fb", false},
      {"12 bytes dst=dst=6b9f6601", false},  // "dst=" is dropped once
      {"12 bytes dst=6b9f6601.", false},     // a single dot is not stripped
      {"12 bytes to=6b9f6601", false},
      {"12 bytes (6b9f6601)", false},
      {"12 bytes\xe2\x80\x83"
       "dst=6b9f6601",
       true},  // em space separates words
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(names_path_request(c.text, kPathRequestHash), c.names);
  }
}

TEST(Classify, FlagsDecideElseWords) {
  struct Case {
    std::string_view rest;
    std::optional<Class> c;
  } cases[] = {
      {"20 bytes flags=0x01", Class::Announce},
      {"20 bytes flags=0x41", Class::Announce},
      {"20 bytes flags=0xFD", Class::Announce},
      {"20 bytes flags=0x00 ANNOUNCE", Class::Data},
      {"20 bytes flags=0x0 dst=6b9f6601..", Class::PathRequest},
      {"20 bytes flags=0x08 PATH_REQUEST", Class::PathRequest},
      {"20 bytes flags=0x02", Class::LinkRequest},
      {"20 bytes flags=0x03 DATA", Class::Proof},
      {"20 bytes flags=0x0000000001", Class::Announce},
      {"20 bytes flags=0x01 dst=6b9f6601", Class::Announce},  // flags win over the destination
      {"20 bytes flags=0x ANNOUNCE", Class::Announce},
      {"20 bytes flags=0x1ff PROOF", Class::Proof},
      {"20 bytes flags=0xzz", std::nullopt},
      {"20 bytes flags=0X01 DATA", Class::Data},  // the prefix is lower-case only
      {"20 bytes DATA ANNOUNCE", Class::Announce},
      {"20 bytes LINK_REQUEST DATA", Class::LinkRequest},
      {"20 bytes LINKREQUEST", Class::LinkRequest},
      {"20 bytes PROOF DATA", Class::Proof},
      {"20 bytes PATHREQ ANNOUNCE", Class::PathRequest},
      {"20 bytes announce data", std::nullopt},
      {"20 bytes", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    EXPECT_EQ(classify(c.rest, kPathRequestHash), c.c);
  }
}

// classify reads a rest sixteen bytes at a time, the last sixteen overlapping
// the block before, and looks for the destination only where its first two
// digits stand side by side: each case's words after every count of blanks,
// with and without a tail, so that what decides falls at every place of a
// block, across two and in the last byte, in rests of every length.
TEST(Classify, WordsDecideWhereverABlockCutsThem) {
  struct Case {
    std::string_view words;
    std::optional<Class> c;
  } cases[] = {
      {"PATH_REQUEST", Class::PathRequest},
      {"PATHREQ", Class::PathRequest},
      {"dst=6B9F6601..", Class::PathRequest},
      {"6b9f66014d98", Class::PathRequest},
      {"6b9f660 6B 9f 6b", std::nullopt},  // too few digits, and pairs of them apart
      {"x6b9f6601", std::nullopt},         // the digits do not begin the word
      {"ANNOUNCE", Class::Announce},
      {"LINK_REQUEST", Class::LinkRequest},
      {"LINKREQUEST", Class::LinkRequest},
      {"PROOF", Class::Proof},
      {"DATA", Class::Data},
      {"DAT PROO LINK_REQ ANNOUNC PATH_REQ", std::nullopt},
      {"flags=0x01", Class::Announce},
      {"flags=0x02 DATA", Class::LinkRequest},
      {"flags=0x03", Class::Proof},
      {"flags=0x00", Class::Data},
      {"flags=0x00 6b9f6601", Class::PathRequest},
      {"flags=0x08 dst=6b9f6601..", Class::PathRequest},
      {"flags=0x00 dst=6b9f6600..", Class::Data},
      {"flags=0x40 PATHREQ ANNOUNCE", Class::PathRequest},
      {"flags=0x00 \xc3\xa9 DATA PATHREQ", Class::PathRequest},  // not ASCII
      {"\xe2\x80\x83"
       "dst=6b9f6601",
       Class::PathRequest},  // after an em space
      {"\xe2\x80\x83PROOF", Class::Proof},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    for (const std::string_view tail : {"", " rssi=-96 snr=6.50", " \xc3\xa9"}) {
      for (std::size_t blanks = 0; blanks <= 40; ++blanks) {
        const std::string rest = fmt::format("20 bytes {}{}{}", std::string(blanks, ' '), c.words, tail);
        SCOPED_TRACE(rest);
        EXPECT_EQ(classify(rest, kPathRequestHash), c.c);
      }
    }
  }
}

TEST(Report, EmptyFile) {
  EXPECT_EQ(report(""), "0 [LORA] RX receptions: 0 announce, 0 data, 0 path request\n");
}

TEST(Report, GapsOnly) {
  const std::string_view log =
      "2026-12-09T18:00:00.000+01:00 [WATCH] watching /dev/ttyACM0\n"
      "2026-12-09T18:10:00.000+01:00 [WATCH] /dev/ttyACM0 went away (EOF, the port closed); reconnecting\n"
      "2026-12-09T18:10:04.100+01:00 [WATCH] reconnected to /dev/ttyACM0 after 4.1s gap\n"
      "2026-12-09T18:20:00.000+01:00 [WATCH] /dev/ttyACM0 went away (read failed: I/O error); reconnecting\n"
      "2026-12-09T18:21:00.000+01:00 board said it went away\n";
  EXPECT_EQ(report(log),
            "0 [LORA] RX receptions: 0 announce, 0 data, 0 path request\n"
            "2 reconnect gaps\n");
}

TEST(Report, TwoHoursOneGap) {
  const std::string log =
      "2026-12-09T18:02:11.482+01:00 [WATCH] watching A1 on /dev/ttyACM0\n"
      "2026-12-09T18:05:00.000+01:00 [LORA] RX 167 bytes flags=0x01\n"
      "2026-12-09T18:15:00.000+01:00 [LORA] RX 90 bytes flags=0x00 dst=4f2a91c0..\n"
      "2026-12-09T18:25:00.000+01:00 [LORA] RX 167 bytes flags=0x21\n"
      "2026-12-09T18:35:00.000+01:00 [LORA] RX 167 bytes flags=0x01 last of 18\n"
      "2026-12-09T18:40:00.000+01:00 [WATCH] A1 on /dev/ttyACM0 went away (EOF, the port closed); "
      "reconnecting\n"
      "2026-12-09T18:40:06.200+01:00 [WATCH] reconnected to A1 on /dev/ttyACM0 after 6.2s gap\n"
      "2026-12-09T19:01:00.000+01:00 [LORA] RX 12 bytes crc=bad\n"
      "2026-12-09T19:05:00.000+01:00 [LORA] RX 61 bytes flags=0x08 dst=6b9f6601..\n"
      "2026-12-09T19:10:00.000+01:00 [LORA] RX 90 bytes flags=0x00\n"
      "2026-12-09T19:20:00.000+01:00 [LORA] RX 167 bytes flags=0x01\n"
      "2026-12-09T19:30:00.000+01:00 [LORA] RX 90 bytes flags=0x00 last data\n";
  EXPECT_EQ(report(log),
            "9 [LORA] RX receptions: 4 announce, 3 data, 1 path request, 1 unclassified\n"
            "1 reconnect gap\n"
            "\n"
            "per hour:\n"
            "  2026-12-09T18  announce=3 data=1 path-request=0\n"
            "  2026-12-09T19  announce=1 data=2 path-request=1\n"
            "\n"
            "last seen per class:\n"
            "  announce      2026-12-09T19:20:00.000+01:00 [LORA] RX 167 bytes flags=0x01\n"
            "  data          2026-12-09T19:30:00.000+01:00 [LORA] RX 90 bytes flags=0x00 last data\n"
            "  path request  2026-12-09T19:05:00.000+01:00 [LORA] RX 61 bytes flags=0x08 dst=6b9f6601..\n");
}

TEST(Report, OnlyReceptionsCount) {
  const std::string_view log =
      "2026-12-09T18:00:00.000+01:00 [LORA] RX bytes 12 flags=0x01\n"
      "2026-12-09T18:00:01.000+01:00 [LORA] RX 12 byte flags=0x01\n"
      "2026-12-09T18:00:02.000+01:00 [LORA] RX 1a bytes flags=0x01\n"
      "2026-12-09T18:00:03.000+01:00 [LORA] RX12 bytes flags=0x01\n"
      "2026-12-09T18:00:04.000+01:00 [LORA] TX 12 bytes flags=0x01\n"
      "2026-12-09T18:00:05.000+01:00 [LORA] RX 12 bytes\n";
  EXPECT_EQ(report(log),
            "1 [LORA] RX receptions: 0 announce, 0 data, 0 path request, 1 unclassified\n"
            "\n"
            "per hour:\n"
            "\n"
            "last seen per class:\n"
            "  announce      none\n"
            "  data          none\n"
            "  path request  none\n");
}

// A reception opens with its byte count: digits of any number, read sixteen
// at a time where the rest is that long; the bytes just outside '0' to '9'
// are no digits.
TEST(Report, AByteCountOfAnyLengthOpensAReception) {
  const std::string tail = " rssi=-96 snr=8.50 flags=0x01 hops=2 dst=2e716e0f..";
  const struct {
    std::string rest;
    bool counts;
  } cases[] = {
      {"9 bytes", true},
      {"12 bytes" + tail, true},
      {"0 bytes" + tail, true},
      {"123456789012345 bytes" + tail, true},
      {"1234567890123456 bytes" + tail, true},
      {"12345678901234567 bytes" + tail, true},
      {"/2 bytes" + tail, false},
      {":2 bytes" + tail, false},
      {"12: bytes" + tail, false},
      {"\xc3\xa9 bytes" + tail, false},
      {"12 bytesX" + tail, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    const std::string report_text = report("2026-12-09T18:00:00.000+01:00 [LORA] RX " + c.rest + "\n");
    EXPECT_TRUE(report_text.starts_with(c.counts ? "1 [LORA] RX receptions" : "0 [LORA] RX receptions"))
        << report_text;
  }
}

// Link requests and proofs show up everywhere once seen; lines without a stamp
// sort first; an hour written under two offsets is one row; line endings never
// reach the last-seen lines.
TEST(Report, OptionalClassesUnstampedRowsAndLineEndings) {
  const std::string log =
      "2026-10-25T02:50:00.000+02:00 [LORA] RX 83 bytes flags=0x02\r\n"
      "2026-10-25T02:10:00.000+01:00 [LORA] RX 83 bytes flags=0x03\r\n"
      "[LORA] RX 40 bytes DATA\n"
      "2026-10-25 02:11 [LORA] RX 40 bytes ANNOUNCE\n"
      "2026-10-25T03:00:00.000+01:00 noise [LORA] RX 50 bytes flags=0x00\n"
      "2026-10-25T03:05:00.000+01:00 [LORA] RX 50 bytes flags=0x03 tail\r";
  EXPECT_EQ(report(log),
            "6 [LORA] RX receptions: 1 announce, 2 data, 0 path request, 1 link request, 2 proof\n"
            "\n"
            "per hour:\n"
            "  (unstamped)  announce=1 data=1 path-request=0 link-request=0 proof=0\n"
            "  2026-10-25T02  announce=0 data=0 path-request=0 link-request=1 proof=1\n"
            "  2026-10-25T03  announce=0 data=1 path-request=0 link-request=0 proof=1\n"
            "\n"
            "last seen per class:\n"
            "  announce      2026-10-25 02:11 [LORA] RX 40 bytes ANNOUNCE\n"
            "  data          2026-10-25T03:00:00.000+01:00 noise [LORA] RX 50 bytes flags=0x00\n"
            "  path request  none\n"
            "  link request  2026-10-25T02:50:00.000+02:00 [LORA] RX 83 bytes flags=0x02\n"
            "  proof         2026-10-25T03:05:00.000+01:00 [LORA] RX 50 bytes flags=0x03 tail\r\n");
}

// A "went away" line is a gap and nothing else, even if it quotes a reception.
TEST(Report, GapLinesAreNotReceptions) {
  const std::string_view log =
      "2026-12-09T18:00:00.000+01:00 [WATCH] [LORA] RX 5 bytes flags=0x01 went away\n"
      "2026-12-09T18:00:01.000+01:00 [LORA] RX 5 bytes flags=0x01 went away\n";
  EXPECT_EQ(report(log),
            "1 [LORA] RX receptions: 1 announce, 0 data, 0 path request\n"
            "1 reconnect gap\n"
            "\n"
            "per hour:\n"
            "  2026-12-09T18  announce=1 data=0 path-request=0\n"
            "\n"
            "last seen per class:\n"
            "  announce      2026-12-09T18:00:01.000+01:00 [LORA] RX 5 bytes flags=0x01 went away\n"
            "  data          none\n"
            "  path request  none\n");
}

// The report of `text` counted one line at a time with add_line: what
// add_lines, which looks only at the lines around its markers, must give.
std::string report_by_line(std::string_view text) {
  Tally tally;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    if (feed == std::string_view::npos) {
      tally.add_line(text);  // the last line, without its line feed, is kept as it is
      break;
    }
    std::string_view line = text.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    tally.add_line(line);
    text.remove_prefix(feed + 1);
  }
  return tally.report();
}

// Lines with markers, near-markers and bytes that look like the start of one,
// each after a reception or a plain line and `pad` bytes of text, so that
// what is looked for falls at every place of a line and of the text.
struct MarkerLine {
  const char* name;
  std::string line;
  unsigned receptions;  // how many receptions a text of it holds, and its leader's
  unsigned gaps;
};

const std::vector<MarkerLine>& marker_lines() {
  static const std::vector<MarkerLine> lines{
      {"a reception", "[LORA] RX 12 bytes flags=0x01", 1, 0},
      {"a transmission", "[LORA] TX 12 bytes flags=0x01", 0, 0},
      {"a reception after a bracket with a W", "[WDT] [LORA] RX 12 bytes flags=0x00", 1, 0},
      {"a reception after other X's", "X LXMF [LORA] TX [LORA] RX 5 bytes DATA X", 1, 0},
      {"a gap after other W's", "W WDT [W [WATCH] went away W", 0, 1},
      {"a reception within a bracket", "[[LORA] RX 5 bytes PROOF", 1, 0},
      {"a gap", "[WATCH] A1 went away", 0, 1},
      {"a reception that is a gap", "[LORA] RX 5 bytes DATA [WATCH] went away", 0, 1},
      {"a watch line that is no gap", "[WATCH] reconnected [LORA] RX 5 bytes DATA", 1, 0},
      {"NUL bytes", std::string("\0[LORA] RX 7 bytes PROOF\0\0", 26), 1, 0},
      {"a carriage return", "[LORA] RX 9 bytes ANNOUNCE\r", 1, 0},
      {"markers cut short", "[LORA]RX [LORA] R [WATCH [LORA] RX", 0, 0},
      {"a reception at the end of its line", "x [LORA] RX 3 bytes", 1, 0},
  };
  return lines;
}

std::string marker_text(const MarkerLine& marker, bool after_reception, std::size_t pad) {
  const std::string leader =
      after_reception ? "2026-12-09T18:00:00.000+01:00 [LORA] RX 1 bytes DATA\n" : "plain\n";
  return leader + std::string(pad, '.') + marker.line + "\nx\n";
}

// add_lines finds its markers across the whole text by one byte of each
// and looks back and on for their line: wherever a marker falls, and wherever
// the text ends, every line counts as add_line counts it.
TEST(Report, AddLinesCountsAsAddLineWhereverAMarkerFalls) {
  for (const MarkerLine& marker : marker_lines()) {
    SCOPED_TRACE(marker.name);
    for (const bool after_reception : {false, true}) {
      for (std::size_t pad = 0; pad <= 80; ++pad) {
        SCOPED_TRACE(pad);
        const std::string text = marker_text(marker, after_reception, pad);
        const std::string whole = report(text);
        ASSERT_THAT(whole, ::testing::StartsWith(fmt::format("{} [LORA] RX receptions",
                                                             marker.receptions + (after_reception ? 1 : 0))));
        ASSERT_EQ(whole.find(" reconnect gap") != std::string::npos, marker.gaps > 0);
        EXPECT_EQ(whole, report_by_line(text));
        // The text cut anywhere in the marked line or its line end.
        for (std::size_t end = text.size() - marker.line.size() - 4; end < text.size(); ++end) {
          const std::string_view cut = std::string_view(text).substr(0, end);
          ASSERT_EQ(report(cut), report_by_line(cut)) << "cut at " << end;
        }
      }
    }
  }
}

// The README demo summarises the sample watch log; its output is kept beside it.
TEST(Report, SampleWatchLogMatchesItsGoldenSummary) {
  const std::string examples = std::string(VEXLOAD_SOURCE_DIR) + "/examples/";
  const std::string log = read_file(examples + "watch-sample.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(report(log), read_file(examples + "watch-sample.summary"));
}

// A watch file with every kind of line: receptions of every class in hours
// that come back after others, gaps, bracketed noise, lines without a stamp,
// CRLF endings, characters of two, three and four bytes (an em space between
// words among them), lines longer than a small chunk, and a last line without
// its line feed that keeps its carriage return.
std::string mixed_watch_file() {
  const std::string_view kinds[] = {
      "{} [LORA] RX 167 bytes rssi=-96 snr=8.50 flags=0x01\n",
      "{} [LORA] RX 90 bytes rssi=-101 snr=2.25 flags=0x00 dst=4f2a91c0..\n",
      "{} [LORA] RX 61 bytes flags=0x08 dst=6B9F6601..\r\n",
      "{} [LORA] RX 83 bytes flags=0x02\n",
      "{} [LORA] RX 50 bytes flags=0x03 tail\r\n",
      "{} [LORA] RX 12 bytes crc=bad\n",
      "{} [LORA] RX 40\xe2\x80\x83"
      "bytes ANNOUNCE \xf0\x9f\x8c\xb2\n",
      "{} [GPS] fix 3D sats=9 [LORA] RX 7 bytes DATA\n",
      "{} [BLE] name=Orvel S\xc3\xbc"
      "d \xe2\x82\xac [x\n",
      "{} [WATCH] A1 on /dev/ttyACM0 went away (EOF, the port closed); reconnecting\n",
      "{} [WATCH] reconnected to A1 on /dev/ttyACM0 after 4.1s gap\n",
      "[LORA] RX 40 bytes PROOF\n",
      "{} [TX] queued [LORA] RX 70 bytes flags=0x01 padding "
      "................................................................................\n",
  };
  std::string text;
  for (unsigned i = 0; i < 120; ++i) {
    const unsigned hour = (i / 9) % 4 + 17;  // 17, 18, 19, 20, then 17 again
    const std::string stamp =
        fmt::format("2026-12-09T{:02}:{:02}:{:02}.000+01:00", hour, i % 60, (i * 7) % 60);
    text += fmt::format(fmt::runtime(kinds[(i * 5) % std::size(kinds)]), stamp);
  }
  text += "2026-12-09T21:00:00.000+01:00 [LORA] RX 9 bytes flags=0x02 last\r";
  return text;
}

// The count checks for UTF-8 as it goes: wherever a sequence that is not
// UTF-8 stands (before a marker, after one, in a line that cannot count, in
// the last line), the answer is utf8::valid's, and a valid text is counted
// as add_lines counts it.
TEST(Report, AddLinesIfUtf8AnswersAsTheFullCheck) {
  const std::string reception = "2026-12-09T20:00:00.000+01:00 [LORA] RX 12 bytes flags=0x01";
  const std::string pieces[] = {
      "\xff",
      "\xc3\xa9",
      "\xe2\x82",
      "\xed\xa0\x80",
      "\xf0\x9f\x8c\xb2",
      "\xf0\x9f\x8c",
      "[WATCH] \xc3\xa9",
      "\xc3[LORA] RX 1 bytes",
  };
  for (const std::string& piece : pieces) {
    const std::string texts[] = {
        piece + reception + "\n" + reception + "\n",
        reception + piece + "\n" + reception + "\n",
        reception + "\nplain " + piece + " text\n" + reception + "\n",
        reception + "\n" + reception + " " + piece,
        "2026-12-09T20:00:00.000+01:00 [WATCH] board went away " + piece + "\n" + reception,
    };
    for (const std::string& text : texts) {
      SCOPED_TRACE(::testing::PrintToString(text));
      Tally checked;
      const bool utf8 = checked.add_lines_if_utf8(text);
      EXPECT_EQ(utf8, quillomer_core::utf8::valid(text));
      if (utf8) {
        EXPECT_EQ(checked.report(), report(text));
      }
    }
  }
}

// Read in chunks of every size from one byte up, lines and multi-byte
// characters are cut at every place, and the report stays the report of the
// whole text.
TEST(ReportFile, EveryChunkSizeGivesTheReportOfTheWholeText) {
  const testing::TempDir dir;
  const std::string text = mixed_watch_file();
  const std::string whole = report(text);
  // The file holds what it claims to.
  for (const char* part : {"link request", "proof", "unclassified", "reconnect gaps", "(unstamped)", "T20"}) {
    ASSERT_THAT(whole, ::testing::HasSubstr(part));
  }
  std::vector<std::size_t> sizes;
  for (std::size_t size = 1; size <= 160; ++size) sizes.push_back(size);
  for (const std::size_t size : {4093u, 65'536u, 0u}) sizes.push_back(size);
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    for (const Way& way : report_both_ways(dir, text, size)) {
      SCOPED_TRACE(way.name);
      ASSERT_TRUE(way.got) << way.got.error().message();
      EXPECT_EQ(*way.got, whole);
    }
  }
}

// The texts above read from a file in chunks shorter and longer than their
// lines: a marker cut between two reads is found whole.
TEST(ReportFile, MarkersCutBetweenReadsAreFound) {
  const testing::TempDir dir;
  for (const MarkerLine& marker : marker_lines()) {
    SCOPED_TRACE(marker.name);
    std::string text;
    for (std::size_t pad = 0; pad <= 80; pad += 3) text += marker_text(marker, pad % 2 == 0, pad);
    const std::string whole = report(text);
    for (const std::size_t size : {1u, 2u, 5u, 9u, 10u, 11u, 63u, 64u, 70u, 71u, 72u, 127u, 4096u}) {
      SCOPED_TRACE(size);
      for (const Way& way : report_both_ways(dir, text, size)) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(way.got) << way.got.error().message();
        EXPECT_EQ(*way.got, whole);
      }
    }
  }
}

// A byte sequence that is not UTF-8 anywhere in the file refuses it, wherever
// the chunks are cut; one cut in two by a chunk boundary is still UTF-8.
TEST(ReportFile, NotUtf8AnywhereRefusesTheFile) {
  const testing::TempDir dir;
  const std::string good = mixed_watch_file() + "\n";
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"valid throughout", good, true},
      {"a stray byte in the first line", "x\xff\n" + good, false},
      {"a stray byte after many lines",
       good + "2026-12-09T22:00:00+01:00 [LORA] RX 40 bytes \xe9t\xe9\n" + good, false},
      {"a surrogate in a reception", good + "[LORA] RX 5 bytes \xed\xa0\x80\n", false},
      {"a character cut short at a line feed", good + "a\xe2\x82\nb\n", false},
      {"a character cut short at the end", good + "tail \xf0\x9f\x8c", false},
      {"a whole character at the end", good + "tail \xf0\x9f\x8c\xb2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t size : {1u, 2u, 3u, 5u, 64u, 4096u, 0u}) {
      SCOPED_TRACE(size);
      for (const Way& way : report_both_ways(dir, c.text, size)) {
        SCOPED_TRACE(way.name);
        if (c.valid) {
          ASSERT_TRUE(way.got) << way.got.error().message();
          EXPECT_EQ(*way.got, report(c.text));
        } else {
          ASSERT_FALSE(way.got);
          EXPECT_EQ(way.got.error().message(),
                    "reading " + way.path.string() + ": stream did not contain valid UTF-8");
        }
      }
    }
  }
}

// A line that cannot count is never held whole, however long, and costs
// nothing in the report; one that can count is held up to the held limit, and
// any line ends at the line limit. Every chunk size cuts the long lines, their
// markers and their characters at every place.
TEST(ReportFile, LongLinesAreBoundedWhereverTheChunksCut) {
  const testing::TempDir dir;
  constexpr LineLimits kLimits{.held = 200, .line = 1024};
  const std::string good = mixed_watch_file() + "\n";
  const std::string reception = "2026-12-09T20:00:00.000+01:00 [LORA] RX 12 bytes flags=0x01\n";
  const auto receptions = [&](int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += reception;
    return lines;
  };
  // 600 bytes of text between lines, with a character of each length.
  std::string plain;
  while (plain.size() < 600) plain += "chatter \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\xb2 [LORA]RX [WATCH ";
  enum class End { Report, LongReception, LongLine, NotUtf8 };
  struct Case {
    const char* name;
    std::string text;
    End end;
  } cases[] = {
      {"a long plain line between receptions", reception + plain + "\n" + reception + good, End::Report},
      {"a long plain line last, without a line feed", good + reception + plain, End::Report},
      {"a long plain line with a carriage return", reception + plain + "\r\n" + reception, End::Report},
      {"a long line whose marker starts it", reception + "[LORA] RX 9 bytes " + plain + "\n",
       End::LongReception},
      {"a long line whose marker comes late", plain + "[LORA] RX 9 bytes\n" + reception, End::LongReception},
      {"a long line whose watch marker comes last", good + plain + "[WATCH]", End::LongReception},
      {"a line past the line limit", reception + plain + plain + "\n" + reception, End::LongLine},
      {"a stray byte deep in a long line", reception + plain + "\xff" + plain.substr(0, 100) + "\n",
       End::NotUtf8},
      // A file of two halves says what went wrong first in it, as one read
      // from the start would: the line past the limit is in the second half.
      {"a stray byte early, a line past the limit late",
       "x\xff\n" + receptions(40) + plain + plain + "\n" + reception, End::LongLine},
      {"a long reception early, a line past the limit late",
       reception + "[LORA] RX 9 bytes " + plain + "\n" + receptions(40) + plain + plain + "\n",
       End::LongReception},
      {"a line past the limit early, a stray byte late",
       reception + plain + plain + "\n" + receptions(40) + "x\xff\n", End::LongLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t size : {1u, 3u, 7u, 10u, 64u, 4096u, 0u}) {
      SCOPED_TRACE(size);
      for (const Way& way : report_both_ways(dir, c.text, size, kLimits)) {
        SCOPED_TRACE(way.name);
        const auto& got = way.got;
        const std::string reading = "reading " + way.path.string();
        switch (c.end) {
          case End::Report:
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, report(c.text));
            break;
          case End::LongReception:
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(),
                      reading +
                          ": a [LORA] RX or [WATCH] line runs past 200 bytes, longer than any the "
                          "firmware writes");
            break;
          case End::LongLine:
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(),
                      reading + ": a line runs past 1024 bytes without a line feed; this is no watch log");
            break;
          case End::NotUtf8:
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), reading + ": stream did not contain valid UTF-8");
            break;
        }
      }
    }
  }
}

// A regular file is cut in two after the first line feed past its middle:
// wherever that falls in a line of any kind, the two halves give the report
// of the whole text. A file whose last line holds its middle is one half.
TEST(ReportFile, WhereverTheMiddleFallsTheHalvesGiveTheReportOfTheWholeText) {
  const testing::TempDir dir;
  const std::string text = mixed_watch_file();
  const std::string long_last_line = "2026-12-09T20:00:00.000+01:00 [LORA] RX 12 bytes flags=0x01\n" +
                                     std::string(2000, 'x') + " [LORA] RX 5 bytes flags=0x02";
  for (const std::size_t size : {7u, 64u}) {
    SCOPED_TRACE(size);
    // Padding after the text moves its middle a byte at a time over the
    // lines around it, receptions, gaps, CRLF endings and characters of
    // every length among them.
    for (std::size_t pad = 0; pad <= 400; ++pad) {
      SCOPED_TRACE(pad);
      const std::string padded = text + "\n" + std::string(pad, '.');
      const auto file = dir.write("case.log", padded);
      const auto got = report_file(file, size);
      ASSERT_TRUE(got) << got.error().message();
      ASSERT_EQ(*got, report(padded));
    }
    const auto file = dir.write("case.log", long_last_line);
    const auto got = report_file(file, size);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, report(long_last_line));
  }
}

// The report of the file at `path`, read a byte at a time, with `change`
// done to the file as soon as it is first read (inotify says when): a
// quarter of a million reads are still to come then.
std::expected<std::string, Error> report_changed_while_read(const std::filesystem::path& path,
                                                            const std::function<void()>& change) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  EXPECT_GE(::inotify_add_watch(watch, path.c_str(), IN_ACCESS), 0);
  std::thread changer([&] {
    alignas(inotify_event) char event[sizeof(inotify_event) + NAME_MAX + 1];
    if (::read(watch, event, sizeof event) > 0) change();
  });
  auto got = report_file(path, 1);
  changer.join();
  ::close(watch);
  return got;
}

// A file that grows while it is read (--watch --out writing it) is read to
// its new end: the halves up to its size when opened, then the rest.
TEST(ReportFile, WhatIsAddedWhileAFileIsReadIsCounted) {
  const testing::TempDir dir;
  std::string text;
  while (text.size() < (std::size_t{1} << 18))
    text += "2026-12-09T20:00:00.000+01:00 [LORA] RX 12 bytes flags=0x01\n";
  const std::string added = "2026-12-09T21:00:00.000+01:00 [LORA] RX 9 bytes flags=0x03 added\n";
  const auto file = dir.write("case.log", text);
  const auto got = report_changed_while_read(file, [&] {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << added;
  });
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, report(text + added));
}

// A file that shrinks below its size when opened while it is read (a log cut
// by copytruncate) ends the run rather than giving a report of part of it.
TEST(ReportFile, AFileCutShortWhileItIsReadIsAnError) {
  const testing::TempDir dir;
  std::string text;
  while (text.size() < (std::size_t{1} << 18))
    text += "2026-12-09T20:00:00.000+01:00 [LORA] RX 12 bytes flags=0x01\n";
  const auto file = dir.write("case.log", text);
  const auto got = report_changed_while_read(file, [&] { std::filesystem::resize_file(file, 0); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "reading " + file.string() + ": the file was cut short while it was read");
}

// A regular file that claims a size it does not have (a sysfs attribute
// claims a page) is read to where it ends.
TEST(ReportFile, AFileThatClaimsMoreThanItHoldsIsRead) {
  const std::filesystem::path path = "/sys/class/net/lo/address";
  if (!std::filesystem::is_regular_file(path)) GTEST_SKIP() << "no " << path << " here";
  const auto got = report_file(path);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, report(read_file(path.string())));
}

TEST(ReportFile, FilesThatCannotBeReadNameTheSystemError) {
  const testing::TempDir dir;
  struct Case {
    std::filesystem::path path;
    std::string message;
  } cases[] = {
      {dir.path() / "missing.log",
       "reading " + (dir.path() / "missing.log").string() + ": No such file or directory (os error 2)"},
      {dir.path(), "reading " + dir.path().string() + ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = report_file(c.path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

}  // namespace
}  // namespace vexload::watch::summarize
