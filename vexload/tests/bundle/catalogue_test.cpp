/*
 * Tests the board catalogue. The built-in catalogue is compared field by field with hand-built
 * Board records. Catalogue::parse is fed TOML from flashable or control_only, each altered by
 * with, which replaces exactly one substring so that a case breaks a single rule. Results are
 * checked as values, or as error kinds with exact messages that include the reader's line and
 * column. Further tests cover UsbId parsing and display, parse_ids, and the lookups board,
 * board_for_id, bootloader_ids, softdevice and require_flashing.
 */
#include "bundle/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <stdexcept>

#include <string>
#include <string_view>

#include "util/text.hpp"

namespace vexload::bundle {
namespace {

using bundle::manifest::Error;

// Expected not_flashable text of the built-in solarnode board. One constant serves the
// whole-record comparison, the direct text comparison and the require_flashing message check, so
// all three see the same bytes.
constexpr std::string_view kSolarnodeWhy =
    "the Board-ID its bootloader publishes, nRF52840-SeeedXiao-v1, belongs to the XIAO module and not to "
    "this "
    "product. The radio sits outside the module, so any DIY XIAO with entirely different wiring reports the "
    "same "
    "string, and a manifest keyed on it would write this carrier's image onto a board whose SX1262 pins are "
    "elsewhere \xe2\x80\x94 a repair, not a retry (Bugyard #233; docs/src/concepts/orvel-flashing.md, "
    "\"Decoupled "
    "by construction\"). Flash it with `just flash-solarnode`, which is told the Board-ID explicitly by a "
    "person "
    "who can see which board is on the bench.";

// Expected press text of rak4631's double_tap, matched exactly.
constexpr std::string_view kRakPress =
    "double-tap the reset contact in the hidden pinhole beside the USB socket, with a needle \xe2\x80\x94 "
    "the "
    "second tap within about half a second of the first. This case has no RESET button on the outside.";

// A raw string, so the inner double quotes need no escapes. It is rak4631's expected double_tap
// docs value.
constexpr std::string_view kRakDocs =
    R"(docs/src/firmware/recovery.md, "WisMesh Pocket V2 (RAK4631): the hidden-pinhole caveat")";

// Throws instead of returning an expected, so a test can use the catalogue directly in an
// initializer. GoogleTest reports the uncaught exception as a failure of that test.
bundle::Catalogue load_builtin() {
  auto catalogue = bundle::Catalogue::builtin();
  if (!catalogue) throw std::runtime_error(catalogue.error().message());
  return std::move(*catalogue);
}

// Returns a reference into the catalogue, valid only while the catalogue lives. A nullptr from
// find becomes an exception, so a missing board fails the test instead of being dereferenced.
const Board& board_named(const bundle::Catalogue& catalogue, std::string_view name) {
  const Board* board = catalogue.find(name);
  if (board == nullptr) throw std::runtime_error(fmt::format("no board {}", name));
  return *board;
}

// Builds the flashing half that t114 and rak4631 share: UF2 over mass storage, both entry
// mechanisms, one flash table and one SoftDevice range. Only the Board-ID, the bootloader vid:pid
// and the label vary. .value() throws if the range text stops parsing.
bundle::Flashing nrf52840_flashing(std::string board_id, bundle::UsbId bootloader_usb, std::string label) {
  bundle::Flashing flashing;
  flashing.delivery = bundle::Delivery::Uf2Msc;
  flashing.boot_entries = {bundle::BootEntry::Touch1200, bundle::BootEntry::DoubleTap};
  flashing.identify = bundle::Identify{std::move(board_id), {bootloader_usb}, std::move(label)};
  // Same values, in the same order, as family_id, writable_start, writable_end and app_base in
  // flashable's flash table.
  flashing.flash = Flash{0xADA52840, 0x1000, 0xEA000, 0x27000};
  flashing.softdevice = image::softdevice::VersionReq::parse(">=7.0.1, <8.0.0").value();
  return flashing;
}

// names gives all three boards in alphabetical order. flashable_names leaves out solarnode, which
// has a reason and no flashing half. Each board is then compared whole with operator==, so a field
// the catalogue adds or drops fails here.
TEST(BuiltinCatalogue, HoldsExactlyTheThreeBoards) {
  const bundle::Catalogue catalogue = load_builtin();
  EXPECT_EQ(catalogue.names(), (std::vector<std::string>{"rak4631", "solarnode", "t114"}));
  EXPECT_EQ(catalogue.flashable_names(), (std::vector<std::string>{"rak4631", "t114"}));

  Board t114;
  t114.name = "t114";
  t114.family = "nrf52840";
  t114.candidate_usb = {{0x1209, 0x0001}, {0x239a, 0x8071}};
  t114.flashing = nrf52840_flashing("HT-n5262", {0x239a, 0x0071}, "HT-n5262");
  EXPECT_EQ(board_named(catalogue, "t114"), t114);

  Board rak4631;
  rak4631.name = "rak4631";
  rak4631.family = "nrf52840";
  rak4631.candidate_usb = {{0x1209, 0x0002}};
  rak4631.flashing = nrf52840_flashing("WisBlock-RAK4631-Board", {0x239a, 0x0029}, "RAK4631");
  // rak4631 alone carries double_tap text, and t114's record expects it absent.
  rak4631.flashing->double_tap = DoubleTap{std::string(kRakPress), std::string(kRakDocs)};
  EXPECT_EQ(board_named(catalogue, "rak4631"), rak4631);

  Board solarnode;
  solarnode.name = "solarnode";
  solarnode.family = "nrf52840";
  solarnode.candidate_usb = {{0x1209, 0x0003}};
  // solarnode has a reason and no flashing. ValidationRules shows that a board must have exactly
  // one of the two.
  solarnode.not_flashable = std::string(kSolarnodeWhy);
  EXPECT_EQ(board_named(catalogue, "solarnode"), solarnode);
}

TEST(BuiltinCatalogue, LongTextsReadByteForByte) {
  // Compared on their own as well, so a difference shows as text rather than
  // as two unequal records.
  const bundle::Catalogue catalogue = load_builtin();
  // value_or("") turns an absent value into an empty string, which differs from the constant, so
  // absence fails as well.
  EXPECT_EQ(board_named(catalogue, "solarnode").not_flashable.value_or(""), kSolarnodeWhy);
  const auto& tap = board_named(catalogue, "rak4631").flashing->double_tap;
  // ASSERT ends the test before tap-> could dereference an empty optional.
  ASSERT_TRUE(tap.has_value());
  EXPECT_EQ(tap->press.value_or(""), kRakPress);
  EXPECT_EQ(tap->docs.value_or(""), kRakDocs);
}

// A flashable board that passes every rule; cases below break one thing.
std::string flashable(std::string_view name) {
  return fmt::format(R"(
[board.{0}]
family = "nrf52840"
candidate_usb = ["1209:0001"]

[board.{0}.flashing]
transport = "uf2-msc"
entry = ["touch-1200", "double-tap"]

[board.{0}.flashing.identify]
info_uf2_board_id = "HT-n5262"
bootloader_usb = ["239a:0071"]

[board.{0}.flashing.flash]
family_id = 0xADA52840
writable_start = 0x1000
writable_end = 0xEA000
app_base = 0x27000

[board.{0}.flashing.requires]
softdevice = ">=7.0.1, <8.0.0"
)",
                     name);
}

// The smallest control-only board that passes: a family, one candidate vid:pid and a non-blank
// reason, with no flashing table.
std::string control_only(std::string_view name) {
  return fmt::format(R"(
[board.{0}]
family = "nrf52840"
candidate_usb = ["1209:0003"]
not_flashable = "the radio is outside the module"
)",
                     name);
}

