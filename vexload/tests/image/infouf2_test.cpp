/*
 * Tests the parser that turns the text of a UF2 bootloader info file into a title and an ordered
 * list of key/value pairs, and the two lookups built on those pairs. In these cases a line is a
 * pair only when a key of letters, digits, underscores or hyphens is followed by a colon and a
 * blank. The first other non-blank line becomes the title. board_id and softdevice look for their
 * key without regard to case and answer only from the first pair that matches.
 */
#include "image/infouf2.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexload::image::infouf2 {
namespace {

using image::softdevice::Version;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(InfoUf2Parse, ReadsABootloaderFile) {
  const InfoUf2 info = parse(
      "UF2 Bootloader 0.6.1 lib/nrfx (v2.0.0) lib/tinyusb (0.10.1)\r\n"
      "Model: WisBlock RAK4631 Board\r\n"
      "Board-ID: WisBlock-RAK4631-Board\r\n"
      "SoftDevice: S140 version 6.1.1\r\n"
      "Date: Dec 21 2021\r\n");
  // The first line has no key followed by a colon and a blank, so it becomes the title rather than
  // a pair.
  EXPECT_EQ(info.title, "UF2 Bootloader 0.6.1 lib/nrfx (v2.0.0) lib/tinyusb (0.10.1)");
  EXPECT_EQ(info.pairs, (Pairs{{"Model", "WisBlock RAK4631 Board"},
                               {"Board-ID", "WisBlock-RAK4631-Board"},
                               {"SoftDevice", "S140 version 6.1.1"},
                               {"Date", "Dec 21 2021"}}));
  EXPECT_EQ(info.board_id(), "WisBlock-RAK4631-Board");
  // The version is the last blank-separated word of the value and the rest, with blanks cut, is
  // the name: "S140 version 6.1.1" gives "S140 version" and {6, 1, 1}.
  EXPECT_EQ(info.softdevice(), (std::pair<std::string, Version>{"S140 version", {6, 1, 1}}));
  // Carriage returns make no difference.
  EXPECT_EQ(parse("UF2 Bootloader 0.6.1 lib/nrfx (v2.0.0) lib/tinyusb (0.10.1)\n"
                  "Model: WisBlock RAK4631 Board\n"
                  "Board-ID: WisBlock-RAK4631-Board\n"
                  "SoftDevice: S140 version 6.1.1\n"
                  "Date: Dec 21 2021"),
            info);
}

// The line is trimmed before it is split, so "Key: \n" becomes "Key:" with no blank after the
// colon; it is then free text, here the title. The title stays empty when every non-blank line is
// a pair.
TEST(InfoUf2Parse, SplitsPairsFromFreeText) {
  struct Case {
    const char* name;
    const char* text;
    Pairs pairs;
    std::optional<std::string> title;
  } cases[] = {
      {"empty text", "", {}, std::nullopt},
      {"only blank lines", "\r\n  \n\t\r\r\n", {}, std::nullopt},
      {"first free text is the title",
       "First line\nSecond line\nKey: v\nThird line\n",
       {{"Key", "v"}},
       "First line"},
      {"whitespace around the line and value",
       "  \tBoard-ID:   HT-n5262  \r\n",
       {{"Board-ID", "HT-n5262"}},
       std::nullopt},
      {"colon without blank is free text", "Board-ID:HT-n5262\n", {}, "Board-ID:HT-n5262"},
      {"key with a blank is free text", "Board ID: HT-n5262\n", {}, "Board ID: HT-n5262"},
      {"key with other punctuation is free text", "Board.ID: x\n", {}, "Board.ID: x"},
      {"empty key is free text", ": value\n", {}, ": value"},
      {"split at the first colon and blank", "Note: a: b\n", {{"Note", "a: b"}}, std::nullopt},
      {"underscore, digits and hyphen in keys", "Key_2-x: 1\n", {{"Key_2-x", "1"}}, std::nullopt},
      {"an empty value leaves no blank after the colon", "Key: \n", {}, "Key:"},
      {"duplicates kept in order", "A: 1\nA: 2\n", {{"A", "1"}, {"A", "2"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InfoUf2 info = parse(c.text);
    EXPECT_EQ(info.pairs, c.pairs);
    EXPECT_EQ(info.title, c.title);
  }
}

// The key must be spelled Board-ID in some case, and the first such pair wins. "Board-ID:HT-n5262"
// never became a pair, so it is not consulted.
TEST(InfoUf2, BoardIdFromTheFirstMatchingKey) {
  struct Case {
    const char* text;
    std::optional<std::string> board_id;
  } cases[] = {
      {"Board-ID: WisBlock-RAK4631-Board\n", "WisBlock-RAK4631-Board"},
      {"board-id:    HT-n5262   \n", "HT-n5262"},
      {"BOARD-ID: X\nBoard-ID: Y\n", "X"},
      {"Board-ID:HT-n5262\n", std::nullopt},
      {"BoardID: X\nModel: Y\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text).board_id(), c.board_id);
  }
}

// Only the first SoftDevice pair is read. If its version is not three parts the answer is empty,
// even when a later pair would parse. A bare version with no name is refused as well.
TEST(InfoUf2, SoftDeviceFromTheFirstMatchingKey) {
  using Answer = std::optional<std::pair<std::string, Version>>;
  struct Case {
    const char* text;
    Answer answer;
  } cases[] = {
      {"SoftDevice: S140 version 6.1.1\n", std::pair<std::string, Version>{"S140 version", {6, 1, 1}}},
      {"softdevice: S132   7.3.0\n", std::pair<std::string, Version>{"S132", {7, 3, 0}}},
      {"SoftDevice: S140 6.1.1\nSoftDevice: S140 7.3.0\n",
       std::pair<std::string, Version>{"S140", {6, 1, 1}}},
      {"SoftDevice: S140 version 6.1\n", std::nullopt},
      {"SoftDevice: S140 version unknown\n", std::nullopt},
      {"SoftDevice: 7.3.0\n", std::nullopt},
      {"SoftDevice: S140 version x\nSoftDevice: S140 7.3.0\n", std::nullopt},
      {"Soft-Device: S140 7.3.0\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text).softdevice(), c.answer);
  }
}

}  // namespace
}  // namespace vexload::image::infouf2
