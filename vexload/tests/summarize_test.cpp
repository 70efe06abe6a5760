/*
 * Checks the watch-log summary. path_request_destination gives the hash that path requests go to.
 * names_path_request and classify decide the class of a reception from the rest of its line.
 * report turns a whole log into counts, reconnect gaps, per-hour rows and the last line seen for
 * each class. The report tests compare the full output text, so every spacing, plural and section
 * rule of report is pinned down here.
 */
#include "watch/summarize.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vexload::summarize {
namespace {

// Where "rnstransport.path.request" sends: the second hash of its name hash.
constexpr std::string_view kPathRequestHash = "6b9f66014d9853faab220fba47d02761";

// Reads the file byte for byte. If it cannot be opened, the failure names the path and an empty
// string comes back.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(PathRequestDestination, IsTheTruncatedHashOfTheNameHash) {
  EXPECT_EQ(path_request_destination(), kPathRequestHash);
}

// A path request is named by the upper-case spelling PATH_REQUEST, or by PATHREQ even inside a
// longer word. It is also named by a word that, with one leading "dst=" and a trailing ".." or
// "...." removed, is a case-insensitive prefix of the hash. That prefix must be at least 8 digits
// and no longer than the full 32. Other wrappers such as "to=" or parentheses stay, so those words
// do not match.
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

// A flags= value with a lower-case 0x decides by its low two bits: 1 is announce, 2 is link
// request, 3 is proof, and 0 is data, unless the words or destination name a path request. So 0x41
// and 0xFD are announces, 0x1ff is a proof, and flags 0x01 beat a path-request destination.
TEST(Classify, FlagsDecideElseWords) {
  // With no usable flags value (an empty "0x" or an upper-case "0X"), the upper-case class words
  // decide. DATA loses to ANNOUNCE, LINK_REQUEST and PROOF, and PATHREQ beats ANNOUNCE. Unparsable
  // hex and lines naming nothing give no class.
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

// Even an empty log prints the reception line with the three standard classes. The gap line
// appears only for gaps, and the per-hour and last-seen sections only once a reception is counted.
TEST(Report, EmptyFile) {
  EXPECT_EQ(report(""), "0 [LORA] RX receptions: 0 announce, 0 data, 0 path request\n");
}

// A gap is a [WATCH] line saying "went away", whatever reason it gives. The "reconnected" line is
// not counted again, and the untagged line at 18:21 is not a gap. Two gaps take the plural.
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

// Nine lines match the reception form. "crc=bad" has no flags and no class word, so it shows only
// as unclassified in the first line and adds no hour row. Hour 18 holds three announces (18:05,
// 18:25, 18:35) and one data line. Last seen per class quotes the whole log line.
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

// A reception is "[LORA] RX " followed by a decimal byte count and the word "bytes". Swapped
// order, "byte", a hex count, a missing space and TX lines all fail, so only the last line counts,
// as unclassified. That one reception still brings out both sections but adds no hour row, and
// classes never seen show "none".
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

// Link requests and proofs show up everywhere once seen; lines without a stamp
// sort first; an hour written under two offsets is one row; line endings never
// reach the last-seen lines.
TEST(Report, OptionalClassesUnstampedRowsAndLineEndings) {
  // A stamp needs the ISO "T" form, so "2026-10-25 02:11" counts as unstamped. Text between the
  // stamp and the tag, like "noise", does not stop a reception from counting. Rows are labelled by
  // the stamp's date and hour as written, so 02:50+02:00 and 02:10+01:00 share row 02.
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
  // The first line has both the [WATCH] tag and "went away", so it is only a gap. The second lacks
  // the tag, so it counts as an announce and keeps "went away" in its last-seen line.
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

// The README demo summarises the sample watch log; its output is kept beside it.
TEST(Report, SampleWatchLogMatchesItsGoldenSummary) {
  // The examples folder is found under VEXLOAD_SOURCE_DIR, not the working directory.
  const std::string examples = std::string(VEXLOAD_SOURCE_DIR) + "/examples/";
  const std::string log = read_file(examples + "watch-sample.log");
  // An unreadable log comes back empty, so the test stops here instead of comparing a report of
  // nothing.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(report(log), read_file(examples + "watch-sample.summary"));
}

}  // namespace
}  // namespace vexload::summarize