// `text` with its one occurrence of `from` replaced by `to`.
std::string with(std::string text, std::string_view from, std::string_view to) {
  // Throws when from is missing or found twice. An edit to flashable that removes or duplicates a
  // searched snippet then fails loudly instead of changing the wrong place. The second search
  // starts at at + 1, so overlapping repeats count too.
  const std::size_t at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
    throw std::logic_error(fmt::format("{} is not in the text exactly once", from));
  }
  return text.replace(at, from.size(), to);
}

// The window edges show that the window is half-open. app_base may equal writable_start 0x1000 or
// the last byte 0xE9FFF, one below writable_end 0xEA000, while 0xEA000 itself is rejected in
// ValidationRules. Unknown keys are ignored at the top, board, flashing and flash levels. The
// window may also span 0 to 0xFFFFFFFF with app_base at 0.
TEST(CatalogueParse, AcceptsWhatTheRulesAllow) {
  const std::string base = flashable("t114");
  struct Case {
    std::string_view what;
    std::string text;
  } cases[] = {
      {"a flashable board", base},
      {"a control-only board", control_only("solarnode")},
      {"app_base at the start of the window", with(base, "app_base = 0x27000", "app_base = 0x1000")},
      {"app_base at the last byte of the window", with(base, "app_base = 0x27000", "app_base = 0xE9FFF")},
      {"a flashable board without candidate_usb", with(base, "candidate_usb = [\"1209:0001\"]\n", "")},
      {"no requires table",
       with(base, "[board.t114.flashing.requires]\nsoftdevice = \">=7.0.1, <8.0.0\"\n", "")},
      {"a requires table without softdevice", with(base, "softdevice = \">=7.0.1, <8.0.0\"\n", "")},
      {"unknown keys at every level",
       "colour = 1\n" + with(with(with(base, "family = ", "shape = [1]\nfamily = "),
                                  "transport = ", "x = {}\ntransport = "),
                             "app_base = 0x27000", "app_base = 0x27000\nfuture = true")},
      {"whole 32-bit range", with(with(with(base, "writable_end = 0xEA000", "writable_end = 0xFFFFFFFF"),
                                       "writable_start = 0x1000", "writable_start = 0"),
                                  "app_base = 0x27000", "app_base = 0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto catalogue = bundle::Catalogue::parse(c.text);
    // GoogleTest evaluates the streamed message only on failure, so error() is called only when
    // parse returned no value.
    EXPECT_TRUE(catalogue.has_value()) << catalogue.error().message();
  }
}

// Dropping candidate_usb from a flashable board still parses, and absent parts read as empty.
// candidate_usb is an empty vector. msc_label and double_tap are nullopt because flashable's text
// has no keys for them.
TEST(CatalogueParse, ReadsOptionalHalvesAsAbsent) {
  const auto catalogue =
      bundle::Catalogue::parse(with(flashable("t114"), "candidate_usb = [\"1209:0001\"]\n", ""));
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error().message();
  const Board& board = board_named(*catalogue, "t114");
  EXPECT_TRUE(board.candidate_usb.empty());
  EXPECT_FALSE(board.not_flashable.has_value());
  ASSERT_TRUE(board.flashing.has_value());
  EXPECT_FALSE(board.flashing->identify.msc_label.has_value());
  EXPECT_FALSE(board.flashing->double_tap.has_value());
}

// Each case must fail with exactly this message. The blank Board-ID " " and the not_flashable text
// of spaces, tab and newline both count as empty, so blanks are ignored before the emptiness
// check. The reversed window 0xF0000..0xEA000 is reported as empty, the same as 0x1000..0x1000.
TEST(CatalogueParse, ValidationRules) {
  const std::string base = flashable("t114");
  const std::string control = control_only("solarnode");
  // Rule failures name the catalogue; ID and constraint errors name the board.
  const auto invalid = [](std::string_view message) {
    return fmt::format("vexload/catalogue.toml: {}", message);
  };
  struct Case {
    std::string_view what;
    std::string text;
    // The cases also fix checking order. A bad candidate ID is reported before the empty entry
    // list. The bootloader family is reported before the window it also empties. Of two broken
    // boards, alpha is named although zeta comes first in the text, so boards are checked by name.
    std::string message;
  } cases[] = {
      {"no text at all", "", invalid("a catalogue with no boards in it")},
      {"an empty board table", "[board]\n", invalid("a catalogue with no boards in it")},
      {"no board table", "[boards.t114]\nfamily = \"nrf52840\"\n",
       invalid("a catalogue with no boards in it")},
      {"control-only without a reason",
       with(control, "not_flashable = \"the radio is outside the module\"\n", ""),
       invalid(
           "board solarnode: no flashing section and no not_flashable saying why. A board this tool does not "
           "flash is "
           "a decision, and the user who is refused has to be told the reason")},
      {"control-only with a blank reason",
       with(control, "\"the radio is outside the module\"", "\"  \\t\\n \""),
       invalid("board solarnode: not_flashable is empty, so the refusal would carry no reason")},
      {"control-only without candidate_usb", with(control, "candidate_usb = [\"1209:0003\"]\n", ""),
       invalid("board solarnode: control-only and no candidate_usb, so nothing could ever find it and the "
               "entry does "
               "nothing")},
      {"control-only with an empty candidate_usb", with(control, "[\"1209:0003\"]", "[]"),
       invalid("board solarnode: control-only and no candidate_usb, so nothing could ever find it and the "
               "entry does "
               "nothing")},
      {"flashable and an empty not_flashable", with(base, "family = ", "not_flashable = \"\"\nfamily = "),
       invalid("board t114: states both a flashing section and not_flashable; one of the two is wrong, and "
               "guessing "
               "which "
               "would either widen the flashing path or silently close it")},
      {"a blank Board-ID", with(base, "\"HT-n5262\"", "\" \""),
       invalid("board t114: flashing.identify.info_uf2_board_id is empty, so no board could ever be "
               "confirmed and no "
               "write could ever be safe")},
      {"no entry", with(base, "[\"touch-1200\", \"double-tap\"]", "[]"),
       invalid("board t114: no entry mechanism, so the bootloader is unreachable")},
      {"no bootloader ID", with(base, "[\"239a:0071\"]", "[]"),
       invalid("board t114: no flashing.identify.bootloader_usb, so the bootloader is unrecognisable")},
      {"a bad bootloader ID", with(base, "[\"239a:0071\"]", "[\"239a:0071\", \"0x239a:0x0071\"]"),
       "board t114: flashing.identify.bootloader_usb is not a vid:pid: \"0x239a:0x0071\""},
      {"a bad candidate ID before a broken flashing half",
       with(with(base, "[\"1209:0001\"]", "[\"1209\"]"), "[\"touch-1200\", \"double-tap\"]", "[]"),
       "board t114: candidate_usb is not a vid:pid: \"1209\""},
      {"a bad candidate ID on a control-only board",
       with(control, "\"1209:0003\"", "\"1209:0003\", \"12:34:56\""),
       "board solarnode: candidate_usb is not a vid:pid: \"12:34:56\""},
      {"a bad SoftDevice constraint", with(base, "\">=7.0.1, <8.0.0\"", "\">=7.0.1, 8.0.0\""),
       "board t114: flashing.requires.softdevice is not a version constraint: \"8.0.0\" is not a version "
       "comparator"},
      {"an empty SoftDevice constraint", with(base, "\">=7.0.1, <8.0.0\"", "\" \""),
       "board t114: flashing.requires.softdevice is not a version constraint: an empty version constraint"},
      {"the bootloader family, before the window",
       with(with(base, "0xADA52840", "0xD663823C"), "writable_end = 0xEA000", "writable_end = 0x1000"),
       invalid("board t114: flash.family_id is the bootloader family; that image rewrites MBR, bootloader "
               "and UICR, "
               "and a "
               "failure there needs SWD to undo")},
      {"an empty window", with(base, "writable_end = 0xEA000", "writable_end = 0x1000"),
       invalid("board t114: flash window 0x1000..0x1000 is empty")},
      {"a reversed window", with(base, "writable_start = 0x1000", "writable_start = 0xF0000"),
       invalid("board t114: flash window 0xf0000..0xea000 is empty")},
      {"app_base at the end of the window", with(base, "app_base = 0x27000", "app_base = 0xEA000"),
       invalid("board t114: app_base 0xea000 is outside the writable window 0x1000..0xea000")},
      {"app_base below the window", with(base, "app_base = 0x27000", "app_base = 0x0FFF"),
       invalid("board t114: app_base 0xfff is outside the writable window 0x1000..0xea000")},
      {"two broken boards: the first by name is named",
       with(flashable("zeta"), "[\"239a:0071\"]", "[]") +
           with(control_only("alpha"), "[\"1209:0003\"]", "[]"),
       invalid(
           "board alpha: control-only and no candidate_usb, so nothing could ever find it and the entry does "
           "nothing")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto catalogue = bundle::Catalogue::parse(c.text);
    ASSERT_FALSE(catalogue.has_value());
    EXPECT_EQ(catalogue.error().message(), c.message);
  }
}

// Checks the variant kinds behind the messages. Invalid carries the path and the message text and
// has no cause. BadUsbId keeps the board, the field and the raw text. BadConstraint wraps the
// softdevice parser's error, whose text becomes cause(). Toml wraps the reader's error in the same
// way.
TEST(CatalogueParse, ErrorKindsAndCauses) {
  const std::string base = flashable("t114");

  const auto invalid = bundle::Catalogue::parse("");
  ASSERT_FALSE(invalid.has_value());
  // get_if yields nullptr when another alternative is held, so the ASSERT guards the dereference.
  const auto* kind = std::get_if<Error::Invalid>(&invalid.error().kind);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->path, "vexload/catalogue.toml");
  EXPECT_EQ(kind->message, "a catalogue with no boards in it");
  EXPECT_FALSE(invalid.error().cause().has_value());

  // The first entry " 239a:0071" passes because its blanks are trimmed. The second fails on zz,
  // and its value is reported untrimmed.
  const auto usb =
      bundle::Catalogue::parse(with(base, "[\"239a:0071\"]", "[\" 239a:0071\", \" 239a : zz \"]"));
  ASSERT_FALSE(usb.has_value());
  const auto* bad_id = std::get_if<Error::BadUsbId>(&usb.error().kind);
  ASSERT_NE(bad_id, nullptr);
  EXPECT_EQ(bad_id->board, "t114");
  EXPECT_EQ(bad_id->field, "flashing.identify.bootloader_usb");
  EXPECT_EQ(bad_id->value, " 239a : zz ");  // unchanged, blanks and all
  EXPECT_FALSE(usb.error().cause().has_value());

  // ">=7" fails because "7" has no minor or bugfix part, as the expected cause text says.
  const auto constraint = bundle::Catalogue::parse(with(base, "\">=7.0.1, <8.0.0\"", "\">=7\""));
  ASSERT_FALSE(constraint.has_value());
  const auto* bad_constraint = std::get_if<Error::BadConstraint>(&constraint.error().kind);
  ASSERT_NE(bad_constraint, nullptr);
  EXPECT_EQ(bad_constraint->field, "flashing.requires.softdevice");
  EXPECT_TRUE(std::holds_alternative<image::softdevice::Error::BadVersion>(bad_constraint->source.kind));
  EXPECT_EQ(constraint.error().cause(), "\"7\" is not a major.minor.bugfix version");

  const auto toml = bundle::Catalogue::parse("[board");
  ASSERT_FALSE(toml.has_value());
  const auto* toml_kind = std::get_if<Error::Toml>(&toml.error().kind);
  ASSERT_NE(toml_kind, nullptr);
  EXPECT_EQ(toml_kind->path, "vexload/catalogue.toml");
  EXPECT_EQ(toml.error().cause(), toml_kind->source.message());
}

TEST(CatalogueParse, ReaderErrorsNameTheKeyAndPlace) {
  const std::string base = flashable("t114");
  // In `base` the [board.t114] header is on line 2, [flashing] on line 6,
  // [identify] on line 10 and [flash] on line 14.
  struct Case {
    std::string_view what;
    std::string text;
    std::string message;
  } cases[] = {
      {"a syntax error", with(base, "[board.t114.flashing]", "[board.t114.flashing"),
       "Error while parsing table header: expected ']', saw '\\n' (line 6, column 21)"},
      {"an integer too big for the reader", with(base, "0xEA000", "0xEA0000000000000000"),
       "Error while parsing hexadecimal integer: '0xEA0000000000000000' is not representable in 64 bits "
       "(line 17, column 36)"},
      {"a missing required key", with(base, "family = \"nrf52840\"\n", ""),
       "board.t114: missing required key family (line 2, column 1)"},
      {"a missing required table",
       with(base,
            "[board.t114.flashing.identify]\ninfo_uf2_board_id = \"HT-n5262\"\nbootloader_usb = "
            "[\"239a:0071\"]\n",
            ""),
       "board.t114.flashing: missing required key identify (line 6, column 1)"},
      {"a missing required list", with(base, "bootloader_usb = [\"239a:0071\"]\n", ""),
       "board.t114.flashing.identify: missing required key bootloader_usb (line 10, column 1)"},
      {"a wrong type", with(base, "family = \"nrf52840\"", "family = 52840"),
       "board.t114.family: expected a string, found an integer (line 3, column 10)"},
      {"a list that is a string", with(base, "[\"1209:0001\"]", "\"1209:0001\""),
       "board.t114.candidate_usb: expected an array, found a string (line 4, column 17)"},
      {"a wrong type inside a list", with(base, "[\"1209:0001\"]", "[\"1209:0001\", 0x1209]"),
       "board.t114.candidate_usb[1]: expected a string, found an integer (line 4, column 31)"},
      {"an address that is text", with(base, "app_base = 0x27000", "app_base = \"0x27000\""),
       "board.t114.flashing.flash.app_base: expected an integer, found a string (line 18, column 12)"},
      {"an integer above 32 bits", with(base, "writable_end = 0xEA000", "writable_end = 0x100000000"),
       "board.t114.flashing.flash.writable_end: 4294967296 is out of range for an unsigned 32-bit integer "
       "(0 to 4294967295) (line 17, column 16)"},
      {"a negative integer", with(base, "writable_start = 0x1000", "writable_start = -1"),
       "board.t114.flashing.flash.writable_start: -1 is out of range for an unsigned 32-bit integer "
       "(0 to 4294967295) (line 16, column 18)"},
      {"an unknown transport", with(base, "\"uf2-msc\"", "\"UF2-MSC\""),
       "board.t114.flashing.transport: unknown value \"UF2-MSC\", expected \"uf2-msc\" (line 7, column 13)"},
      {"an unknown entry", with(base, "\"double-tap\"", "\"triple-tap\""),
       "board.t114.flashing.entry[1]: unknown value \"triple-tap\", expected one of \"touch-1200\", "
       "\"double-tap\" (line 8, column 24)"},
      {"a board that is not a table", "board.t114 = \"t114\"\n",
       "board.t114: expected a table, found a string (line 1, column 14)"},
      {"a board table that is a list", "board = [1]\n",
       "board: expected a table, found an array (line 1, column 9)"},
      {"a board name that is not a bare key", "[board.\"a b\"]\nfamily = 1\n",
       "board.\"a b\".family: expected a string, found an integer (line 2, column 10)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto catalogue = bundle::Catalogue::parse(c.text);
    ASSERT_FALSE(catalogue.has_value());
    // The kind is checked first, so a failure that is not a reader error shows its own message
    // instead of a confusing text mismatch.
    ASSERT_TRUE(std::holds_alternative<Error::Toml>(catalogue.error().kind)) << catalogue.error().message();
    EXPECT_EQ(catalogue.error().message(), "vexload/catalogue.toml: " + c.message);
  }
}

// The accepted grammar is hex digits on each side in either case, blanks around the whole text and
// around the colon, at most one leading '+', and leading zeros as long as each value fits 16 bits.
// Rejected are a 0x prefix, a minus, two pluses, a lone '+', blanks inside digits, a third field,
// an empty side, non-hex digits and values above ffff.
TEST(UsbId, ParsesTheGrammar) {
  struct Case {
    std::string_view in;
    std::optional<bundle::UsbId> out;
  } cases[] = {
      {"1209:0001", bundle::UsbId{0x1209, 0x0001}},
      {" 239A : 0071 ", bundle::UsbId{0x239a, 0x0071}},
      {"+239a:+71", bundle::UsbId{0x239a, 0x0071}},
      {"0:0", bundle::UsbId{0, 0}},
      {"ffff:FFFF", bundle::UsbId{0xffff, 0xffff}},
      {"0000000001:000abc", bundle::UsbId{0x0001, 0x0abc}},
      {"\t1209:\xc2\xa0"
       "1\n",
       bundle::UsbId{0x1209, 0x0001}},
      {"0x239a:0x0071", std::nullopt},
      {"239a0071", std::nullopt},
      {"239a:0071:1", std::nullopt},
      {"1:2:", std::nullopt},
      {"10000:0001", std::nullopt},
      {"239a:10000", std::nullopt},
      {":0071", std::nullopt},
      {"239a:", std::nullopt},
      {"239a: ", std::nullopt},
      {"-239a:0071", std::nullopt},
      {"239a:-71", std::nullopt},
      {"++239a:0071", std::nullopt},
      {"+:0071", std::nullopt},
      {"23 9a:0071", std::nullopt},
      {"239g:0071", std::nullopt},
      {"", std::nullopt},
      {":", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Comparing optionals checks presence and value together, so a wrong accept and a wrong reject
    // both fail.
    EXPECT_EQ(bundle::UsbId::parse(c.in), c.out);
  }
}

// to_string pads each side to four lowercase hex digits, for example 0x1 becomes 0001. The fmt
// formatter gives the same text, and parse reads that text back to the same id.
TEST(UsbId, DisplaysFourLowerCaseDigitsEachSide) {
  EXPECT_EQ(bundle::UsbId::parse(" 239A : 0071 ")->to_string(), "239a:0071");
  EXPECT_EQ((bundle::UsbId{0x1209, 0x1}).to_string(), "1209:0001");
  EXPECT_EQ(fmt::format("{}", bundle::UsbId{0xabcd, 0}), "abcd:0000");
  EXPECT_EQ(bundle::UsbId::parse(bundle::UsbId{0xbeef, 0x00f0}.to_string()), (bundle::UsbId{0xbeef, 0x00f0}));
}

// Conversion stops at the first bad text, so " nope " is reported and "also:bad" never is. The
// message has no catalogue path prefix. An empty list yields an empty vector, not an error.
TEST(ParseIds, ConvertsInOrderAndStopsAtTheFirstBadText) {
  const std::vector<std::string> good = {"1209:0001", "239a:8071"};
  const auto ids = bundle::parse_ids("t114", "candidate_usb", good);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (std::vector<bundle::UsbId>{{0x1209, 0x0001}, {0x239a, 0x8071}}));

  const std::vector<std::string> bad = {"1209:0001", " nope ", "also:bad"};
  const auto error = bundle::parse_ids("t114", "candidate_usb", bad);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().message(), "board t114: candidate_usb is not a vid:pid: \" nope \"");

  EXPECT_EQ(bundle::parse_ids("x", "y", std::vector<std::string>{}), std::vector<bundle::UsbId>{});
}

// Lookup is exact. Case, a trailing blank, the empty name and a prefix all miss, unlike UsbId
// parsing, which trims. A hit refers to the stored board itself, as the address check shows. A
// miss lists every known name, and the wanted name is quoted so that an empty one still shows.
TEST(CatalogueLookup, BoardByName) {
  const bundle::Catalogue catalogue = load_builtin();
  const auto t114 = catalogue.board("t114");
  ASSERT_TRUE(t114.has_value());
  EXPECT_EQ(&t114->get(), &board_named(catalogue, "t114"));

  for (const std::string_view name : {"T114", "t114 ", "", "rak"}) {
    SCOPED_TRACE(name);
    const auto missing = catalogue.board(name);
    ASSERT_FALSE(missing.has_value());
    const auto* kind = std::get_if<Error::UnknownBoard>(&missing.error().kind);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->wanted, name);
    EXPECT_EQ(missing.error().message(),
              fmt::format("vexload knows no board {}; it knows rak4631, solarnode, t114",
                          util::text::quoted(name)));
  }
}

// A hit gives the board's name plus references to the stored board and its flashing half. Only the
// whole Board-ID matches: trailing blanks, prefixes, other case and the empty string miss.
// solarnode's Board-ID misses because solarnode has no flashing half. "RAK4631" is rak4631's
// label, not its Board-ID, so labels do not match.
TEST(CatalogueLookup, BoardForIdMatchesTheWholeBoardIdExactly) {
  const bundle::Catalogue catalogue = load_builtin();
  const auto rak = catalogue.board_for_id("WisBlock-RAK4631-Board");
  ASSERT_TRUE(rak.has_value());
  EXPECT_EQ(rak->name, "rak4631");
  EXPECT_EQ(&rak->board, &board_named(catalogue, "rak4631"));
  EXPECT_EQ(&rak->flashing, &*board_named(catalogue, "rak4631").flashing);

  const auto t114 = catalogue.board_for_id("HT-n5262");
  ASSERT_TRUE(t114.has_value());
  EXPECT_EQ(t114->name, "t114");

  for (const std::string_view id :
       {"HT-n5262 ", "HT-n", "ht-n5262", "", "nRF52840-SeeedXiao-v1", "RAK4631"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(catalogue.board_for_id(id).has_value());
  }
}

// Both boards share HT-n5262 and beta comes first in the text, yet alpha is returned, so ties go
// to the first board by name.
TEST(CatalogueLookup, BoardForIdTakesTheFirstByName) {
  const std::string text = flashable("beta") + flashable("alpha");
  const auto catalogue = bundle::Catalogue::parse(text);
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error().message();
  const auto found = catalogue->board_for_id("HT-n5262");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "alpha");
}

// candidate_usb and bootloader_ids are separate lists. bootloader_ids comes from the flashing half
// and is empty for a board without one. It is compared element by element with ranges::equal.
TEST(CatalogueLookup, IdLists) {
  const bundle::Catalogue catalogue = load_builtin();
  const Board& t114 = board_named(catalogue, "t114");
  EXPECT_EQ(t114.candidate_usb, (std::vector<bundle::UsbId>{{0x1209, 0x0001}, {0x239a, 0x8071}}));
  EXPECT_TRUE(std::ranges::equal(t114.bootloader_ids(), std::vector<bundle::UsbId>{{0x239a, 0x0071}}));

  const Board& solarnode = board_named(catalogue, "solarnode");
  EXPECT_EQ(solarnode.candidate_usb, (std::vector<bundle::UsbId>{{0x1209, 0x0003}}));
  EXPECT_TRUE(solarnode.bootloader_ids().empty());
}

// The requirement keeps its source text and bounds both ends. 7.3.0 lies inside the range, and
// 8.0.0 is excluded by "<8.0.0".
TEST(CatalogueLookup, SoftdeviceRequirement) {
  const auto catalogue = bundle::Catalogue::parse(flashable("t114"));
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error().message();
  const auto& req = board_named(*catalogue, "t114").flashing->softdevice;
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->text, ">=7.0.1, <8.0.0");
  EXPECT_TRUE(req->matches(image::softdevice::Version{7, 3, 0}));
  EXPECT_FALSE(req->matches(image::softdevice::Version{8, 0, 0}));

  // A requires table without a softdevice key, and no requires table at all.
  for (const std::string_view cut : {"softdevice = \">=7.0.1, <8.0.0\"\n",
                                     "[board.t114.flashing.requires]\nsoftdevice = \">=7.0.1, <8.0.0\"\n"}) {
    // Removing the key alone or the whole table both leave softdevice absent. The ASSERT on find
    // stops the loop if flashable stops containing the snippet.
    std::string text = flashable("t114");
    const std::size_t at = text.find(cut);
    ASSERT_NE(at, std::string::npos);
    text.erase(at, cut.size());
    const auto parsed = bundle::Catalogue::parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_FALSE(board_named(*parsed, "t114").flashing->softdevice.has_value());
  }
}

// On success the handle refers to the board's stored flashing half. Without one the error is
// NotFlashable, carrying the board's name and its reason, and the message is built from both.
TEST(CatalogueLookup, RequireFlashing) {
  const bundle::Catalogue catalogue = load_builtin();
  const auto t114 = board_named(catalogue, "t114").require_flashing();
  ASSERT_TRUE(t114.has_value());
  EXPECT_EQ(&t114->get(), &*board_named(catalogue, "t114").flashing);

  const auto solarnode = board_named(catalogue, "solarnode").require_flashing();
  ASSERT_FALSE(solarnode.has_value());
  const auto* kind = std::get_if<Error::NotFlashable>(&solarnode.error().kind);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->board, "solarnode");
  EXPECT_EQ(kind->why, kSolarnodeWhy);
  EXPECT_EQ(solarnode.error().message(),
            fmt::format("vexload does not flash solarnode by manifest: {}", kSolarnodeWhy));

  Board padded;
  padded.name = "x";
  // The reason is trimmed in the message: "\n  kept for the bench only \t\n" is shown as "kept for
  // the bench only".
  padded.not_flashable = "\n  kept for the bench only \t\n";
  EXPECT_EQ(padded.require_flashing().error().message(),
            "vexload does not flash x by manifest: kept for the bench only");

  // A default Board has neither a flashing half nor a reason, so the message falls back to a fixed
  // text.
  Board bare;
  bare.name = "x";
  EXPECT_EQ(bare.require_flashing().error().message(),
            "vexload does not flash x by manifest: its catalogue entry states no flashing section");
}

}  // namespace
}  // namespace vexload::bundle
